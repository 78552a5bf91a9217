// The BiCG solve on a real hierarchy: the dense stationary product of a
// spinless level (two tiers) as an explicit real matrix with its
// transpose, against the TFQMR solve of the same deck; and the start that
// breaks the plain method down leaves a finite state and a report.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "stationary/bicg.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/stat_state.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

std::string level_deck(int ntier) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n2\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// The dense product as a real matrix, applied and transposed.
class MatrixProduct : public BicgProduct {
 public:
  explicit MatrixProduct(State& s) {
    n_ = 2 * int64_t{s.info1.nrho} * s.info1.nrho * s.info3.nunk;
    m_.assign(static_cast<size_t>(n_ * n_), 0.0);
    std::vector<double> x(static_cast<size_t>(n_), 0.0);
    ReportCapture quiet;
    for (int64_t j = 0; j < n_; ++j) {
      x[static_cast<size_t>(j)] = 1.0;
      calc_ax_tfqmr_omp(s, s.info1.nrho, reinterpret_cast<const cplx*>(x.data()),
                        reinterpret_cast<cplx*>(m_.data() + j * n_));
      x[static_cast<size_t>(j)] = 0.0;
    }
  }
  int64_t size() const override { return n_; }
  void apply(const double* x, double* y) override {
    for (int64_t i = 0; i < n_; ++i) y[i] = 0.0;
    for (int64_t j = 0; j < n_; ++j)
      for (int64_t i = 0; i < n_; ++i) y[i] += m_[static_cast<size_t>(i + j * n_)] * x[j];
  }
  void apply_transpose(const double* x, double* y) override {
    for (int64_t j = 0; j < n_; ++j) {
      double sum = 0.0;
      for (int64_t i = 0; i < n_; ++i) sum += m_[static_cast<size_t>(i + j * n_)] * x[i];
      y[j] = sum;
    }
  }

 private:
  int64_t n_ = 0;
  std::vector<double> m_;
};

void solve(State& s, BicgProduct& a) {
  int32_t ierr = -1, iflag = -1;
  BicgWork w = allocate_bicg(s, ierr, iflag);
  solvebicg(s, a, w);
  free_bicg(s, w);
}

TEST(BicgSolve, AgreesWithTheTfqmrSolveOfTheSameHierarchy) {
  const std::string deck = level_deck(2);
  auto ref = testing::state_from_deck(deck);
  testing::stationary_solve(*ref, 1e-12);

  auto s = testing::state_from_deck(deck);
  s->converge.maxit0 = 10000;
  s->converge.crit = 1e-11;
  MatrixProduct a(*s);
  ReportCapture cap;
  solve(*s, a);
  const std::string out = cap.str();
  ASSERT_NE(out.find(" converged, final norm "), std::string::npos) << out.substr(0, 4000);
  double diff = 0.0;
  for (int64_t k = 0; k < ref->matmod.rho.size(); ++k)
    diff = std::max(diff, std::abs(ref->matmod.rho.data()[k] - s->matmod.rho.data()[k]));
  EXPECT_LT(diff, 1e-9);
  for (const char* line : {" entering solvebicg, nrho = ", " length of bicg vector ",
                           "solvebicg: initial norm ", "solvebicg: steady state solved by BICG method ", " IVOUTPUT ",
                           " leaving solvebicg "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

// From rho = 0 the residual is the trace row alone and the plain method
// breaks down after its first pass; the state stays finite and the report
// still comes.
TEST(BicgSolve, BreakdownLeavesAFiniteStateAndTheReport) {
  auto s = testing::state_from_deck(level_deck(2));
  s->converge.maxit0 = 10000;
  s->converge.crit = 0.0;  // the set-up does not read group converge
  MatrixProduct a(*s);
  s->matmod.rho.fill(cplx(0.0, 0.0));
  ReportCapture cap;
  solve(*s, a);
  const std::string out = cap.str();
  EXPECT_NE(out.find("solvebicg: error! BICG breakdown at iteration "), std::string::npos) << out;
  for (int64_t k = 0; k < s->matmod.rho.size(); ++k) ASSERT_TRUE(std::isfinite(std::abs(s->matmod.rho.data()[k])));
  EXPECT_NE(out.find(" IVOUTPUT "), std::string::npos);
}

}  // namespace
}  // namespace tirk
