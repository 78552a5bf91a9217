// The TFQMR iteration of the stationary solver on small known real systems:
// convergence by the true residual, the kernel's status lines, the stop
// file, the small initial norm.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// A non-symmetric, well-conditioned n x n system with a known solution.
struct KnownSystem {
  int64_t n;
  std::vector<double> a, xtrue, b;
  explicit KnownSystem(int64_t n_, unsigned seed = 7) : n(n_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    a.resize(static_cast<size_t>(n * n));
    for (auto& v : a) v = u(rng) / std::sqrt(static_cast<double>(n));
    for (int64_t i = 0; i < n; ++i) {
      a[static_cast<size_t>(i * n + i)] += 2.5;
      if (i + 1 < n) a[static_cast<size_t>((i + 1) * n + i)] += 1.0;
    }
    xtrue.resize(static_cast<size_t>(n));
    for (auto& v : xtrue) v = u(rng);
    b.assign(static_cast<size_t>(n), 0.0);
    apply(xtrue.data(), b.data());
  }
  void apply(const double* x, double* y) const {
    for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) y[i] += a[static_cast<size_t>(j * n + i)] * x[j];
  }
};

// The known system as an operator that counts its products.
struct CountingOperator : RealOperator {
  const KnownSystem& sys;
  int products = 0;
  explicit CountingOperator(const KnownSystem& k) : sys(k) {}
  int64_t size() const override { return sys.n; }
  void apply(const double* x, double* y) override {
    ++products;
    sys.apply(x, y);
  }
};

struct Fixture {
  State s;
  KnownSystem sys;
  CountingOperator op;
  int& products;
  Fixture(int64_t n, int32_t maxit0, double crit) : sys(n), op(sys), products(op.products) {
    s.cnvg1.maxit0 = maxit0;
    s.cnvg2.crit = crit;
    s.tfqmrmod.qmrvecs.allocate(n, 9);
    for (int64_t k = 0; k < n; ++k) s.tfqmrmod.qmrvecs(k + 1, 2) = sys.b[static_cast<size_t>(k)];
  }
  SolveResult run() { return tfqmr_iterate(op, s.tfqmrmod.qmrvecs, {s.cnvg1.maxit0, s.cnvg2.crit}); }
  double x(int64_t k) { return s.tfqmrmod.qmrvecs(k, 1); }
};

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

TEST(TfqmrCycles, SolvesAKnownSystemToTheCriterionOfTheTrueResidual) {
  for (int64_t n : {5, 40, 120}) {
    Fixture f(n, 10000, 1e-11);
    ReportCapture cap;
    const SolveResult c = f.run();
    const std::string out = cap.str();
    EXPECT_TRUE(c.iterated());
    EXPECT_GT(c.iterations, 0);
    // Every kernel request and every true residual is one product.
    EXPECT_EQ(f.products, c.iterations + count(out, " iter_tfqmr "));
    std::vector<double> r(static_cast<size_t>(n));
    std::vector<double> x(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) x[static_cast<size_t>(k)] = f.x(k + 1);
    f.sys.apply(x.data(), r.data());
    double rn = 0.0, err = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      rn += std::pow(r[static_cast<size_t>(k)] - f.sys.b[static_cast<size_t>(k)], 2);
      err = std::max(err, std::abs(x[static_cast<size_t>(k)] - f.sys.xtrue[static_cast<size_t>(k)]));
    }
    EXPECT_LE(std::sqrt(rn), 1e-11) << n;
    EXPECT_LT(err, 1e-10) << n;
    EXPECT_NE(out.find(testing::report_line(true, "solve_tfqmr: initial norm ",
                                            std::sqrt([&] {
                                              double b2 = 0;
                                              for (double v : f.sys.b) b2 += v * v;
                                              return b2;
                                            }()))),
              std::string::npos);
    // Either the true residual or the kernel's own test ended it.
    const bool by_true = out.find(testing::report_line(false, "solve_tfqmr: TFQMR converged after",
                                                       c.iterations, " iterations")) != std::string::npos;
    const bool by_kernel =
        out.find("\n solve_tfqmr: ierr =            0\n solve_tfqmr: TFQMR converged succesfully\n") !=
        std::string::npos;
    EXPECT_TRUE(by_true || by_kernel) << out;
    EXPECT_NE(out.find(testing::report_line(false, "iter_tfqmr ", 0, std::sqrt([&] {
                                              double b2 = 0;
                                              for (double v : f.sys.b) b2 += v * v;
                                              return b2;
                                            }()))),
              std::string::npos)
        << out;
  }
}

TEST(TfqmrCycles, SmallInitialNormSkipsTheIteration) {
  Fixture f(6, 10000, 1e-8);
  f.s.tfqmrmod.qmrvecs.fill(0.0);
  f.s.tfqmrmod.qmrvecs(3, 2) = 1e-9;
  ReportCapture cap;
  const SolveResult c = f.run();
  EXPECT_FALSE(c.iterated());
  EXPECT_EQ(c.iterations, 0);
  EXPECT_EQ(f.products, 0);
  EXPECT_EQ(cap.str(), testing::report_line(true, "solve_tfqmr: initial norm ", 1e-9) +
                           testing::report_line(false, "solve_tfqmr: initial norm smaller than criterion ", 1e-8) +
                           testing::report_line(false, "solve_tfqmr: no need to go through TFQMR process "));
}

TEST(TfqmrCycles, KernelStatusLinesEndTheIteration) {
  struct Case {
    int32_t maxit0;
    std::string line;
  };
  // maxit0 = 1: no iteration allowed, the kernel refuses at once; 4: two
  // iterations are not enough.
  for (const Case& k : {Case{1, testing::report_line(false, "solve_tfqmr: error! invalid input for TFQMR")},
                        Case{4, ""}}) {
    Fixture f(60, k.maxit0, 1e-14);
    ReportCapture cap;
    const SolveResult c = f.run();
    const std::string out = cap.str();
    EXPECT_TRUE(c.iterated());
    if (k.maxit0 == 1) {
      EXPECT_EQ(c.iterations, 0);
      EXPECT_NE(out.find(testing::report_line(true, "solve_tfqmr: ierr = ", 2) + k.line), std::string::npos)
          << out;
      for (int64_t i = 1; i <= 60; ++i) EXPECT_EQ(f.x(i), 0.0);
      EXPECT_EQ(count(out, " iter_tfqmr "), 1);
    } else {
      EXPECT_NE(out.find(testing::report_line(true, "solve_tfqmr: ierr = ", 4) +
                         testing::report_line(false, "solve_tfqmr: TFQMR failed to converge after ", c.iterations,
                                              " steps")),
                std::string::npos)
          << out;
    }
  }
}

TEST(TfqmrCycles, StopFileEndsAfterTheFirstTrueResidual) {
  testing::ScratchDir dir;
  testing::write_file("stopst", "");
  Fixture f(30, 10000, 1e-12);
  ReportCapture cap;
  const SolveResult c = f.run();
  const std::string out = cap.str();
  EXPECT_EQ(c.iterations, 0);
  EXPECT_EQ(count(out, " iter_tfqmr "), 1);
  EXPECT_NE(out.find(testing::report_line(false, "solve_tfqmr: file stopst detected, exit from TFQMR solver") +
                     testing::report_line(false, "solve_tfqmr: TFQMR stopped   after", 0, " iterations")),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tirk
