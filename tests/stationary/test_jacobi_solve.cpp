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
#include "stationary/stat_state.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

std::string level_deck(int ntier, const std::string& extra = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n" << extra << "1.0 1.0\n";
  return d.str();
}

// y = x + (ejac - D)^-1 A' x with A' the generator: the dense product with
// the trace row put back (the generator's element (1, 1) of ADO 1 is minus
// the rest of its diagonal: it conserves the trace).  The damping of each
// ADO is read off the product of the identity placed in that ADO alone.
class ProductSweep : public JacobiSweep {
 public:
  explicit ProductSweep(State& s) : s_(s) {
    const int n = s.info1.nrho;
    nn_ = static_cast<int64_t>(n) * n;
    const int64_t nunk = s.info3.nunk;
    ax_.assign(static_cast<size_t>(nn_ * nunk), cplx(0.0, 0.0));
    std::vector<cplx> probe(ax_.size(), cplx(0.0, 0.0));
    gamma_.assign(static_cast<size_t>(nunk), cplx(0.0, 0.0));
    ReportCapture quiet;
    for (int64_t i = 1; i < nunk; ++i) {
      for (int k = 0; k < n; ++k) probe[static_cast<size_t>(i * nn_ + k * (n + 1))] = 1.0;
      calc_ax_tfqmr_omp(s, n, probe.data(), ax_.data());
      gamma_[static_cast<size_t>(i)] = ax_[static_cast<size_t>(i * nn_)];
      for (int k = 0; k < n; ++k) probe[static_cast<size_t>(i * nn_ + k * (n + 1))] = 0.0;
    }
    u_.resize(static_cast<size_t>(nn_));
    t_.resize(static_cast<size_t>(nn_));
  }
  void sweep(const cplx* x, cplx* y) override {
    const int n = s_.info1.nrho;
    const JacobiTables tab = jacobi_tables(s_);
    calc_ax_tfqmr_omp(s_, n, x, ax_.data());
    cplx rest(0.0, 0.0);
    for (int k = 1; k < n; ++k) rest += ax_[static_cast<size_t>(k * (n + 1))];
    ax_[0] = -rest;
    for (int64_t i = 0; i < s_.info3.nunk; ++i) {
      jacobi_block_solve(tab, gamma_[static_cast<size_t>(i)], i > 0, ax_.data() + i * nn_, t_.data(), u_.data());
      for (int64_t k = 0; k < nn_; ++k) y[i * nn_ + k] = x[i * nn_ + k] + t_[static_cast<size_t>(k)];
    }
  }

 private:
  State& s_;
  int64_t nn_ = 0;
  std::vector<cplx> ax_, gamma_, u_, t_;
};

TEST(JacobiSolve, AgreesWithTheTfqmrSolveOfTheSameHierarchy) {
  const std::string deck = level_deck(3);
  auto ref = testing::state_from_deck(deck);
  testing::stationary_solve(*ref, 1e-12);

  auto s = testing::state_from_deck(deck);
  s->cnvg1.maxit0 = 20000;
  s->cnvg2.crit = 1e-11;
  testing::ScratchDir dir;
  ProductSweep sweep(*s);
  const RealProduct apply = [&](const double* x, double* y) {
    calc_ax_tfqmr_omp(*s, s->info1.nrho, reinterpret_cast<const cplx*>(x), reinterpret_cast<cplx*>(y));
  };
  ReportCapture cap;
  int32_t ierr = -1;
  allocate_jacobi(*s, ierr);
  solve_jacobi(*s, sweep, apply);
  free_jacobi(*s);
  const std::string out = cap.str();
  ASSERT_NE(out.find("solve_jacobi: JACOBI converged after"), std::string::npos) << out.substr(0, 3000);
  double diff = 0.0;
  for (int64_t k = 0; k < ref->matmod.rho.size(); ++k)
    diff = std::max(diff, std::abs(ref->matmod.rho.data()[k] - s->matmod.rho.data()[k]));
  EXPECT_LT(diff, 1e-9);
  for (const char* line : {"solve_jacobi: entering solve_jacobi, nrho ", "solve_jacobi: length of JACOBI vector ",
                           "prelude_jacobi: suggested ejac", "solve_jacobi: rhosys before jacobi cycles ",
                           "solve_jacobi: initial norm ", "solve_jacobi: final norm ", " IVOUTPUT ",
                           "solve_jacobi: leaving solve_jacobi "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  // The checkpoint holds the best iterate measured, close to the answer.
  EXPECT_TRUE(std::filesystem::exists("variables.jac"));
  EXPECT_FALSE(std::filesystem::exists("variables.jac.new"));
  EXPECT_FALSE(s->jacobimod.jacvecs.allocated());
}

TEST(JacobiSolve, UnnormalisedStartStopsBeforeAnySweep) {
  auto s = testing::state_from_deck(level_deck(2));
  s->matmod.rho(1, 1, 1) += 0.5;
  testing::ScratchDir dir;
  ProductSweep sweep(*s);
  int sweeps = 0;
  const RealProduct apply = [&](const double*, double*) { ++sweeps; };
  int32_t ierr = -1;
  {
    ReportCapture quiet;
    allocate_jacobi(*s, ierr);
  }
  const std::string out = testing::stop_report([&] { solve_jacobi(*s, sweep, apply); });
  EXPECT_NE(out.find("\n solve_jacobi: error! rho is not normalized "), std::string::npos) << out;
  EXPECT_EQ(sweeps, 0);
}

}  // namespace
}  // namespace tirk
