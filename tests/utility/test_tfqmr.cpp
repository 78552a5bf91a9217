// The reverse-communication TFQMR kernel and its long-vector helpers.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "io/report.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {
namespace {

// Drives dutfx with a caller-side operator, the way the solvers do.
struct Driver {
  int64_t ndim, nlen;
  std::vector<double> work;
  // apply(src column number, x, y): y := A x.  The column number lets a test
  // treat products with the iterate (column 1) differently.
  std::function<void(int, const double*, double*)> apply;
  std::vector<std::pair<int, int>> asked;
  TfqmrState st;  // each driver owns its solve: nothing to reset between tests

  Driver(int64_t ndim_, int64_t nlen_) : ndim(ndim_), nlen(nlen_), work(static_cast<size_t>(ndim_ * 9), 0.0) {}
  double* col(int k) { return work.data() + (k - 1) * ndim; }
  std::vector<double> column(int k) { return {col(k), col(k) + nlen}; }
  // Returns the status; info[1] == 0 on return.
  int32_t run(int32_t control, int32_t& maxiter, double& tol) {
    int32_t info[4] = {control, 0, 0, 0};
    for (;;) {
      dutfx(st, ndim, nlen, maxiter, work.data(), tol, info);
      if (info[1] != 1) break;
      asked.emplace_back(info[2], info[3]);
      apply(info[2], col(info[2]), col(info[3]));
    }
    EXPECT_EQ(info[1], 0);
    return info[0];
  }
};

// y := A x for a dense column-major n x n matrix.
std::function<void(int, const double*, double*)> dense(const std::vector<double>& a, int64_t n) {
  return [a, n](int, const double* x, double* y) {
    for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) y[i] += a[static_cast<size_t>(j * n + i)] * x[j];
  };
}

// A well-conditioned non-symmetric matrix: 3 I plus a scaled random part
// and a strong upper band.
std::vector<double> nonsymmetric(int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(n * n));
  for (auto& v : a) v = u(rng) / std::sqrt(static_cast<double>(n));
  for (int64_t i = 0; i < n; ++i) {
    a[static_cast<size_t>(i * n + i)] += 3.0;
    if (i + 1 < n) a[static_cast<size_t>((i + 1) * n + i)] += 1.5;
  }
  return a;
}

double relative_residual(const std::vector<double>& a, int64_t n, const std::vector<double>& x,
                         const std::vector<double>& b) {
  double r2 = 0, b2 = 0;
  for (int64_t i = 0; i < n; ++i) {
    double s = b[static_cast<size_t>(i)];
    for (int64_t j = 0; j < n; ++j) s -= a[static_cast<size_t>(j * n + i)] * x[static_cast<size_t>(j)];
    r2 += s * s;
    b2 += b[static_cast<size_t>(i)] * b[static_cast<size_t>(i)];
  }
  return std::sqrt(r2 / b2);
}

// (n, m) of every trace line.
std::vector<std::pair<int, int>> trace_steps(const std::string& out) {
  std::vector<std::pair<int, int>> steps;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.size(), 38u) << line;
    steps.emplace_back(std::stoi(line.substr(0, 8)), std::stoi(line.substr(8, 8)));
  }
  return steps;
}

// ---------------------------------------------------------------- solving

TEST(Tfqmr, SolvesANonsymmetricSystemToItsTolerance) {
  const int64_t n = 80;
  const auto a = nonsymmetric(n, 7);
  // ndim larger than nlen: the rows beyond nlen must not be touched.
  Driver d(n + 5, n);
  d.apply = dense(a, n);
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  std::vector<double> b(static_cast<size_t>(n));
  for (auto& v : b) v = g(rng);
  std::copy(b.begin(), b.end(), d.col(2));
  for (int k = 1; k <= 9; ++k) d.col(k)[n] = 12345.0;  // a sentinel past nlen in each column

  int32_t maxiter = 500;
  double tol = 1e-11;
  std::string trace;
  int32_t status;
  {
    ReportCapture cap;
    status = d.run(600, maxiter, tol);
    trace = cap.str();
  }
  EXPECT_EQ(status, 0);
  EXPECT_GT(maxiter, 1);
  EXPECT_LT(maxiter, 500);
  EXPECT_LE(relative_residual(a, n, d.column(1), b), 1e-11);
  EXPECT_EQ(d.column(2), b);  // b is never written
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(d.col(k)[n], 12345.0) << "column " << k;

  // One trace line per half-step after the start line; m counts half-steps.
  const auto steps = trace_steps(trace);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0], std::make_pair(0, 0));
  for (size_t k = 1; k < steps.size(); ++k) {
    EXPECT_EQ(steps[k].second, static_cast<int>(k));
    EXPECT_EQ(steps[k].first, static_cast<int>((k + 1) / 2));
  }
  EXPECT_EQ(steps.back().first, maxiter);
  EXPECT_EQ(trace.substr(0, 39), "       0       0 0.1000E+01 0.1000E+01\n");
}

TEST(Tfqmr, TraceGoesToBothChannelsAndAttachedStreams) {
  std::ostringstream seven;
  Driver d(3, 3);
  d.st.attach_channel(7, &seven);
  d.apply = [](int, const double* x, double* y) { for (int i = 0; i < 3; ++i) y[i] = x[i]; };
  d.col(2)[0] = 1.0;
  int32_t maxiter = 10;
  double tol = 1e-10;
  std::string out;
  {
    ReportCapture cap;
    EXPECT_EQ(d.run(607, maxiter, tol), 0);  // vf = 7, tf = 6
    out = cap.str();
  }
  EXPECT_EQ(out, seven.str());
  EXPECT_EQ(out,
            "       0       0 0.1000E+01 0.1000E+01\n"
            "       1       1 0.0000E+00 0.0000E+00\n");
}

TEST(Tfqmr, IdentityConvergesInTheFirstHalfStep) {
  const int64_t n = 5;
  Driver d(n, n);
  d.apply = [](int, const double* x, double* y) { for (int i = 0; i < 5; ++i) y[i] = x[i]; };
  const std::vector<double> b = {1, -2, 3, 0.5, 4};
  std::copy(b.begin(), b.end(), d.col(2));
  int32_t maxiter = 50;
  double tol = 1e-12;
  EXPECT_EQ(d.run(0, maxiter, tol), 0);
  EXPECT_EQ(maxiter, 1);
  EXPECT_EQ(d.column(1), b);
  // One search product, then the true residual.
  EXPECT_EQ(d.asked, (std::vector<std::pair<int, int>>{{6, 9}, {1, 9}}));
}

TEST(Tfqmr, ZeroRightHandSideOrLooseToleranceReturnsAtOnce) {
  for (const double tol_in : {1e-8, 1.0, 2.0}) {
    Driver d(4, 4);
    d.apply = [](int, const double*, double*) { FAIL() << "no product expected"; };
    for (int k = 1; k <= 4; ++k) d.col(1)[k - 1] = 7.0;  // stale iterate
    if (tol_in >= 1.0) d.col(2)[2] = 1.0;
    int32_t maxiter = 30;
    double tol = tol_in;
    std::string out;
    {
      ReportCapture cap;
      EXPECT_EQ(d.run(6, maxiter, tol), 0);
      out = cap.str();
    }
    EXPECT_EQ(maxiter, 0);
    EXPECT_EQ(d.column(1), std::vector<double>(4, 0.0));
    EXPECT_EQ(out, "       0       0 0.1000E+01 0.1000E+01\n");
  }
}

TEST(Tfqmr, NonPositiveToleranceIsReplacedAndUsed) {
  const int64_t n = 40;
  const auto a = nonsymmetric(n, 11);
  Driver d(n, n);
  d.apply = dense(a, n);
  std::vector<double> b(static_cast<size_t>(n), 1.0);
  std::copy(b.begin(), b.end(), d.col(2));
  int32_t maxiter = 400;
  double tol = 0.0;
  EXPECT_EQ(d.run(0, maxiter, tol), 0);
  EXPECT_EQ(tol, std::sqrt(blas::dlamch('E')));
  EXPECT_NEAR(tol, 1.05e-8, 0.01e-8);
  EXPECT_LE(relative_residual(a, n, d.column(1), b), tol * 1.0000001);
}

TEST(Tfqmr, InterleavedSolvesMatchEachRunAlone) {
  // Two solves of different systems, stepped alternately one product at a
  // time, each with its own trace channel: every iterate, iteration count
  // and trace equals that of the same solve run alone.
  const int64_t n1 = 30, n2 = 45;
  const auto a1 = nonsymmetric(n1, 21), a2 = nonsymmetric(n2, 22);
  auto setup = [](Driver& d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d.col(2)[i] = std::cos(0.3 * static_cast<double>(i));
  };
  struct Result {
    std::vector<double> x;
    int32_t iters;
    int32_t status;
    std::string trace;
  };
  auto alone = [&](const std::vector<double>& a, int64_t n) {
    Driver d(n, n);
    d.apply = dense(a, n);
    setup(d, n);
    std::ostringstream tr;
    d.st.attach_channel(7, &tr);
    int32_t maxiter = 200;
    double tol = 1e-10;
    const int32_t status = d.run(7, maxiter, tol);
    return Result{d.column(1), maxiter, status, tr.str()};
  };
  const Result r1 = alone(a1, n1), r2 = alone(a2, n2);

  Driver d1(n1, n1), d2(n2, n2);
  d1.apply = dense(a1, n1);
  d2.apply = dense(a2, n2);
  setup(d1, n1);
  setup(d2, n2);
  std::ostringstream t1, t2;
  d1.st.attach_channel(7, &t1);
  d2.st.attach_channel(7, &t2);
  int32_t m1 = 200, m2 = 200;
  double tol1 = 1e-10, tol2 = 1e-10;
  int32_t i1[4] = {7, 0, 0, 0}, i2[4] = {7, 0, 0, 0};
  bool done1 = false, done2 = false;
  while (!done1 || !done2) {
    if (!done1) {
      dutfx(d1.st, n1, n1, m1, d1.work.data(), tol1, i1);
      if (i1[1] == 1)
        d1.apply(i1[2], d1.col(i1[2]), d1.col(i1[3]));
      else
        done1 = true;
    }
    if (!done2) {
      dutfx(d2.st, n2, n2, m2, d2.work.data(), tol2, i2);
      if (i2[1] == 1)
        d2.apply(i2[2], d2.col(i2[2]), d2.col(i2[3]));
      else
        done2 = true;
    }
  }
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(i1[0], r1.status);
  EXPECT_EQ(i2[0], r2.status);
  EXPECT_EQ(m1, r1.iters);
  EXPECT_EQ(m2, r2.iters);
  EXPECT_EQ(d1.column(1), r1.x);
  EXPECT_EQ(d2.column(1), r2.x);
  EXPECT_EQ(t1.str(), r1.trace);
  EXPECT_EQ(t2.str(), r2.trace);
  EXPECT_NE(r1.trace, r2.trace);
}

TEST(Tfqmr, FormWithoutStateDrivesTheDefaultState) {
  // Older callers: the same solve through the default state gives the same
  // iterate as through an owned state.
  const int64_t n = 20;
  const auto a = nonsymmetric(n, 4);
  Driver owned(n, n);
  owned.apply = dense(a, n);
  for (int64_t i = 0; i < n; ++i) owned.col(2)[i] = 1.0 + 0.1 * static_cast<double>(i);
  std::vector<double> work(owned.work);
  int32_t maxiter = 100, mdef = 100;
  double tol = 1e-10, tdef = 1e-10;
  ASSERT_EQ(owned.run(0, maxiter, tol), 0);
  int32_t info[4] = {0, 0, 0, 0};
  for (;;) {
    dutfx(n, n, mdef, work.data(), tdef, info);
    if (info[1] != 1) break;
    owned.apply(info[2], work.data() + (info[2] - 1) * n, work.data() + (info[3] - 1) * n);
  }
  EXPECT_EQ(info[0], 0);
  EXPECT_EQ(mdef, maxiter);
  EXPECT_EQ(std::vector<double>(work.begin(), work.begin() + n), owned.column(1));
}

// ---------------------------------------------------------------- status codes

TEST(Tfqmr, InvalidInputIsStatus2) {
  struct Case {
    int64_t ndim, nlen;
    int32_t maxiter;
  } cases[] = {{4, 5, 10}, {0, 0, 10}, {4, 0, 10}, {4, 4, 0}, {4, 4, -3}};
  for (const auto& c : cases) {
    Driver d(std::max<int64_t>(c.ndim, 1), c.nlen);
    d.ndim = c.ndim;
    d.apply = [](int, const double*, double*) { FAIL() << "no product expected"; };
    int32_t maxiter = c.maxiter;
    double tol = 1e-8;
    ReportCapture cap;
    EXPECT_EQ(d.run(6, maxiter, tol), 2) << c.ndim << " " << c.nlen << " " << c.maxiter;
    EXPECT_EQ(maxiter, 0);
    EXPECT_EQ(cap.str(), "");  // refused before the trace starts
  }
}

TEST(Tfqmr, ProtocolViolationsAreStatus1) {
  Driver d(3, 3);
  double* w = d.work.data();
  int32_t maxiter = 10;
  double tol = 1e-8;
  d.col(2)[0] = 1.0;

  // A product delivered while idle.
  int32_t info[4] = {0, 1, 6, 9};
  dutfx(d.st, 3, 3, maxiter, w, tol, info);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[1], 0);

  // An unknown request word.
  int32_t bad[4] = {0, 5, 0, 0};
  dutfx(d.st, 3, 3, maxiter, w, tol, bad);
  EXPECT_EQ(bad[0], 1);
  EXPECT_EQ(bad[1], 0);

  // A half-formed reset.
  int32_t half[4] = {-9999, -9999, 0, -9999};
  dutfx(d.st, 3, 3, maxiter, w, tol, half);
  EXPECT_EQ(half[0], 1);
  EXPECT_EQ(half[1], 0);

  // Every final return set maxiter to the iteration count (0 here).
  EXPECT_EQ(maxiter, 0);
  maxiter = 10;

  // A start while a run waits for a product ends that run; the next start
  // is accepted.
  int32_t run[4] = {0, 0, 0, 0};
  dutfx(d.st, 3, 3, maxiter, w, tol, run);
  ASSERT_EQ(run[1], 1);
  EXPECT_EQ(run[2], 6);
  EXPECT_EQ(run[3], 9);
  int32_t again[4] = {0, 0, 0, 0};
  dutfx(d.st, 3, 3, maxiter, w, tol, again);
  EXPECT_EQ(again[0], 1);
  EXPECT_EQ(again[1], 0);
  int32_t fresh[4] = {0, 0, 0, 0};
  maxiter = 10;
  dutfx(d.st, 3, 3, maxiter, w, tol, fresh);
  EXPECT_EQ(fresh[1], 1);

  // The full reset makes it idle silently, and a start works again.
  int32_t reset[4] = {-9999, -9999, -9999, -9999};
  dutfx(d.st, 3, 3, maxiter, w, tol, reset);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(reset[k], -9999);
  int32_t start[4] = {0, 0, 0, 0};
  dutfx(d.st, 3, 3, maxiter, w, tol, start);
  EXPECT_EQ(start[1], 1);
}

TEST(Tfqmr, IterationLimitIsStatus4) {
  const int64_t n = 60;
  const auto a = nonsymmetric(n, 5);
  Driver d(n, n);
  d.apply = dense(a, n);
  for (int64_t i = 0; i < n; ++i) d.col(2)[i] = std::sin(1.0 + static_cast<double>(i));
  int32_t maxiter = 1;
  double tol = 1e-12;
  std::string out;
  {
    ReportCapture cap;
    EXPECT_EQ(d.run(6, maxiter, tol), 4);
    out = cap.str();
  }
  EXPECT_EQ(maxiter, 1);
  // The last permitted half-step asks for the true residual.
  EXPECT_EQ(d.asked, (std::vector<std::pair<int, int>>{{6, 9}, {6, 8}, {1, 9}}));
  const auto steps = trace_steps(out);
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 2}}));
}

TEST(Tfqmr, StagnationIsStatus4BeforeTheLimit) {
  // The products with the iterate disagree with those of the search
  // vectors (as when round-off has ruined the recurrences): the estimate
  // falls while the true residual does not.
  const int64_t n = 30;
  const auto a = nonsymmetric(n, 9);
  Driver d(n, n);
  auto product = dense(a, n);
  d.apply = [&](int src, const double* x, double* y) {
    if (src == 1)
      for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
    else
      product(src, x, y);
  };
  for (int64_t i = 0; i < n; ++i) d.col(2)[i] = 1.0;
  int32_t maxiter = 200;
  double tol = 1e-14;
  EXPECT_EQ(d.run(10000, maxiter, tol), 4);  // tres: true residual every half-step
  EXPECT_LT(maxiter, 200);
  EXPECT_GT(maxiter, 0);
}

TEST(Tfqmr, BreakdownIsStatus8) {
  // Shadow vector supplied by the caller (keep flag).
  struct Case {
    const char* what;
    std::vector<double> a, b, shadow;
  } cases[] = {
      {"shadow orthogonal to b (rho = 0)", {2, 0, 0, 3}, {1, 0}, {0, 1}},
      {"shadow orthogonal to A b (sigma = 0)", {0, 1, 1, 0}, {1, 0}, {1, 0}},
  };
  for (const auto& c : cases) {
    Driver d(2, 2);
    d.apply = dense(c.a, 2);
    std::copy(c.b.begin(), c.b.end(), d.col(2));
    std::copy(c.shadow.begin(), c.shadow.end(), d.col(3));
    int32_t maxiter = 10;
    double tol = 1e-10;
    EXPECT_EQ(d.run(100000, maxiter, tol), 8) << c.what;
    EXPECT_EQ(maxiter, 1) << c.what;
    EXPECT_EQ(d.column(3), c.shadow) << c.what;  // kept as supplied
  }
}

// ---------------------------------------------------------------- helpers

// ---------------------------------------------------------------- threads

// Runs f with the thread count of later parallel regions set to nt.
template <class F>
void with_threads(int nt, F f) {
  const int keep = omp_get_max_threads();
  omp_set_num_threads(nt);
  f();
  omp_set_num_threads(keep);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Lengths around the block edges and one long enough for many blocks.
const int64_t block_lengths[] = {1, 7, vec_min_block - 1, vec_min_block, vec_min_block + 1,
                                 3 * vec_min_block + 17, 600001};

std::vector<double> wavy(int64_t n, double phase) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = std::sin(0.37 * static_cast<double>(i) + phase) + 0.01;
  return v;
}

TEST(LongVectors, BlockSumsHaveTheSameBitsForAnyThreadCountAndInATeam) {
  for (const int64_t n : block_lengths) {
    const auto x = wavy(n, 0.3), y = wavy(n, 1.1);
    // References: long double sums.
    long double dot = 0, sq = 0;
    for (int64_t i = 0; i < n; ++i) {
      dot += static_cast<long double>(x[i]) * y[i];
      sq += static_cast<long double>(x[i]) * x[i];
    }
    double d1 = 0, n1 = 0;
    with_threads(1, [&] {
      d1 = ddot_long(n, x.data(), 1, y.data(), 1);
      n1 = dnrm2_long(n, x.data(), 1);
    });
    EXPECT_NEAR(d1, static_cast<double>(dot), 1e-13 * std::sqrt(static_cast<double>(sq)) * std::sqrt(n)) << n;
    EXPECT_NEAR(n1, std::sqrt(static_cast<double>(sq)), 1e-14 * std::sqrt(static_cast<double>(sq))) << n;
    for (const int nt : {2, 3, 5}) {
      with_threads(nt, [&] {
        EXPECT_TRUE(same_bits(ddot_long(n, x.data(), 1, y.data(), 1), d1)) << n << " " << nt;
        EXPECT_TRUE(same_bits(dnrm2_long(n, x.data(), 1), n1)) << n << " " << nt;
      });
      // Every thread of a team gets the same bits, sum after sum.
      VecShared shared;
      std::vector<int> bad(static_cast<size_t>(nt), 0);
      std::vector<double> z(static_cast<size_t>(n));
#pragma omp parallel num_threads(nt)
      {
        VecPar p = VecPar::team(&shared);
        int wrong = 0;
        for (int rep = 0; rep < 3; ++rep) {
          wrong += !same_bits(ddot_long(p, n, x.data(), y.data()), d1);
          wrong += !same_bits(dnrm2_long(p, n, x.data()), n1);
        }
        daxpby(p, n, z.data(), 2.0, x.data(), -0.5, y.data());
        for (int64_t i = omp_get_thread_num(); i < n; i += omp_get_num_threads())
          wrong += z[i] != 2.0 * x[i] - 0.5 * y[i];
        bad[static_cast<size_t>(omp_get_thread_num())] = wrong;
      }
      EXPECT_EQ(bad, std::vector<int>(static_cast<size_t>(nt), 0)) << n << " " << nt;
    }
  }
}

TEST(LongVectors, NormOfManyBlocksKeepsEachBlocksScale) {
  // Huge, tiny and zero blocks in one vector: each block scales by its own
  // largest element and the blocks are joined without under- or overflow.
  const int64_t b = vec_blocks(5 * vec_min_block).size;
  ASSERT_EQ(vec_blocks(5 * vec_min_block).count, 5);
  std::vector<double> x(static_cast<size_t>(5 * vec_min_block), 0.0);
  x[static_cast<size_t>(3)] = 3e-200;                // block 0: tiny
  x[static_cast<size_t>(b + 5)] = 4e-200;            // block 1: tiny
  x[static_cast<size_t>(3 * b + 1)] = 3e200;         // block 3: huge (block 2 all zero)
  x[static_cast<size_t>(4 * b + 2)] = 4e200;         // block 4: huge
  EXPECT_NEAR(dnrm2_long(5 * vec_min_block, x.data(), 1), 5e200, 1e-15 * 5e200);
  std::fill(x.begin() + 3 * b, x.end(), 0.0);
  EXPECT_NEAR(dnrm2_long(5 * vec_min_block, x.data(), 1), 5e-200, 1e-15 * 5e-200);
  x[static_cast<size_t>(2 * b)] = 1.0;  // mid-range next to tiny
  EXPECT_EQ(dnrm2_long(5 * vec_min_block, x.data(), 1), 1.0);
  std::fill(x.begin(), x.end(), 0.0);
  EXPECT_EQ(dnrm2_long(5 * vec_min_block, x.data(), 1), 0.0);
}

// y := A x for a banded non-symmetric matrix, rows shared among the threads
// of an enclosing team when team is set (each row by one thread, in a fixed
// order, so the bits do not depend on the team).
void banded(int64_t n, const double* x, double* y, bool team) {
  auto row = [&](int64_t i) {
    double s = 3.0 * x[i];
    if (i + 1 < n) s += 1.25 * x[i + 1];
    if (i > 0) s -= 0.5 * x[i - 1];
    if (i + 7 < n) s += 0.3 * x[i + 7];
    y[i] = s;
  };
  if (team) {
#pragma omp for schedule(static)
    for (int64_t i = 0; i < n; ++i) row(i);
  } else {
    for (int64_t i = 0; i < n; ++i) row(i);
  }
}

TEST(Tfqmr, TeamAndThreadCountsGiveTheSameIterates) {
  // Long enough for several blocks and for every call to open a region.
  const int64_t n = 300007;
  auto rhs = [&](std::vector<double>& work) {
    for (int64_t i = 0; i < n; ++i) work[static_cast<size_t>(n + i)] = 1.0 + std::cos(0.01 * static_cast<double>(i));
  };
  // Serial driver with its vector work on nt threads.
  auto own = [&](int nt, std::vector<double>& work, std::string& trace, int32_t& status, int32_t& iters) {
    with_threads(nt, [&] {
      TfqmrState st;
      std::ostringstream tr;
      st.attach_channel(7, &tr);
      int32_t info[4] = {7, 0, 0, 0};
      int32_t maxiter = 500;
      double tol = 1e-13;
      for (;;) {
        dutfx(st, n, n, maxiter, work.data(), tol, info);
        if (info[1] != 1) break;
        banded(n, work.data() + (info[2] - 1) * n, work.data() + (info[3] - 1) * n, false);
      }
      trace = tr.str();
      status = info[0];
      iters = maxiter;
    });
  };
  std::vector<double> w1(static_cast<size_t>(9 * n), 0.0), w4 = w1, wt = w1;
  rhs(w1);
  rhs(w4);
  rhs(wt);
  std::string t1, t4;
  int32_t s1 = -1, s4 = -1, i1 = 0, i4 = 0;
  own(1, w1, t1, s1, i1);
  own(4, w4, t4, s4, i4);
  EXPECT_EQ(s1, 0);
  EXPECT_GT(i1, 3);
  EXPECT_EQ(s4, s1);
  EXPECT_EQ(i4, i1);
  EXPECT_EQ(t4, t1);
  EXPECT_EQ(std::memcmp(w4.data(), w1.data(), n * sizeof(double)), 0);

  // Every thread of a team drives its own state through the same calls.
  VecShared shared;
  std::ostringstream trt;
  std::vector<int32_t> status(3, -1), iters(3, 0);
#pragma omp parallel num_threads(3)
  {
    TfqmrState st;
    st.par = VecPar::team(&shared);
    if (omp_get_thread_num() == 0) st.attach_channel(7, &trt);
    int32_t info[4] = {7, 0, 0, 0};
    int32_t maxiter = 500;
    double tol = 1e-13;
    for (;;) {
      dutfx(st, n, n, maxiter, wt.data(), tol, info);
      if (info[1] != 1) break;
      banded(n, wt.data() + (info[2] - 1) * n, wt.data() + (info[3] - 1) * n, true);
    }
    status[static_cast<size_t>(omp_get_thread_num())] = info[0];
    iters[static_cast<size_t>(omp_get_thread_num())] = maxiter;
  }
  EXPECT_EQ(status, std::vector<int32_t>(3, s1));
  EXPECT_EQ(iters, std::vector<int32_t>(3, i1));
  EXPECT_EQ(trt.str(), t1);
  EXPECT_EQ(std::memcmp(wt.data(), w1.data(), n * sizeof(double)), 0);
}

TEST(LongVectors, DaxpbyAllFactorCombinations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x = {1.5, -2.0, 4.0}, y = {0.25, 3.0, -1.0};
  for (const double a : {0.0, 1.0, -1.0, 2.5}) {
    for (const double b : {0.0, 1.0, -1.0, -0.75}) {
      std::vector<double> z(3);
      daxpby(3, z.data(), a, x.data(), b, y.data());
      for (int i = 0; i < 3; ++i) EXPECT_EQ(z[i], a * x[i] + b * y[i]) << a << " " << b;
      // In place on either operand.
      std::vector<double> zx = x, zy = y;
      daxpby(3, zx.data(), a, zx.data(), b, y.data());
      daxpby(3, zy.data(), a, x.data(), b, zy.data());
      EXPECT_EQ(zx, z);
      EXPECT_EQ(zy, z);
    }
  }
  // A factor 0 means the vector is not read: NaN there does no harm.
  std::vector<double> z = {nan, nan, nan};
  daxpby(3, z.data(), 0.0, z.data(), 0.0, z.data());
  EXPECT_EQ(z, std::vector<double>(3, 0.0));
  std::vector<double> w = {nan, nan, nan};
  daxpby(3, w.data(), 0.0, w.data(), -1.0, y.data());
  EXPECT_EQ(w, (std::vector<double>{-0.25, -3.0, 1.0}));
  daxpby(0, w.data(), 1.0, x.data(), 1.0, y.data());  // nothing for n < 1
  EXPECT_EQ(w, (std::vector<double>{-0.25, -3.0, 1.0}));
}

TEST(LongVectors, DotProducts) {
  std::vector<double> x(13), y(13);
  for (int i = 0; i < 13; ++i) {
    x[i] = 0.5 * i - 2.0;
    y[i] = 1.0 / (i + 1.0);
  }
  for (int64_t n = 0; n <= 13; ++n) {
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
    EXPECT_DOUBLE_EQ(ddot_long(n, x.data(), 1, y.data(), 1), s) << n;
    EXPECT_DOUBLE_EQ(ddotlong(n, x.data(), y.data()), s) << n;
  }
  EXPECT_EQ(ddot_long(-2, x.data(), 1, y.data(), 1), 0.0);
  // Strides: x(1), x(3), x(5) against y read backwards with stride -2.
  const double strided = x[0] * y[4] + x[2] * y[2] + x[4] * y[0];
  EXPECT_DOUBLE_EQ(ddot_long(3, x.data(), 2, y.data(), -2), strided);
  EXPECT_DOUBLE_EQ(ddot_long(3, y.data(), -2, x.data(), 2), strided);

  const std::vector<std::complex<double>> cx = {{1, 2}, {-3, 0.5}}, cy = {{4, -1}, {2, 2}};
  EXPECT_DOUBLE_EQ(cdotlong(2, cx.data(), cy.data()),
                   std::real(std::conj(cx[0]) * cy[0] + std::conj(cx[1]) * cy[1]));
  EXPECT_EQ(cdotlong(0, cx.data(), cy.data()), 0.0);
}

TEST(LongVectors, Dnrm2LongIsSafeAtBothEnds) {
  struct Case {
    std::vector<double> x;
    double norm;
  } cases[] = {
      {{3e-200, 4e-200}, 5e-200},
      {{3e200, 4e200}, 5e200},
      {{0.0, 0.0, 0.0}, 0.0},
      {{0.0, -3.0, 0.0, 4.0}, 5.0},
      {{1e-300, 3.0, 1e300, 4.0}, 1e300},
      {{4e-11, 3e-11, 12.0}, 12.0},
      {{1e-11, 0.0, 1e-12}, std::hypot(1e-11, 1e-12)},
      {{2e19, -1e-20, 3.0}, 2e19},
  };
  for (const auto& c : cases) {
    const int64_t n = static_cast<int64_t>(c.x.size());
    EXPECT_NEAR(dnrm2_long(n, c.x.data(), 1), c.norm, 1e-15 * c.norm) << c.x[0];
  }
  // Wide random magnitudes against a hypot accumulation, forward and backward.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> e(-150.0, 150.0), s(-1.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> x(37);
    for (auto& v : x) v = s(rng) * std::pow(10.0, e(rng) * (trial % 3) / 2.0);
    double ref = 0.0;
    for (double v : x) ref = std::hypot(ref, v);
    EXPECT_NEAR(dnrm2_long(37, x.data(), 1), ref, 1e-13 * ref);
    EXPECT_NEAR(dnrm2_long(37, x.data(), -1), ref, 1e-13 * ref);
    // Every other element.
    double ref2 = 0.0;
    for (size_t i = 0; i < x.size(); i += 2) ref2 = std::hypot(ref2, x[i]);
    EXPECT_NEAR(dnrm2_long(19, x.data(), 2), ref2, 1e-13 * ref2);
  }
  EXPECT_EQ(dnrm2_long(0, nullptr, 1), 0.0);
}

TEST(LongVectors, Dnrm2LongSmallPhaseRoundsAsTheReferenceNorm) {
  // Three elements below cutlo: the sum starts at 1 for the first, adds
  // (x/xmax)^2 for the second and is rescaled for the larger third as
  // 1 + sum*(xmax/x)^2, the ratio squared first; the result is x*sqrt(sum).
  const std::vector<double> x = {8.5940838582726192e-13, 4.6439174605643814e-13,
                                 2.3705258517312854e-12};
  const double r1 = x[1] / x[0], r2 = x[0] / x[2];
  const double sum = 1.0 + (1.0 + r1 * r1) * (r2 * r2);
  EXPECT_EQ(x[2] * std::sqrt(sum), 2.5639101546586814e-12);
  EXPECT_EQ(dnrm2_long(3, x.data(), 1), 2.5639101546586814e-12);
}

TEST(LongVectors, DrandnSequence) {
  std::vector<double> x(3);
  drandn(3, x.data(), 1);
  EXPECT_EQ(x[0], 1.0 / 2147483647.0);
  EXPECT_EQ(x[1], 536870917.0 / 2147483647.0);
  EXPECT_EQ(x[2], 1073741849.0 / 2147483647.0);
  // seed <= 0 continues the sequence; an even seed starts at seed | 1.
  std::vector<double> six(6), cont(3);
  drandn(6, six.data(), 1);
  drandn(3, x.data(), 1);
  drandn(3, cont.data(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(x[i], six[i]);
    EXPECT_EQ(cont[i], six[i + 3]);
  }
  drandn(1, x.data(), 8);
  EXPECT_EQ(x[0], 9.0 / 2147483647.0);
  // An owned generator state is independent of the default one.
  DrandnState g;
  std::vector<double> own(3);
  drandn(g, 3, own.data(), 0);  // a fresh state continues from the built-in start
  drandn(3, x.data(), 1);
  drandn(g, 3, cont.data(), 1);
  EXPECT_EQ(cont, x);
  EXPECT_EQ(own[0], 1610763271.0 / 2147483647.0);
  // A long stretch stays in [0, 1).
  std::vector<double> many(100000);
  drandn(100000, many.data(), 12345);
  double mean = 0;
  for (double v : many) {
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    mean += v;
  }
  EXPECT_NEAR(mean / 100000.0, 0.5, 0.005);
}

}  // namespace
}  // namespace tirk
