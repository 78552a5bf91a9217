// What the BiCG and TFQMR iterations hand on when they end above crit: the
// iterate of the smallest true residual measured, never one worse than the
// start, with that residual as the result's error; the start itself, bit
// for bit, when no iterate beat it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "stationary/bicg.hpp"
#include "stationary/block_system.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {
namespace {

using testing::BlockSystem;
using testing::DV;

// ||b - M x|| for a dense column-major n x n matrix.
double residual_of(const DV& M, const DV& b, const double* x) {
  const size_t n = b.size();
  DV r = b;
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) r[i] -= M[i + j * n] * x[j];
  return dnrm2_long(static_cast<int64_t>(n), r.data(), 1);
}

// A block system with its transpose given apart.  With a wrong one BiCG's
// recurrences no longer describe its iterates, whose residual wanders; with
// the right one stopped early the last iterate can still be the worse.
class SkewedProduct : public BicgProduct {
 public:
  using Fn = std::function<void(const DV&, const double*, double*)>;
  SkewedProduct(const DV& M, Fn transpose) : M_(M), n_(static_cast<int64_t>(std::sqrt(M.size()))), t_(std::move(transpose)) {}
  int64_t size() const override { return n_; }
  void apply(const double* x, double* y) override {
    for (int64_t i = 0; i < n_; ++i) y[i] = 0.0;
    for (int64_t j = 0; j < n_; ++j)
      for (int64_t i = 0; i < n_; ++i) y[i] += M_[static_cast<size_t>(i + j * n_)] * x[j];
  }
  void apply_transpose(const double* x, double* y) override { t_(M_, x, y); }

 private:
  const DV& M_;
  int64_t n_;
  Fn t_;
};

TEST(SolverBest, BicgNeverHandsOnAnIterateWorseThanTheBestItMeasured) {
  const BlockSystem sys(3, 5, 2);
  const int64_t n = sys.nreal();
  const DV M = sys.dense(), b = sys.rhs();
  auto plain = [n](const DV& A, const double* x, double* y, double f) {
    for (int64_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int64_t i = 0; i < n; ++i) sum += A[static_cast<size_t>(i + j * n)] * x[i];
      y[j] = f * sum;
    }
  };
  const SkewedProduct::Fn negated = [&](const DV& A, const double* x, double* y) { plain(A, x, y, -1.0); };
  const SkewedProduct::Fn halved = [&](const DV& A, const double* x, double* y) { plain(A, x, y, 0.5); };
  const SkewedProduct::Fn exact = [&](const DV& A, const double* x, double* y) { plain(A, x, y, 1.0); };
  const SkewedProduct::Fn none = [n](const DV&, const double*, double* y) { std::fill(y, y + n, 0.0); };
  struct Case {
    const char* what;
    SkewedProduct::Fn transpose;
    int32_t maxit0;
    KeptState kept;  // found so: each way out is taken
  };
  const std::vector<Case> cases = {
      {"transpose negated, 300 passes", negated, 300, KeptState::last},
      {"transpose negated, 500 passes", negated, 500, KeptState::best},
      {"transpose halved", halved, 300, KeptState::start},
      {"no transpose", none, 120, KeptState::last},
      {"exact, four passes", exact, 3, KeptState::start},
      {"exact, 161 passes", exact, 160, KeptState::best},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SolverSettings set;
    set.maxit0 = c.maxit0;
    set.crit = 1e-14;
    BicgWork work(n);
    SkewedProduct a(M, c.transpose);
    DV x0(static_cast<size_t>(n), 0.0);
    for (int k = 0; k < sys.m; ++k) x0[static_cast<size_t>(2 * k * (sys.m + 1))] = 1.0 / sys.m;
    DV x = x0;
    ReportCapture cap;
    const SolveResult r = bicg_cycles(a, b.data(), x.data(), set, work, [](const double*) { return std::pair{0.0, 0.0}; }, false);
    const std::string out = cap.str();
    EXPECT_EQ(r.info, SolveInfo::no_convergence) << out;
    EXPECT_EQ(r.kept, c.kept) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    const double start = residual_of(M, b, x0.data());
    EXPECT_NEAR(r.start_error, start, 1e-12 * start);
    const double got = residual_of(M, b, x.data());
    EXPECT_LE(got, start * (1.0 + 1e-12)) << out;
    EXPECT_NEAR(r.error, got, 1e-10 * got + 1e-15) << out;
    // no true residual measured in the iteration was smaller
    for (size_t p = out.find("solvebicg: true residual "); p != std::string::npos;
         p = out.find("solvebicg: true residual ", p + 1)) {
      const std::string line = out.substr(p, out.find('\n', p) - p);
      const double v = std::stod(line.substr(line.find_last_of(' ', line.find_last_not_of(' ')) + 1));
      EXPECT_LE(r.error, v * (1.0 + 1e-12)) << line;
    }
    if (r.kept == KeptState::start) {
      EXPECT_EQ(x, x0);
      EXPECT_NE(out.find("solvebicg: no iterate beat the start, the start is kept"), std::string::npos);
    }
  }
}

TEST(SolverBest, TfqmrHandsOnTheBestCorrectionWhenItsProductsGoWrong) {
  // The products of a block system turn to garbage after `good` products
  // (a large vector added whatever x is, as from a fault in the product):
  // every true residual measured after that is far above the ones before,
  // or not finite.
  const BlockSystem sys(3, 8, 2);
  const int64_t n = sys.nreal();
  const DV M = sys.dense(), b = sys.rhs();
  struct Spoilt : RealOperator {
    const DV& M;
    int64_t n;
    int good;
    double factor;
    int products = 0;
    Spoilt(const DV& m, int64_t nn, int g, double f) : M(m), n(nn), good(g), factor(f) {}
    int64_t size() const override { return n; }
    void apply(const double* x, double* y) override {
      for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) y[i] += M[static_cast<size_t>(i + j * n)] * x[j];
      if (++products > good)
        for (int64_t i = 0; i < n; ++i) y[i] += factor * static_cast<double>(i % 5 - 2);
    }
  };
  struct Case {
    const char* what;
    int good;
    double factor;
    KeptState kept;
  };
  const std::vector<Case> cases = {
      {"garbage from the start", 1, 1e3, KeptState::start},
      {"garbage after the first check", 60, 1e3, KeptState::best},
      {"overflow after the first check", 60, 1e300 * 10, KeptState::best},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Array<double, 2> q;
    q.allocate(n, 9);
    for (int64_t k = 0; k < n; ++k) q(k + 1, 2) = b[static_cast<size_t>(k)];
    Spoilt op(M, n, c.good, c.factor);
    ReportCapture cap;
    TfqmrSettings set;
    set.maxit0 = 400;
    set.crit = 1e-14;
    const SolveResult r = tfqmr_iterate(op, q, set);
    const std::string out = cap.str();
    EXPECT_EQ(r.kept, c.kept) << out;
    const double start = dnrm2_long(n, b.data(), 1);
    EXPECT_DOUBLE_EQ(r.start_error, start);
    const double got = residual_of(M, b, q.ptr(1, 1));
    EXPECT_TRUE(std::isfinite(got));
    if (c.kept == KeptState::start) {
      for (int64_t k = 1; k <= n; ++k) ASSERT_EQ(q(k, 1), 0.0) << k;
      EXPECT_DOUBLE_EQ(r.error, start);
    } else {
      // the correction of the first check, whose residual the line printed
      EXPECT_LT(got, start);
      EXPECT_NEAR(r.error, got, 1e-9 * got);
    }
  }
}

}  // namespace
}  // namespace tirk
