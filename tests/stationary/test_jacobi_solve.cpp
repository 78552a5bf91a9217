// The Jacobi solve on a real hierarchy: a spinless level between two leads
// (exact at three tiers), with the exact block-Jacobi sweep formed from the
// dense stationary product, against the TFQMR solve of the same deck.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/records.hpp"
#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/jacobi.hpp"
#include "stationary/stationary_problem.hpp"
#include "stationary/product_sweep.hpp"
#include "stationary/stat_state.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

std::string level_deck(int ntier, const std::string& extra = "") {
  // The extra text goes between the $field group and the closing "1.0 1.0" line.
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n" << extra << "1.0 1.0\n";
  return d.str();
}

// Unlike a comparison of currents and occupations, this one covers each element of each ADO, so an
// error in the upper tiers shows as well.
TEST(JacobiSolve, AgreesWithTheTfqmrSolveOfTheSameHierarchy) {
  const std::string deck = level_deck(3);
  auto ref = testing::state_from_deck(deck);
  testing::stationary_solve(*ref, 1e-12);

  auto s = testing::state_from_deck(deck);
  s->converge.maxit0 = 20000;
  s->converge.crit = 1e-11;
  testing::ScratchDir dir;
  testing::ProductSweep sweep(*s);
  // The solver takes the sweep and the stationary product as separate arguments. Its layout gets
  // the length from a.size(), which counts doubles, two for each complex entry.
  DenseStationaryProduct a(*s);
  ReportCapture cap;
  int32_t ierr = -1;
  JacobiWork w = allocate_jacobi(*s, ierr);
  solve_jacobi(*s, w, sweep, a, JacobiLayout::dense(s->info1.nrho, a.size()), JacobiStore::dense(*s));
  free_jacobi(*s, w);
  const std::string out = cap.str();
  ASSERT_NE(out.find("solve_jacobi: JACOBI converged after"), std::string::npos) << out.substr(0, 3000);
  double diff = 0.0;
  for (int64_t k = 0; k < ref->matmod.rho.size(); ++k)
    diff = std::max(diff, std::abs(ref->matmod.rho.data()[k] - s->matmod.rho.data()[k]));
  // The bound is looser than crit because crit limits the residual, and the error in the state can
  // be larger than the residual.
  EXPECT_LT(diff, 1e-9);
  for (const char* line : {"solve_jacobi: entering solve_jacobi, nrho ", "solve_jacobi: length of JACOBI vector ",
                           "prelude_jacobi: suggested ejac", "solve_jacobi: rhosys before jacobi cycles ",
                           "solve_jacobi: initial norm ", "solve_jacobi: final norm ", " IVOUTPUT ",
                           "solve_jacobi: leaving solve_jacobi "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  // The checkpoint holds the best iterate measured, close to the answer.
  EXPECT_TRUE(std::filesystem::exists("variables.jac"));
  // A leftover under the .new name would mean that a checkpoint write had not been carried through
  // to its final name.
  EXPECT_FALSE(std::filesystem::exists("variables.jac.new"));
  // free_jacobi must leave the work space empty, not merely unused.
  EXPECT_EQ(w.size(), 0);
}

TEST(JacobiSolve, UnnormalisedStartStopsBeforeAnySweep) {
  auto s = testing::state_from_deck(level_deck(2));
  // Indices count from one, so this shifts a diagonal element of the first ADO and moves its trace
  // by 0.5.
  s->matmod.rho(1, 1, 1) += 0.5;
  testing::ScratchDir dir;
  testing::ProductSweep sweep(*s);
  // a product that counts its calls
  struct Counted final : RealOperator {
    int64_t n = 0;
    int calls = 0;
    int64_t size() const override { return n; }
    // The output is left unwritten, which is enough here because the solver must stop before it
    // asks for a product.
    void apply(const double*, double*) override { ++calls; }
  } apply;
  // The size counts doubles: a spinless level has nrho 2, hence 2 * 2 * 2 = 8 per ADO.
  apply.n = 2 * static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * s->info3.nunk;
  int32_t ierr = -1;
  // Declared outside the block so that the work space outlives the capture and can be passed to
  // the solve.
  JacobiWork w;
  {
    ReportCapture quiet;
    w = allocate_jacobi(*s, ierr);
  }
  const std::string out = testing::stop_report([&] { solve_jacobi(*s, w, sweep, apply, JacobiLayout::dense(s->info1.nrho, apply.n), JacobiStore::dense(*s)); });
  // The leading newline in the pattern requires the message to start a line of its own.
  EXPECT_NE(out.find("\n solve_jacobi: error! rho is not normalized "), std::string::npos) << out;
  EXPECT_EQ(apply.calls, 0);
}

}  // namespace
}  // namespace tirk
