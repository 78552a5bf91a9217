// The per-ADO kernels of the stationary product against plain dense matrix
// products, for the orders the product specialises and for large ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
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

}  // namespace
}  // namespace tirk
