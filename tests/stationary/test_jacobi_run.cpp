// Whole runs of tirk with the Jacobi solver: the same steady state as the
// TFQMR run of the same deck, and a stop file that ends the solve with a
// checkpoint from which a later run goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/records.hpp"
#include "module/state.hpp"
#include "support/run_program.hpp"
#include "support/ivoutput.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;

std::string replace(std::string d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

using testing::ivoutput;

bool has_line_starting(const std::string& out, const std::string& start) {
  return ("\n" + out).find("\n" + start) != std::string::npos;
}

// The number after the first line that starts with `start` (NaN when none).
double number_after(const std::string& out, const std::string& start) {
  const size_t at = ("\n" + out).find("\n" + start);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + start.size(), nullptr);
}

// The final norm printed is the residual of the state saved, to the last
// bit: a start from "variables.sav" or "rho_spa.sav" (init 3, in the same
// folder, a crit it meets) measures it as its initial norm.  The sweeps
// left ADO 1 slightly non-Hermitian, and the state read back (Hermitian)
// measured up to 8 times the residual printed, above a crit that the run
// had claimed.  Two spinless orbitals and three leads, dense and sparse;
// two spinful orbitals, dense.
TEST(JacobiRun, FinalNormIsTheResidualOfTheSavedState) {
  const std::string three_lead =
      "2\n3\n2\n2\n1\n3\n1.0 0.8 1.2\n0.04 0.01 0.02 0.05 0.03 0.03\n0.05 0.07 0.04\n0.12 -0.08 0.02\n1.0\n0.01\n"
      "&jobinfo psdjob = T, lanahs = F, lsparse = F /\n&units funits = 1 /\n&spin3d lspin3d = F /\n"
      "&para3 engy01 = -0.05, engy02 = 0.08, u12 = 0.2, t12 = 0.03 /\n&field fieldtype = 0 /\n0.0 0.0 0.0\n";
  const std::string two_orbital =
      "2\n2\n6\n2\n2\n2\n4.0 4.0\n0.5 0.5 0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
      "&jobinfo psdjob = T lsparse = F /\n&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 "
      "uu2 = 1.0 u12 = 0.5 t12 = 0.2 /\n&field fieldtype = 0 /\n1.0 1.0 1.0 1.0\n";
  const std::string sparse_three = replace(three_lead, "lsparse = F", "lsparse = T");
  for (const std::string* deck : {&three_lead, &sparse_three, &two_orbital}) {
    SCOPED_TRACE(deck->substr(0, 40));
    const std::string solve = *deck + "&method methodss = 4 /\n&converge maxit0 = 20000, crit = 1.0E-14 /\n";
    const auto r = run_program(TIRK_BINARY, solve, false, "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive");
    ASSERT_EQ(r.status, 0) << r.out;
    const double fin = number_after(r.out, " solve_jacobi: final norm ");
    EXPECT_LE(fin, 1e-14) << r.out;
    std::string again = "3" + *deck + "&method methodss = 4 /\n&converge crit = 0.5 /\n";
    again.erase(1, 1);  // init 3 in place of 2
    const auto b = testing::run_in(r.dir, TIRK_BINARY, again, false, "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive");
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(number_after(b.out, " solve_jacobi: initial norm "), fin) << b.out;
  }
}

TEST(JacobiRun, SameSteadyStateAsTfqmrAndAStopFileLeavesAUsableCheckpoint) {
  // the tests' own copy of a level deck whose first sweep already lowers the
  // residual, so that a stop at the first test leaves a checkpoint
  const std::string jac = replace(read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks/jacobi_level_bias.in"),
                                  "crit = 1e-10", "crit = 1e-12");
  const std::string qmr = replace(jac, "methodss = 4", "methodss = 2");
  const auto rq = run_program(TIRK_BINARY, qmr, false, "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive");
  const auto rj = run_program(TIRK_BINARY, jac, false, "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive");
  ASSERT_EQ(rq.status, 0) << rq.out;
  ASSERT_EQ(rj.status, 0) << rj.out;
  EXPECT_TRUE(has_line_starting(rj.out, " solve_jacobi: JACOBI converged after")) << rj.out;
  const auto vq = ivoutput(rq.out), vj = ivoutput(rj.out);
  ASSERT_EQ(vq.size(), vj.size());
  ASSERT_GE(vq.size(), 4u) << rq.out;
  // the first number counts the solver's own steps (products, sweeps)
  for (size_t k = 1; k < vq.size(); ++k) EXPECT_NEAR(vj[k], vq[k], 1e-6 * std::abs(vq[k]) + 1e-12) << k;
  EXPECT_EQ(read_file(rj.dir / "variables.st").size(), read_file(rq.dir / "variables.st").size());

  // A stop file ends the iteration at its first test, above crit: the run
  // reports it, writes its files and ends with status 2.
  const auto rs = run_program(TIRK_BINARY, jac, false, "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive",
                              {{"stopst", ""}});
  EXPECT_EQ(rs.status, 2) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " solve_jacobi: file stopst detected, exit from JACOBI solver")) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " solve_jacobi: JACOBI stopped after")) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " main: warning! the stationary solve ended above crit")) << rs.out;
  ASSERT_TRUE(fs::exists(rs.dir / "variables.jac"));
  {
    // the checkpoint: the head, the ADO count and every ADO; ADO 1 of unit trace
    SeqReader r((rs.dir / "variables.jac").string());
    int32_t head[5];
    int64_t nunk = 0;
    r.record(head[0], head[1], head[2], head[3], head[4]);
    r.record(nunk);
    ASSERT_GT(nunk, 1);
    const int n = 4;  // one spinful level
    std::vector<cplx> ado(n * n);
    for (int64_t k = 0; k < nunk; ++k) {
      r.record(ado);
      if (k == 0) {
        cplx tr = 0;
        for (int i = 0; i < n; ++i) tr += ado[static_cast<size_t>(i * (n + 1))];
        EXPECT_NEAR(tr.real(), 1.0, 1e-12);
      }
    }
    EXPECT_TRUE(r.at_end());
  }
  // It is a saved state: a run from it (init 3) goes on to the criterion.
  const auto rc = run_program(TIRK_BINARY, replace(jac, "2                       ! init", "3                       ! init"),
                              false, "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive",
                              {{"variables.sav", read_file(rs.dir / "variables.jac")}});
  EXPECT_EQ(rc.status, 0) << rc.out;
  EXPECT_TRUE(has_line_starting(rc.out, " solve_jacobi: JACOBI converged after")) << rc.out;
  const auto vc = ivoutput(rc.out);
  ASSERT_EQ(vc.size(), vq.size());
  for (size_t k = 1; k < vq.size(); ++k) EXPECT_NEAR(vc[k], vq[k], 1e-6 * std::abs(vq[k]) + 1e-12) << k;
}

}  // namespace
}  // namespace tirk
