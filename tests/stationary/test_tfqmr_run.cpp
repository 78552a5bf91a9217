// Whole runs of tirk with the TFQMR solver (the default methodss = 2):
// - a Pade plus Fano-fit scheme (psdfff) whose poles span five decades of
//   rates, where the plain Krylov solve stalled far above crit: the solve
//   reaches crit and the state of the Jacobi solve of the same deck;
// - criteria at the rounding floor of the true residual: a run says
//   "converged" only when it ends within crit (exit status 0), never before
//   a status 2, and restarts only while each run halves the residual;
// - a problem that is singular along anti-Hermitian ADO 1 directions,
//   where a restart from a residual at the rounding floor drifted into a
//   state with complex populations and a residual of 1e-16;
// - every solve: the final norm printed is the residual that a start from
//   the saved state measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in;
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

// The rule of every solve, a restart's included: the final norm printed is
// the true residual of exactly the state saved, the number that a start
// from the saved file ("variables.sav" or "rho_spa.sav", init 3, in the
// same folder) measures as its initial norm.  The start is given a crit it
// meets, so that it only measures.
void expect_saved_state_measures(const testing::RunResult& r, std::string deck) {
  ASSERT_TRUE(deck.size() > 1 && deck[0] == '2' && std::isspace(static_cast<unsigned char>(deck[1])));
  deck[0] = '3';
  const std::regex crit("crit *= *[^ ,/]+");
  if (std::regex_search(deck, crit))
    deck = std::regex_replace(deck, crit, "crit = 0.5");
  else
    deck += "&converge crit = 0.5 /\n";
  const auto again = run_in(r.dir, TIRK_BINARY, deck, false, kEnv);
  ASSERT_EQ(again.status, 0) << again.out;
  const double fin = number_after(r.out, " solve_tfqmr: final norm ");
  const double ini = number_after(again.out, " solve_tfqmr: initial norm ");
  EXPECT_DOUBLE_EQ(ini, fin) << again.out;
}

// One story per solve: a solve never says both that it failed or stopped
// and that it converged.
void expect_one_story(const std::string& out) {
  const bool failed = has(out, "failed to converge") || has(out, "TFQMR stopped");
  EXPECT_FALSE(failed && has(out, "TFQMR converged")) << out;
}

// The restart lines' residuals, in order.
std::vector<double> restart_residuals(const std::string& out) {
  std::vector<double> v;
  const std::string tag = "iterations from the true residual ";
  for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1))
    v.push_back(std::strtod(out.c_str() + at + tag.size(), nullptr));
  return v;
}

// Two spinless orbitals with hopping and three leads under a bias, the
// couplings and energies of a random draw; dense or sparse.
std::string three_lead_deck(bool sparse, const std::string& converge) {
  return std::string("2\n3\n2\n2\n1\n3\n1.0 0.8 1.2\n0.04 0.01 0.02 0.05 0.03 0.03\n0.05 0.07 0.04\n"
                     "0.12 -0.08 0.02\n1.0\n0.01\n&jobinfo psdjob = T, lanahs = F") +
         (sparse ? ", lsparse = T" : "") +
         " /\n&units funits = 1 /\n&spin3d lspin3d = F /\n&method methodss = 2 /\n&converge " + converge +
         " /\n&para3 engy01 = -0.05, engy02 = 0.08, u12 = 0.2, t12 = 0.03 /\n&field fieldtype = 0 /\n"
         "0.0 0.0 0.0\n";
}

TEST(TfqmrRun, NoStateAlongTheSingularDirectionsOfAdo1IsHandedOn) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const std::string deck = three_lead_deck(sparse, "maxit0 = 100000, crit = 1.0E-12");
    const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LE(number_after(r.out, " solve_tfqmr: final norm "), 1e-12) << r.out;
    // the current of an independent HEOM at the same poles and depth
    EXPECT_NEAR(number_after(r.out, "  j(ialf =            1  )= "), 1862.0758628, 1e-8 * 1862.0758628) << r.out;
    EXPECT_FALSE(has(r.err, "not positive definite")) << r.err;
    expect_one_story(r.out);
    expect_saved_state_measures(r, deck);
  }
}

// A criterion far below the rounding floor: the solve restarts only while
// each run halves the residual it started from, then ends with status 2 on
// its best state, long before maxit0.
TEST(TfqmrRun, AnUnreachableCritEndsAfterRestartsThatEachHalvedTheResidual) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const std::string deck = three_lead_deck(sparse, "maxit0 = 100000, crit = 1.0E-300");
    const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
    EXPECT_EQ(r.status, 2) << r.out;
    const auto res = restart_residuals(r.out);
    EXPECT_LE(res.size(), 5u) << r.out;
    double before = number_after(r.out, " solve_tfqmr: initial norm ");
    for (const double x : res) {
      EXPECT_LE(x, 0.5 * before) << r.out;
      before = x;
    }
    EXPECT_TRUE(has(r.out, " solve_tfqmr: no restart: the true residual ")) << r.out;
    EXPECT_LT(number_after(r.out, " IVOUTPUT "), 5000) << r.out;
    EXPECT_FALSE(has(r.out, "TFQMR converged")) << r.out;
    expect_saved_state_measures(r, deck);
  }
}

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

// One level with U between two leads of very different temperatures, the
// Pade poles at 100 kT plus the Fano fit of table 2 and the scaled ADOs
// (lscale), in sparse storage: the damping scaling of the unknowns must
// not keep TFQMR from the state the Jacobi sweeps reach.
TEST(TfqmrRun, ScaledUnknownsSolveATwoTemperatureFanoDeck) {
  auto deck = [](const std::string& method) {
    return "2\n3\n2\n1\n2\n2\n50 50\n0.6 0.6\n0.054 0.28\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
           "&jobinfo psdfff = T, itype_fff = 2, lscale = T, lsparse = T /\n&units funits = 1 /\n"
           "&para1 eup = 0.3, edown = -2.3, uu = 2.605 /\n&converge crit = 1.0E-8 /\n" +
           method + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
  };
  const auto rq = run_program(TIRK_BINARY, deck(""), false, kEnv);
  const auto rj = run_program(TIRK_BINARY, deck("&method methodss = 4 /\n"), false, kEnv);
  ASSERT_EQ(rj.status, 0) << rj.out;
  ASSERT_EQ(rq.status, 0) << rq.out;
  EXPECT_LE(number_after(rq.out, " solve_tfqmr: final norm "), 1e-8);
  for (const char* line : {"  occupation, spin up = ", "                 down = ", "               jleft  = "}) {
    const double q = number_after(rq.out, line), j = number_after(rj.out, line);
    EXPECT_NEAR(q, j, 1e-6 * std::max(1.0, std::abs(j))) << line;
  }
  // a steady state carries no net current into the impurity
  const double jl = number_after(rq.out, "               jleft  = ");
  EXPECT_NEAR(jl + number_after(rq.out, "              jright  = "), 0.0, 1e-6 * std::abs(jl));
  expect_one_story(rq.out);
  expect_saved_state_measures(rq, deck(""));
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
    expect_one_story(r.out);
    expect_saved_state_measures(r, deck);
    claim_refused = claim_refused || has(r.out, " solve_tfqmr: true residual above criterion after");
  }
  EXPECT_TRUE(claim_refused);
}

}  // namespace
}  // namespace tirk
