// The complex eigen-solver against LAPACK zgeev and against matrices whose
// eigenvalues are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "base/array.hpp"
#include "base/blas_lapack.hpp"
#include "support/dense_ref.hpp"
#include "utility/zeigen.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;
using testing::random_square;

CV zgeev_values(int n, const CV& a) {
  CV w(static_cast<size_t>(n)), copy = a, work(1);
  std::vector<double> rwork(static_cast<size_t>(2 * n));
  cplx dummy;
  int info = blas::zgeev('N', 'N', n, copy.data(), n, w.data(), &dummy, 1, &dummy, 1, work.data(), -1,
                         rwork.data());
  const int lwork = std::max(1, static_cast<int>(work[0].real()));
  work.resize(static_cast<size_t>(lwork));
  info = blas::zgeev('N', 'N', n, copy.data(), n, w.data(), &dummy, 1, &dummy, 1, work.data(), lwork,
                     rwork.data());
  EXPECT_EQ(info, 0);
  return w;
}

struct CgResult {
  CV w;
  CV z;  // eigenvectors, column-major (only with vectors)
  int32_t ierr;
};

CgResult run_cg(int n, const CV& a, bool vectors, int nm = -1) {
  if (nm < 0) nm = n;
  std::vector<double> ar(static_cast<size_t>(nm * n)), ai(ar.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      ar[static_cast<size_t>(j * nm + i)] = a[static_cast<size_t>(j * n + i)].real();
      ai[static_cast<size_t>(j * nm + i)] = a[static_cast<size_t>(j * n + i)].imag();
    }
  std::vector<double> wr(static_cast<size_t>(n)), wi(wr.size()), zr(ar.size()), zi(ar.size());
  CgResult r;
  cg(nm, n, ar.data(), ai.data(), wr.data(), wi.data(), vectors ? 1 : 0, zr.data(), zi.data(), r.ierr);
  for (int j = 0; j < n; ++j) r.w.emplace_back(wr[static_cast<size_t>(j)], wi[static_cast<size_t>(j)]);
  if (vectors)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        r.z.emplace_back(zr[static_cast<size_t>(j * nm + i)], zi[static_cast<size_t>(j * nm + i)]);
  return r;
}

// Largest distance of a matching of two sets of eigenvalues (each of ours
// paired with the nearest unused one of theirs).
double match_distance(CV ours, CV theirs) {
  double worst = 0.0;
  for (const cplx& v : ours) {
    size_t best = 0;
    for (size_t k = 1; k < theirs.size(); ++k)
      if (std::abs(theirs[k] - v) < std::abs(theirs[best] - v)) best = k;
    worst = std::max(worst, std::abs(theirs[best] - v));
    theirs.erase(theirs.begin() + static_cast<long>(best));
  }
  return worst;
}

double norm1(int n, const CV& a) {
  double m = 0;
  for (int j = 0; j < n; ++j) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += std::abs(a[static_cast<size_t>(j * n + i)]);
    m = std::max(m, s);
  }
  return m;
}

// S J S^-1 for a random, well-conditioned S (unit lower triangular times
// unit upper triangular with small off-diagonal parts).
CV similar(int n, const CV& j, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  CV l(static_cast<size_t>(n * n)), r(l.size());
  for (int i = 0; i < n; ++i) {
    l[static_cast<size_t>(i * n + i)] = 1.0;
    r[static_cast<size_t>(i * n + i)] = 1.0;
    for (int k = 0; k < i; ++k) {
      l[static_cast<size_t>(k * n + i)] = cplx(u(rng), u(rng));  // L(i,k)
      r[static_cast<size_t>(i * n + k)] = cplx(u(rng), u(rng));  // R(k,i)
    }
  }
  auto mul = [n](const CV& x, const CV& y) {
    CV z(static_cast<size_t>(n * n));
    for (int c = 0; c < n; ++c)
      for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) z[static_cast<size_t>(c * n + i)] += x[static_cast<size_t>(k * n + i)] * y[static_cast<size_t>(c * n + k)];
    return z;
  };
  // Inverses of unit triangular factors by substitution.
  auto inv_lower = [n](const CV& x) {
    CV y(static_cast<size_t>(n * n));
    for (int c = 0; c < n; ++c) {
      for (int i = 0; i < n; ++i) {
        cplx s = (i == c) ? 1.0 : 0.0;
        for (int k = 0; k < i; ++k) s -= x[static_cast<size_t>(k * n + i)] * y[static_cast<size_t>(c * n + k)];
        y[static_cast<size_t>(c * n + i)] = s;
      }
    }
    return y;
  };
  auto inv_upper = [n](const CV& x) {
    CV y(static_cast<size_t>(n * n));
    for (int c = 0; c < n; ++c) {
      for (int i = n - 1; i >= 0; --i) {
        cplx s = (i == c) ? 1.0 : 0.0;
        for (int k = i + 1; k < n; ++k) s -= x[static_cast<size_t>(k * n + i)] * y[static_cast<size_t>(c * n + k)];
        y[static_cast<size_t>(c * n + i)] = s;
      }
    }
    return y;
  };
  const CV s = mul(l, r);
  const CV sinv = mul(inv_upper(r), inv_lower(l));
  return mul(mul(s, j), sinv);
}

// ---------------------------------------------------------------- eigenvalues

TEST(Zeigen, RandomMatricesAgreeWithZgeev) {
  std::mt19937 rng(2024);
  for (int n = 1; n <= 14; ++n) {
    for (int trial = 0; trial < 3; ++trial) {
      const CV a = random_square(n, rng).a;
      const CgResult r = run_cg(n, a, false);
      ASSERT_EQ(r.ierr, 0) << n;
      EXPECT_LE(match_distance(r.w, zgeev_values(n, a)), 1e-12 * norm1(n, a)) << "n = " << n;
      // The eigenvalue-only wrapper gives the same values.
      CV w(static_cast<size_t>(n));
      eigenvalue_cg(n, a.data(), w.data());
      EXPECT_EQ(w, r.w);
    }
  }
}

TEST(Zeigen, BadlyScaledMatrixIsBalanced) {
  // D A D^-1 with D spanning twelve decades: same eigenvalues as A.
  std::mt19937 rng(5);
  const int n = 8;
  const CV a = random_square(n, rng).a;
  CV b = a;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(j * n + i)] *= std::pow(10.0, 1.5 * (i - j));
  const CgResult r = run_cg(n, b, false);
  ASSERT_EQ(r.ierr, 0);
  EXPECT_LE(match_distance(r.w, zgeev_values(n, a)), 1e-11 * norm1(n, a));
}

TEST(Zeigen, DefectiveMatrices) {
  std::mt19937 rng(17);
  const cplx lambda(2.0, 1.0), mu(-1.0, 0.5);
  struct Case {
    const char* what;
    int n;
    std::vector<int> blocks;  // Jordan block sizes; the first blocks take lambda, the last mu
  } cases[] = {
      {"one Jordan block of 4", 4, {4}},
      {"Jordan blocks 3 and 2", 5, {3, 2}},
      {"Jordan block of 2 and a simple value", 3, {2, 1}},
  };
  for (const auto& c : cases) {
    CV j(static_cast<size_t>(c.n * c.n));
    CV exact;
    int at = 0;
    for (size_t b = 0; b < c.blocks.size(); ++b) {
      const cplx ev = (b + 1 == c.blocks.size() && c.blocks.size() > 1) ? mu : lambda;
      for (int k = 0; k < c.blocks[b]; ++k) {
        j[static_cast<size_t>((at + k) * c.n + at + k)] = ev;
        if (k > 0) j[static_cast<size_t>((at + k) * c.n + at + k - 1)] = 1.0;
        exact.push_back(ev);
      }
      at += c.blocks[b];
    }
    // The Jordan form itself is triangular: balancing isolates every value.
    const CgResult rj = run_cg(c.n, j, false);
    ASSERT_EQ(rj.ierr, 0);
    EXPECT_EQ(match_distance(rj.w, exact), 0.0) << c.what;

    // Hidden by a similarity: a block of size k spreads its eigenvalue by
    // about eps^(1/k); both solvers must stay within that.
    const CV a = similar(c.n, j, rng);
    const CgResult r = run_cg(c.n, a, false);
    ASSERT_EQ(r.ierr, 0) << c.what;
    const int kmax = *std::max_element(c.blocks.begin(), c.blocks.end());
    const double spread = 20.0 * std::pow(1e-16 * norm1(c.n, a), 1.0 / kmax);
    EXPECT_LE(match_distance(r.w, exact), spread) << c.what;
    EXPECT_LE(match_distance(r.w, zgeev_values(c.n, a)), 2.0 * spread) << c.what;
    // The mean of a cluster is far better determined than its members.
    cplx sum = 0.0, sum_exact = 0.0;
    for (int k = 0; k < c.n; ++k) {
      sum += r.w[static_cast<size_t>(k)];
      sum_exact += exact[static_cast<size_t>(k)];
    }
    EXPECT_LE(std::abs(sum - sum_exact), 1e-12 * c.n * norm1(c.n, a)) << c.what;
  }
}

TEST(Zeigen, CyclicPermutationsGiveRootsOfUnity) {
  // A Hessenberg matrix on which QR iterations without good shifts stall.
  for (int n = 2; n <= 7; ++n) {
    CV a(static_cast<size_t>(n * n));
    for (int i = 1; i < n; ++i) a[static_cast<size_t>((i - 1) * n + i)] = 1.0;
    a[static_cast<size_t>((n - 1) * n)] = 1.0;
    CV roots;
    for (int k = 0; k < n; ++k) roots.push_back(std::polar(1.0, 2.0 * std::numbers::pi * k / n));
    const CgResult r = run_cg(n, a, false);
    ASSERT_EQ(r.ierr, 0) << n;
    EXPECT_LE(match_distance(r.w, roots), 1e-12) << n;
  }
}

TEST(Zeigen, TriangularAndTrivialCases) {
  // Upper triangular: the diagonal exactly.
  const CV t = {cplx(1, 2), 0.0, 0.0, cplx(3, -1), cplx(-2, 0.5), 0.0, cplx(0.5, 7), 4.0, cplx(9, 9)};
  const CgResult r = run_cg(3, t, false);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(match_distance(r.w, {cplx(1, 2), cplx(-2, 0.5), cplx(9, 9)}), 0.0);

  const CgResult one = run_cg(1, {cplx(-3.5, 0.25)}, true);
  EXPECT_EQ(one.ierr, 0);
  EXPECT_EQ(one.w[0], cplx(-3.5, 0.25));

  // n > nm: refused through ierr, the eigenvalues untouched.
  std::vector<double> ar(4), ai(4), wr = {7, 7, 7}, wi = {7, 7, 7}, zr(9), zi(9);
  int32_t ierr = 0;
  cg(2, 3, ar.data(), ai.data(), wr.data(), wi.data(), 0, zr.data(), zi.data(), ierr);
  EXPECT_EQ(ierr, 30);
  EXPECT_EQ(wr, (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(wi, (std::vector<double>{7, 7, 7}));

  // A leading dimension larger than n.
  std::mt19937 rng(8);
  const CV a = random_square(5, rng).a;
  const CgResult wide = run_cg(5, a, true, 9);
  EXPECT_EQ(wide.ierr, 0);
  EXPECT_LE(match_distance(wide.w, zgeev_values(5, a)), 1e-12 * norm1(5, a));
}

TEST(Zeigen, NonFiniteInputEndsWithAnError) {
  // No hang: the iteration limit is reached and reported.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CV a = {1.0, cplx(nan, 0), 2.0, 3.0, 1.0, 0.5, 4.0, 2.0, 1.0};
  const CgResult r = run_cg(3, a, false);
  EXPECT_NE(r.ierr, 0);
  const CgResult rv = run_cg(3, a, true);
  EXPECT_NE(rv.ierr, 0);
}

// ---------------------------------------------------------------- eigenvectors

void expect_eigenpairs(int n, const CV& a, const CgResult& r, double tol, const char* what) {
  const double an = norm1(n, a);
  for (int j = 0; j < n; ++j) {
    double res = 0, zn = 0;
    for (int i = 0; i < n; ++i) {
      cplx s = -r.w[static_cast<size_t>(j)] * r.z[static_cast<size_t>(j * n + i)];
      for (int k = 0; k < n; ++k) s += a[static_cast<size_t>(k * n + i)] * r.z[static_cast<size_t>(j * n + k)];
      res = std::max(res, std::abs(s));
      zn = std::max(zn, std::abs(r.z[static_cast<size_t>(j * n + i)]));
    }
    EXPECT_TRUE(std::isfinite(zn)) << what << " vector " << j;
    EXPECT_GT(zn, 0.0) << what << " vector " << j;
    EXPECT_LE(res, tol * an * zn) << what << " vector " << j;
  }
}

TEST(Zeigen, EigenvectorsSatisfyTheEigenEquation) {
  std::mt19937 rng(99);
  for (int n : {2, 3, 6, 10}) {
    const CV a = random_square(n, rng).a;
    const CgResult r = run_cg(n, a, true);
    ASSERT_EQ(r.ierr, 0);
    EXPECT_LE(match_distance(r.w, zgeev_values(n, a)), 1e-12 * norm1(n, a));
    expect_eigenpairs(n, a, r, 1e-12, "random");
  }
  // Badly scaled: the balancing is undone on the vectors.
  const int n = 6;
  CV b = random_square(n, rng).a;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(j * n + i)] *= std::pow(10.0, i - j);
  expect_eigenpairs(n, b, run_cg(n, b, true), 1e-12, "scaled");
  // Isolated rows and columns (a triangular block inside).
  CV c = random_square(n, rng).a;
  for (int i = 1; i < n; ++i) c[static_cast<size_t>(i)] = 0.0;          // column 1 below the diagonal
  for (int j = 0; j < n - 1; ++j) c[static_cast<size_t>(j * n + n - 1)] = 0.0;  // last row left of it
  expect_eigenpairs(n, c, run_cg(n, c, true), 1e-12, "isolated");
}

TEST(Zeigen, IsolatedFirstRootKeepsItsUnitVector) {
  // A zero first column is pushed left by the balancing, so root 1 lies
  // outside low..igh; its vector is e1 whatever the root, also for a zero
  // root (a vector scaled by the root would vanish there).
  std::mt19937 rng(7);
  for (const cplx r1 : {cplx(0.0, 0.0), cplx(2.5, -1.0)}) {
    const int n = 5;
    CV a = random_square(n, rng).a;
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)] = 0.0;
    a[0] = r1;
    const CgResult r = run_cg(n, a, true);
    ASSERT_EQ(r.ierr, 0);
    EXPECT_EQ(r.w[0], r1);
    EXPECT_EQ(r.z[0], cplx(1.0, 0.0));
    for (int i = 1; i < n; ++i) EXPECT_EQ(r.z[static_cast<size_t>(i)], cplx(0.0, 0.0)) << i;
    expect_eigenpairs(n, a, r, 1e-12, "isolated first root");
  }
  // The same with the last row isolated: its root's vector keeps the last
  // element of the triangle.
  const int n = 4;
  CV b = random_square(n, rng).a;
  for (int j = 0; j < n - 1; ++j) b[static_cast<size_t>(j * n + n - 1)] = 0.0;
  b[static_cast<size_t>(n * n - 1)] = 0.0;
  expect_eigenpairs(n, b, run_cg(n, b, true), 1e-12, "isolated last row, zero root");
}

TEST(Zeigen, RepeatedEigenvaluesKeepVectorsFinite) {
  // Equal eigenvalues: the back substitution divides by a tiny stand-in.
  const CV d = {2.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, cplx(-1, 1)};
  const CgResult r = run_cg(3, d, true);
  ASSERT_EQ(r.ierr, 0);
  expect_eigenpairs(3, d, r, 1e-14, "diagonal");
  std::mt19937 rng(4);
  const CV a = similar(3, d, rng);
  const CgResult ra = run_cg(3, a, true);
  ASSERT_EQ(ra.ierr, 0);
  expect_eigenpairs(3, a, ra, 1e-10, "similar to diagonal");
}

// ---------------------------------------------------------------- scalar helpers

TEST(Zeigen, ScalarHelpers) {
  EXPECT_DOUBLE_EQ(pythag(3, 4), 5.0);
  EXPECT_EQ(pythag(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(pythag(-5, 0), 5.0);
  EXPECT_NEAR(pythag(1e300, 1e300), std::sqrt(2.0) * 1e300, 1e285);
  EXPECT_NEAR(pythag(3e-300, 4e-300), 5e-300, 1e-314);
  EXPECT_TRUE(std::isnan(pythag(std::nan(""), 1.0)));
  EXPECT_EQ(pythag(std::numeric_limits<double>::infinity(), 1.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(pythag(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());

  double yr, yi;
  csroot(-4, 0, yr, yi);
  EXPECT_EQ(yr, 0.0);
  EXPECT_EQ(yi, 2.0);
  double cr, ci;
  cdiv(1, 0, 0, 2, cr, ci);
  EXPECT_EQ(cr, 0.0);
  EXPECT_EQ(ci, -0.5);

  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int k = 0; k < 200; ++k) {
    const cplx x(u(rng), u(rng)), y(u(rng), u(rng));
    csroot(x.real(), x.imag(), yr, yi);
    const cplx s = std::sqrt(x);  // principal branch
    EXPECT_NEAR(yr, s.real(), 1e-14 * std::abs(s));
    EXPECT_NEAR(yi, s.imag(), 1e-14 * std::abs(s));
    cdiv(x.real(), x.imag(), y.real(), y.imag(), cr, ci);
    const cplx q = x / y;
    EXPECT_NEAR(cr, q.real(), 1e-14 * std::abs(q));
    EXPECT_NEAR(ci, q.imag(), 1e-14 * std::abs(q));
  }
  // The branch cut: the imaginary part takes the sign of xi.
  csroot(-4, -0.0, yr, yi);
  EXPECT_EQ(yr, 0.0);
  EXPECT_EQ(yi, 2.0);
  csroot(-4, -1e-300, yr, yi);
  EXPECT_EQ(yi, -2.0);
}

}  // namespace
}  // namespace tirk
