// The per-ADO kernels of the stationary product against plain dense matrix
// products, for the orders the product specialises and for large ones; and
// against the plain complex formulas they stand for, bit for bit (how a
// kernel is vectorised may not change a result).
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "stationary/ado_kernels.hpp"

namespace tirk {
namespace {

using M = std::vector<cplx>;

M matmul(const M& a, const M& b, int n) {
  M c(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) c[static_cast<size_t>(i + j * n)] += a[static_cast<size_t>(i + k * n)] * b[static_cast<size_t>(k + j * n)];
  return c;
}
M adjoint(const M& a, int n) {
  M c(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) c[static_cast<size_t>(j + i * n)] = std::conj(a[static_cast<size_t>(i + j * n)]);
  return c;
}
double maxdiff(const M& a, const M& b) {
  double d = 0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

// A fermion-like operator: n/2 entries of +-1, at most one per row and
// column (a partial signed permutation).
struct Op {
  std::vector<int32_t> row, col, sgn;
  M dense;
  Op(int n, std::mt19937& rng) : dense(static_cast<size_t>(n * n)) {
    std::vector<int32_t> r(static_cast<size_t>(n)), c(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) r[static_cast<size_t>(k)] = c[static_cast<size_t>(k)] = k + 1;
    std::shuffle(r.begin(), r.end(), rng);
    std::shuffle(c.begin(), c.end(), rng);
    for (int k = 0; k < n / 2; ++k) {
      row.push_back(r[static_cast<size_t>(k)]);
      col.push_back(c[static_cast<size_t>(k)]);
      sgn.push_back(static_cast<int32_t>(rng() % 2));
      dense[static_cast<size_t>(row.back() - 1 + (col.back() - 1) * n)] = sgn.back() ? -1.0 : 1.0;
    }
  }
  adok::SignTable table() const { return {row.data(), col.data(), sgn.data(), static_cast<int32_t>(row.size())}; }
};

M random_matrix(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  M a(static_cast<size_t>(n * n));
  for (auto& z : a) z = cplx(u(rng), u(rng));
  return a;
}

TEST(AdoKernels, OperatorProductsMatchDenseProducts) {
  std::mt19937 rng(5);
  for (int n : {2, 4, 8, 16, 64}) {
    const Op a(n, rng);
    const M x = random_matrix(n, rng), c0 = random_matrix(n, rng);
    const cplx alpha(0.3, -1.2);
    for (bool tc : {false, true})
      for (bool cx : {false, true}) {
        const M oa = tc ? adjoint(a.dense, n) : a.dense;  // a is real: a^T = a^H
        const M ox = cx ? adjoint(x, n) : x;
        M l = c0, r = c0;
        adok::left(a.table(), tc, alpha, x.data(), cx, l.data(), n);
        adok::right(a.table(), tc, alpha, x.data(), cx, r.data(), n);
        M lref = matmul(oa, ox, n), rref = matmul(ox, oa, n);
        for (size_t k = 0; k < lref.size(); ++k) {
          lref[k] = c0[k] + alpha * lref[k];
          rref[k] = c0[k] + alpha * rref[k];
        }
        EXPECT_LT(maxdiff(l, lref), 1e-13) << n << " " << tc << cx;
        EXPECT_LT(maxdiff(r, rref), 1e-13) << n << " " << tc << cx;
      }
  }
}

TEST(AdoKernels, CommutatorDenseAndFromNonzeroElements) {
  std::mt19937 rng(9);
  for (int n : {2, 3, 4, 8, 16, 32}) {
    M h = random_matrix(n, rng);
    // Hermitian with a few zero elements, so that both forms apply.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        cplx v = (i + 2 * j) % 3 == 0 ? cplx(0.0) : h[static_cast<size_t>(i + j * n)];
        if (i == j) v = cplx(v.real(), 0.0);
        h[static_cast<size_t>(i + j * n)] = v;
        h[static_cast<size_t>(j + i * n)] = std::conj(v);
      }
    const M x = random_matrix(n, rng);
    const cplx g(-0.7, 0.4);
    M ref = matmul(h, x, n);
    const M xh = matmul(x, h, n);
    for (size_t k = 0; k < ref.size(); ++k) ref[k] = cplx(0.0, -1.0) * (ref[k] - xh[k]) + g * x[k];
    M y(x.size());
    adok::liouville(h.data(), g, x.data(), y.data(), n);
    EXPECT_LT(maxdiff(y, ref), 1e-12) << n;
    std::vector<int32_t> rows, cols;
    M vals;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        if (h[static_cast<size_t>(i + j * n)] != cplx(0.0)) {
          rows.push_back(i);
          cols.push_back(j);
          vals.push_back(h[static_cast<size_t>(i + j * n)]);
        }
    M ys(x.size());
    adok::liouville_sparse({rows.data(), cols.data(), vals.data(), static_cast<int32_t>(vals.size())}, g,
                           x.data(), ys.data(), n);
    EXPECT_LT(maxdiff(ys, ref), 1e-12) << n;
  }
}

// c*y written out: (cr u - ci v, cr v + ci u).
cplx plain_mul(cplx c, cplx y) {
  return {c.real() * y.real() - c.imag() * y.imag(), c.real() * y.imag() + c.imag() * y.real()};
}
bool same_bits(const M& a, const M& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

// Every entry point on the orders compiled in (2, 4, 16) and run-time ones,
// with some exact zeros of either sign in the data.
TEST(AdoKernels, EqualThePlainComplexFormulasBitForBit) {
  std::mt19937 rng(17);
  for (int n : {2, 4, 16, 3, 8, 40}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const size_t nn = static_cast<size_t>(n) * n;
    const auto at = [n](const M& m, int i, int j) { return m[static_cast<size_t>(i + j * n)]; };
    const Op a(n, rng);
    M x = random_matrix(n, rng);
    x[0] = cplx(0.0, -0.0);
    x[nn - 1] = cplx(-0.0, 0.0);
    const M c0 = random_matrix(n, rng);
    const M xh = adjoint(x, n);  // conj(x(q, p)) formed as a matrix
    const cplx aL(0.3, -1.2), aR(-0.7, 0.45);

    // Operator products: for each entry of op(a) in table order, with
    // f = +-alpha, row r of C += f * row q of y (left) or column q of C +=
    // f * column r of y (right), op(a)(r, q) the entry.
    for (const bool tc : {false, true})
      for (const bool cx : {false, true}) {
        SCOPED_TRACE(testing::Message() << "transpose " << tc << " conjugate partner " << cx);
        const M& y = cx ? xh : x;
        M lref = c0, rref = c0;
        for (size_t k = 0; k < a.row.size(); ++k) {
          const int r = (tc ? a.col[k] : a.row[k]) - 1, q = (tc ? a.row[k] : a.col[k]) - 1;
          const cplx fl = a.sgn[k] ? -aL : aL, fr = a.sgn[k] ? -aR : aR;
          for (int j = 0; j < n; ++j) lref[static_cast<size_t>(r + j * n)] += plain_mul(fl, at(y, q, j));
          for (int i = 0; i < n; ++i) rref[static_cast<size_t>(i + q * n)] += plain_mul(fr, at(y, i, r));
        }
        M lrref = lref;
        for (size_t k = 0; k < a.row.size(); ++k) {
          const int r = (tc ? a.col[k] : a.row[k]) - 1, q = (tc ? a.row[k] : a.col[k]) - 1;
          const cplx fr = a.sgn[k] ? -aR : aR;
          for (int i = 0; i < n; ++i) lrref[static_cast<size_t>(i + q * n)] += plain_mul(fr, at(y, i, r));
        }
        M l = c0, r = c0, lr = c0;
        adok::left(a.table(), tc, aL, x.data(), cx, l.data(), n);
        adok::right(a.table(), tc, aR, x.data(), cx, r.data(), n);
        adok::left_right(a.table(), tc, aL, aR, x.data(), cx, lr.data(), n);
        EXPECT_TRUE(same_bits(l, lref)) << "left";
        EXPECT_TRUE(same_bits(r, rref)) << "right";
        EXPECT_TRUE(same_bits(lr, lrref)) << "left_right";
      }

    // The commutator -i(H X - X H) + g X.
    M h = random_matrix(n, rng);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        cplx v = (i + j) % 3 == 1 ? cplx(0.0) : h[static_cast<size_t>(i + j * n)];
        if (i == j) v = cplx(v.real(), 0.0);
        h[static_cast<size_t>(i + j * n)] = v;
        h[static_cast<size_t>(j + i * n)] = std::conj(v);
      }
    const cplx g(-0.7, 0.4);
    // Dense: per element, terms summed over k ascending in real arithmetic.
    M dref(nn);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        double ar = 0.0, ai = 0.0;
        for (int k = 0; k < n; ++k) {
          const cplx h1 = at(h, i, k), x1 = at(x, k, j), x2 = at(x, i, k), h2 = at(h, k, j);
          ar += h1.real() * x1.real() - h1.imag() * x1.imag() - x2.real() * h2.real() + x2.imag() * h2.imag();
          ai += h1.real() * x1.imag() + h1.imag() * x1.real() - x2.real() * h2.imag() - x2.imag() * h2.real();
        }
        dref[static_cast<size_t>(i + j * n)] = cplx(ai, -ar) + plain_mul(g, at(x, i, j));
      }
    M yd(nn);
    adok::liouville(h.data(), g, x.data(), yd.data(), n);
    if (n <= 8) {
      EXPECT_TRUE(same_bits(yd, dref)) << "liouville";
    } else {
      // larger orders leave the products to BLAS, in an order of its own
      double scale = 0.0;
      for (const cplx& v : dref) scale = std::max(scale, std::abs(v));
      EXPECT_LT(maxdiff(yd, dref), 1e-14 * n * scale) << "liouville";
    }
    // From the nonzero elements, in column order: Y = g X, then per element
    // h(r, c): row r of Y += -i h X(c, :), column c of Y -= -i h X(:, r).
    std::vector<int32_t> rows, cols;
    M vals;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        if (at(h, i, j) != cplx(0.0)) {
          rows.push_back(i);
          cols.push_back(j);
          vals.push_back(at(h, i, j));
        }
    M sref(nn);
    for (size_t k = 0; k < nn; ++k) sref[k] = plain_mul(g, x[k]);
    for (size_t e = 0; e < vals.size(); ++e) {
      const cplx mih(vals[e].imag(), -vals[e].real());
      for (int j = 0; j < n; ++j) sref[static_cast<size_t>(rows[e] + j * n)] += plain_mul(mih, at(x, cols[e], j));
      for (int i = 0; i < n; ++i) sref[static_cast<size_t>(i + cols[e] * n)] -= plain_mul(mih, at(x, i, rows[e]));
    }
    M ys(nn);
    adok::liouville_sparse({rows.data(), cols.data(), vals.data(), static_cast<int32_t>(vals.size())}, g,
                           x.data(), ys.data(), n);
    EXPECT_TRUE(same_bits(ys, sref)) << "liouville_sparse";
  }
}

}  // namespace
}  // namespace tirk
