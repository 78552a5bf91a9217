// Whole runs of tirk with the TFQMR solver (the default methodss = 2):
// - a Pade plus Fano-fit scheme (psdfff) whose poles span five decades of
//   rates, where the plain Krylov solve stalled far above crit: the solve
//   reaches crit and the state of the Jacobi solve of the same deck;
// - criteria at the rounding floor of the true residual: a run says
//   "converged" only when it ends within crit (exit status 0), never before
//   a status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;

constexpr const char* kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

std::string example(const std::string& name) { return read_file(fs::path(TIRK_SOURCE_DIR) / "examples" / name); }

// The number after the first line that starts with `start` (NaN when none).
double number_after(const std::string& out, const std::string& start) {
  const size_t at = ("\n" + out).find("\n" + start);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + start.size(), nullptr);
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

bool has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

// One spinless level and one lead under a bias, its rates from 4 to 1.3e5
// per ps (the Fano fit at T0 = 1000 kT).
std::string fano_deck(const std::string& method, const std::string& crit) {
  return "2\n3\n6\n1\n1\n1\n9.52\n0.098\n0.86\n-0.53\n10.0\n0.01\n"
         "&jobinfo psdfff = T itype_fff = 1 lanahs = F /\n&spin3d lspin3d = F /\n"
         "&field fieldtype = 0 /\n0.0\n&para2 edot = -0.51 /\n&converge crit = " +
         crit + " /\n" + method;
}

TEST(TfqmrRun, FanoFitPolesReachCritAndTheJacobiState) {
  const auto rq = run_program(TIRK_BINARY, fano_deck("", "1e-11"), false, kEnv);
  const auto rj = run_program(TIRK_BINARY, fano_deck("&method methodss = 4 /\n", "1e-10"), false, kEnv);
  ASSERT_EQ(rj.status, 0) << rj.out;
  EXPECT_EQ(rq.status, 0) << rq.out;
  EXPECT_TRUE(has(rq.out, " solve_tfqmr: TFQMR converged ")) << rq.out;
  EXPECT_FALSE(has(rq.out, "ended above crit")) << rq.out;
  EXPECT_LE(number_after(rq.out, " solve_tfqmr: final norm "), 1e-11);
  const double nq = number_after(rq.out, "  occupation, spin up = ");
  const double nj = number_after(rj.out, "  occupation, spin up = ");
  // a level 0.02 kT above the lead's shifted Fermi level: just below half
  // filled
  EXPECT_NEAR(nj, 0.494, 1e-3);
  EXPECT_NEAR(nq, nj, 1e-8) << rq.out;
}

// Criteria at and below the rounding floor of the true residual of the
// state (about 1e-15 here).  A run that ends within crit says converged
// and exits 0; one that cannot reach it says no "converged" at all, keeps
// its best state and exits 2, after a bounded number of restarts.  The
// work-column residual and the kernel's estimate meet such criteria before
// the state's own residual does: at least one of these runs meets that
// claim and must not trust it.
TEST(TfqmrRun, ConvergedOnlyWhenTheTrueResidualMeetsCrit) {
  const std::string base = example("single_level_bias.in");
  const size_t at = base.find("&field");
  ASSERT_NE(at, std::string::npos);
  bool claim_refused = false;
  for (const char* crit : {"1e-15", "5e-16", "2e-16"}) {
    SCOPED_TRACE(crit);
    std::string deck = base;
    deck.insert(at, std::string("&converge crit = ") + crit + " /\n");
    const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
    const double fin = number_after(r.out, " solve_tfqmr: final norm ");
    const bool said_converged = has(r.out, "TFQMR converged");
    if (fin <= std::atof(crit)) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(said_converged) << r.out;
    } else {
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_FALSE(said_converged) << r.out;
      EXPECT_FALSE(has(r.out, "succesfully")) << r.out;
      EXPECT_TRUE(has(r.out, "main: warning! the stationary solve ended above crit")) << r.out;
      // the run ends on its rounding floor, not after maxit0 products of
      // restarts
      EXPECT_LT(count(r.out, " solve_tfqmr: TFQMR restarted after"), 10) << r.out;
    }
    claim_refused = claim_refused || has(r.out, " solve_tfqmr: true residual above criterion after");
  }
  EXPECT_TRUE(claim_refused);
}

}  // namespace
}  // namespace tirk
