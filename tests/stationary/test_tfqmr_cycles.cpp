// The TFQMR iteration of the stationary solver on known real systems:
// convergence by the true residual, the kernel's status lines, the stop
// file, the small initial norm, the restart after stagnation, and the
// whole iteration in one parallel region against the serial driver.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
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
  D2 q;  // the solve's work columns
  KnownSystem sys;
  CountingOperator op;
  int& products;
  Fixture(int64_t n, int32_t maxit0, double crit) : sys(n), op(sys), products(op.products) {
    s.converge.maxit0 = maxit0;
    s.converge.crit = crit;
    q.allocate(n, 9);
    for (int64_t k = 0; k < n; ++k) q(k + 1, 2) = sys.b[static_cast<size_t>(k)];
  }
  SolveResult run() { return tfqmr_iterate(op, q, {s.converge.maxit0, s.converge.crit, {}}); }
  double x(int64_t k) { return q(k, 1); }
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
    // Every kernel request and every true residual is one product, the
    // check of the kernel's own convergence test included.
    EXPECT_EQ(f.products,
              c.iterations + count(out, " iter_tfqmr ") + count(out, "TFQMR converged succesfully"));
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

// Convergence is the problem's own true residual (set.residual), not the
// residual on the work columns nor the kernel's estimate; a scaling of the
// unknowns changes the path, not the solution.  The problem's residual here
// is b - A x plus an offset of a fixed size spread over its entries anew at
// every call, as rounding that no correction removes (a pattern that
// repeats could be cancelled by a restart from it): an offset above crit
// can never be met, and the solve must say so instead of "converged",
// after a bounded number of restarts.
TEST(TfqmrCycles, ConvergenceIsTheProblemsOwnResidualAndScalingKeepsTheSolution) {
  struct Case {
    double offset;
    bool scaled;
    bool converges;
  };
  const int64_t n = 40;
  for (const Case& k : {Case{0.0, false, true}, Case{0.0, true, true}, Case{1e-12, true, true},
                        Case{1e-9, false, false}, Case{1e-9, true, false}}) {
    SCOPED_TRACE(testing::report_line(false, "offset, scaled ", k.offset, k.scaled));
    Fixture f(n, 10000, 1e-10);
    // two stretches three decades apart
    AdoScale d;
    d.start = {0, n / 2, n};
    d.factor = {1.0, 1e-3};
    TfqmrSettings set;
    set.maxit0 = 10000;
    set.crit = 1e-10;
    if (k.scaled) set.scale = &d;
    int calls = 0;
    // in [-1, 1], from the call and the entry alone
    auto noise = [&](int64_t i) {
      uint32_t h = static_cast<uint32_t>(calls) * 2654435761u ^ static_cast<uint32_t>(i + 1) * 40503u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      return 2.0 * (h / 4294967295.0) - 1.0;
    };
    set.residual = [&](VecPar&, bool, const double* x, double* r, double*) {
      ++calls;
      f.sys.apply(x, r);
      double r2 = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        r[i] = f.sys.b[static_cast<size_t>(i)] - r[i] + k.offset * noise(i);
        r2 += r[i] * r[i];
      }
      return std::sqrt(r2);
    };
    ReportCapture cap;
    const SolveResult c = tfqmr_iterate(f.op, f.q, set);
    const std::string out = cap.str();
    EXPECT_GT(calls, 0);
    EXPECT_EQ(c.converged(), k.converges) << out;
    EXPECT_EQ(out.find("TFQMR converged") != std::string::npos, k.converges) << out;
    EXPECT_LT(count(out, "TFQMR restarted after"), 5) << out;
    if (!k.converges) {
      // the offset is measured as the rounding of the products, and the
      // solve ends there
      EXPECT_NE(out.find(" lies within a factor 100 of the rounding of the products "), std::string::npos) << out;
      EXPECT_GT(c.error, set.crit);
    }
    // the state handed on solves the system up to the offset
    double err = 0.0;
    for (int64_t i = 0; i < n; ++i)
      err = std::max(err, std::abs(f.x(i + 1) - f.sys.xtrue[static_cast<size_t>(i)]));
    EXPECT_LT(err, 1e-9 + 10 * k.offset) << out;
  }
}

TEST(TfqmrCycles, SmallInitialNormSkipsTheIteration) {
  Fixture f(6, 10000, 1e-8);
  f.q.fill(0.0);
  f.q(3, 2) = 1e-9;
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

// A banded non-symmetric operator whose products with the search vectors
// carry a relative error eps, while the product with the iterate (column 1
// of the work array) is exact: the recurrences then drift from the true
// residual, as rounding makes them drift in a long solve, and the kernel
// stops on stagnation with the true residual near eps |b|.  With team set
// the rows are shared among the threads of the caller's team.
struct DriftingOperator : RealOperator {
  int64_t n;
  const double* iterate;
  double eps;
  bool in_team;
  int products = 0;
  DriftingOperator(int64_t n_, const double* it, double e, bool tm) : n(n_), iterate(it), eps(e), in_team(tm) {}
  int64_t size() const override { return n; }
  bool team() const override { return in_team; }
  void apply(const double* x, double* y) override {
    const double f = x == iterate ? 1.0 : 1.0 + eps;
    auto row = [&](int64_t i) {
      double s = 3.0 * x[i];
      if (i + 1 < n) s += 1.25 * x[i + 1];
      if (i > 0) s -= 0.5 * x[i - 1];
      if (i + 7 < n) s += 0.3 * x[i + 7];
      y[i] = f * s;
    };
    if (in_team) {
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; ++i) row(i);
#pragma omp single
      ++products;
    } else {
      ++products;
      for (int64_t i = 0; i < n; ++i) row(i);
    }
  }
};

struct DriftCase {
  int64_t n;
  Array<double, 2> work;
  std::vector<double> b;
  DriftCase(int64_t n_) : n(n_), b(static_cast<size_t>(n_)) {
    work.allocate(n, 9);
    for (int64_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = 1.0 + std::cos(0.01 * static_cast<double>(i));
    for (int64_t i = 0; i < n; ++i) work(i + 1, 2) = b[static_cast<size_t>(i)];
  }
  // |b - A x| with the exact operator, x = column 1.
  double true_residual() {
    DriftingOperator exact(n, nullptr, 0.0, false);
    std::vector<double> y(static_cast<size_t>(n));
    exact.apply(work.ptr(1, 1), y.data());
    double r = 0;
    for (int64_t i = 0; i < n; ++i) r += std::pow(b[static_cast<size_t>(i)] - y[static_cast<size_t>(i)], 2);
    return std::sqrt(r);
  }
};

TEST(TfqmrIterate, StagnationRestartsFromTheIterateUntilTheCriterion) {
  const int64_t n = 2000;
  struct Case {
    int32_t maxit0;
    bool converges;
  };
  // Enough products: restarts reach crit.  Too few for a second run: the
  // stagnation ends the solve as before.
  for (const Case c : {Case{4000, true}, Case{30, false}}) {
    DriftCase k(n);
    DriftingOperator op(n, k.work.ptr(1, 1), 1e-7, false);
    ReportCapture cap;
    const SolveResult r = tfqmr_iterate(op, k.work, {c.maxit0, 1e-11, {}});
    const std::string out = cap.str();
    if (c.converges) {
      EXPECT_LE(r.iterations, c.maxit0);
      EXPECT_TRUE(r.converged()) << out;
      EXPECT_EQ(r.info, SolveInfo::converged);
      EXPECT_GE(r.restarts, 1);
      EXPECT_EQ(count(out, "solve_tfqmr: TFQMR restarted after"), r.restarts);
      // Each restart follows a stop of the kernel, told in one line; a run
      // that goes on, or whose stop the true residual finds within crit, is
      // never said to have failed.
      EXPECT_EQ(count(out, "solve_tfqmr: TFQMR stagnates after "), r.restarts) << out;
      EXPECT_EQ(count(out, "failed to converge"), 0) << out;
      EXPECT_EQ(count(out, "ierr = "), 0) << out;
      EXPECT_NE(out.find(testing::report_line(false, "solve_tfqmr: TFQMR converged after", r.iterations,
                                              " iterations")),
                std::string::npos)
          << out;
      // Column 1 holds the whole correction: the exact residual is below crit.
      EXPECT_LE(k.true_residual(), 1e-11);
      EXPECT_LE(r.error, 1e-11);
    } else {
      EXPECT_EQ(r.info, SolveInfo::no_convergence);
      EXPECT_EQ(r.restarts, 0);
      EXPECT_EQ(count(out, "restarted"), 0);
      EXPECT_NE(out.find(testing::report_line(true, "solve_tfqmr: ierr = ", 4)), std::string::npos) << out;
      EXPECT_GT(k.true_residual(), 1e-11);
    }
  }
}

TEST(TfqmrIterate, AnOverflowingOperatorEndsAtTheFirstTrueResidualWithoutAnIterate) {
  // Products that overflow from the tenth on (a hierarchy built from absurd
  // couplings): the iteration must neither go on to its limit nor leave a
  // non-finite correction behind.
  struct Overflowing : RealOperator {
    const KnownSystem& sys;
    int products = 0;
    explicit Overflowing(const KnownSystem& k) : sys(k) {}
    int64_t size() const override { return sys.n; }
    void apply(const double* x, double* y) override {
      sys.apply(x, y);
      if (++products >= 10) y[3] *= 1e300 * 1e300;
    }
  };
  Fixture f(200, 10000, 1e-30);
  Overflowing op(f.sys);
  ReportCapture cap;
  const SolveResult r = tfqmr_iterate(op, f.q, {10000, 1e-30, {}});
  const std::string out = cap.str();
  EXPECT_EQ(r.info, SolveInfo::breakdown);
  EXPECT_FALSE(r.converged());
  EXPECT_LE(r.iterations, 50);
  EXPECT_NE(out.find(testing::report_line(false, "solve_tfqmr: TFQMR stopped: residual not finite after",
                                          r.iterations, " iterations")),
            std::string::npos)
      << out;
  for (int64_t k = 1; k <= 200; ++k) ASSERT_EQ(f.x(k), 0.0) << k;
}

TEST(TfqmrIterate, OneRegionForTheWholeSolveGivesTheSameBits) {
  // Long enough that the vector work and the team run on several threads.
  const int64_t n = 300007;
  const int keep = omp_get_max_threads();
  struct Run {
    SolveResult r;
    std::string out;
    std::vector<double> x;
  };
  auto run = [&](bool team, int nt) {
    omp_set_num_threads(nt);
    DriftCase k(n);
    DriftingOperator op(n, k.work.ptr(1, 1), 1e-7, team);
    Run out;
    ReportCapture cap;
    out.r = tfqmr_iterate(op, k.work, {4000, 1e-9, {}});
    out.out = cap.str();
    out.x.assign(k.work.ptr(1, 1), k.work.ptr(1, 1) + n);
    return out;
  };
  const Run a = run(false, 1), b = run(false, 3), c = run(true, 3);
  omp_set_num_threads(keep);
  EXPECT_TRUE(a.r.converged()) << a.out;
  EXPECT_GE(a.r.restarts, 1) << a.out;
  for (const Run* o : {&b, &c}) {
    EXPECT_EQ(o->out, a.out);
    EXPECT_EQ(o->r.iterations, a.r.iterations);
    EXPECT_EQ(o->r.restarts, a.r.restarts);
    EXPECT_EQ(std::memcmp(o->x.data(), a.x.data(), n * sizeof(double)), 0);
  }
}

}  // namespace
}  // namespace tirk
