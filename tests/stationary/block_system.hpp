// A small stationary problem with the shape of the hierarchy, for the tests
// of the stationary solvers: K blocks of nrho x nrho complex matrices on a
// tree (block 1 the root, every other block hung on a parent), the
// generator
//
//   z_1 = -i[H, x_1] + sum over the children j of 1 of (K_j + h K_j^H),
//         K_j = -i[a_j, x_j]
//   z_i = -i[H, x_i] + g_i x_i + c_i a_i^T x_p + d_i x_p a_i^T + e_i a_i^T x_p^H
//         + sum over the children j of i of (-i a_j x_j + i x_j a_j)
//
// (p the parent of i, g_i a damping with negative real part) and the trace
// row at element (1, 1) of block 1, where A*x carries Tr x_1.  The generator
// of block 1 is trace-free for every x, as the hierarchy's is, so the
// equations of its diagonal are dependent and the trace row makes the
// problem regular.  It is linear over the reals only (the conjugate
// terms).  The factor h != 1 couples the anti-Hermitian part of x_1 to the
// other blocks: with h = 1 the equations of that part would be [H, x_1] = 0
// alone and leave its part that commutes with H to the start.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/array.hpp"
#include "base/blas_lapack.hpp"
#include "stationary/tfqmr_solver.hpp"

namespace tirk::testing {

using CV = std::vector<cplx>;
using DV = std::vector<double>;

struct BlockSystem {
  int m = 0, K = 0;
  std::vector<int> parent;  // 0-based, parent[0] = -1
  CV H;                     // m x m Hermitian
  std::vector<DV> a;        // the operator of each block (block 0 unused)
  CV g, c, d, e;            // per block (block 0 unused)
  cplx h{0.8, 0.3};

  // coupling: size of the operators; damping: the least |Re g|.
  BlockSystem(int m_, int K_, unsigned seed, double coupling = 0.6, double damping = 1.0)
      : m(m_), K(K_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    H.assign(static_cast<size_t>(m) * m, cplx(0.0, 0.0));
    for (int j = 0; j < m; ++j)
      for (int i = 0; i <= j; ++i) {
        const cplx v = i == j ? cplx(u(rng), 0.0) : cplx(u(rng), u(rng)) * 0.5;
        H[i + static_cast<size_t>(j) * m] = v;
        H[j + static_cast<size_t>(i) * m] = std::conj(v);
      }
    parent.assign(static_cast<size_t>(K), -1);
    a.assign(static_cast<size_t>(K), DV(static_cast<size_t>(m) * m, 0.0));
    g.assign(static_cast<size_t>(K), cplx(0.0, 0.0));
    c = d = e = g;
    for (int i = 1; i < K; ++i) {
      parent[static_cast<size_t>(i)] = (i - 1) / 2;  // a binary tree
      for (auto& v : a[static_cast<size_t>(i)]) v = coupling * u(rng);
      g[static_cast<size_t>(i)] = cplx(-damping * (1.0 + 0.5 * (u(rng) + 1.0)), u(rng));
      c[static_cast<size_t>(i)] = cplx(u(rng), u(rng)) * 0.5;
      d[static_cast<size_t>(i)] = cplx(u(rng), u(rng)) * 0.5;
      e[static_cast<size_t>(i)] = cplx(u(rng), u(rng)) * 0.3;
    }
  }

  int64_t nn() const { return static_cast<int64_t>(m) * m; }
  int64_t ncplx() const { return nn() * K; }
  int64_t nreal() const { return 2 * ncplx(); }

  // P*X or X*P with P real (the operator of block j, transposed on request).
  void opmul(int j, bool transposed, bool left, const cplx* X, cplx f, cplx* Z) const {
    const DV& P = a[static_cast<size_t>(j)];
    auto p = [&](int r, int q) { return transposed ? P[q + static_cast<size_t>(r) * m] : P[r + static_cast<size_t>(q) * m]; };
    for (int q = 0; q < m; ++q)
      for (int r = 0; r < m; ++r) {
        cplx sum(0.0, 0.0);
        for (int k = 0; k < m; ++k)
          sum += left ? p(r, k) * X[k + static_cast<size_t>(q) * m] : X[r + static_cast<size_t>(k) * m] * p(k, q);
        Z[r + static_cast<size_t>(q) * m] += f * sum;
      }
  }

  // The couplings of block i to other blocks, evaluated on x, into o.
  void couplings(int i, const cplx* x, cplx* o) const {
    std::fill(o, o + nn(), cplx(0.0, 0.0));
    const cplx I(0.0, 1.0);
    if (i == 0) {
      CV k(static_cast<size_t>(nn()));
      for (int j = 1; j < K; ++j) {
        if (parent[static_cast<size_t>(j)] != 0) continue;
        std::fill(k.begin(), k.end(), cplx(0.0, 0.0));
        opmul(j, false, true, x + j * nn(), -I, k.data());
        opmul(j, false, false, x + j * nn(), I, k.data());
        for (int q = 0; q < m; ++q)
          for (int r = 0; r < m; ++r)
            o[r + static_cast<size_t>(q) * m] += k[r + static_cast<size_t>(q) * m] + h * std::conj(k[q + static_cast<size_t>(r) * m]);
      }
      return;
    }
    const int p = parent[static_cast<size_t>(i)];
    const cplx* xp = x + p * nn();
    opmul(i, true, true, xp, c[static_cast<size_t>(i)], o);
    opmul(i, true, false, xp, d[static_cast<size_t>(i)], o);
    CV xh(static_cast<size_t>(nn()));
    for (int q = 0; q < m; ++q)
      for (int r = 0; r < m; ++r) xh[r + static_cast<size_t>(q) * m] = std::conj(xp[q + static_cast<size_t>(r) * m]);
    opmul(i, true, true, xh.data(), e[static_cast<size_t>(i)], o);
    for (int j = 1; j < K; ++j) {
      if (parent[static_cast<size_t>(j)] != i) continue;
      opmul(j, false, true, x + j * nn(), -I, o);
      opmul(j, false, false, x + j * nn(), I, o);
    }
  }

  // z := A x (complex stores), the trace row included.
  void product(const cplx* x, cplx* z) const {
    const cplx I(0.0, 1.0);
    for (int i = 0; i < K; ++i) {
      cplx* zi = z + i * nn();
      const cplx* xi = x + i * nn();
      couplings(i, x, zi);
      for (int q = 0; q < m; ++q)
        for (int r = 0; r < m; ++r) {
          cplx comm(0.0, 0.0);
          for (int k = 0; k < m; ++k)
            comm += H[r + static_cast<size_t>(k) * m] * xi[k + static_cast<size_t>(q) * m] -
                    xi[r + static_cast<size_t>(k) * m] * H[k + static_cast<size_t>(q) * m];
          zi[r + static_cast<size_t>(q) * m] += -I * comm + g[static_cast<size_t>(i)] * xi[r + static_cast<size_t>(q) * m];
        }
    }
    cplx tr(0.0, 0.0);
    for (int k = 0; k < m; ++k) tr += x[k + static_cast<size_t>(k) * m];
    z[0] = tr;
  }

  void real_product(const double* x, double* y) const {
    product(reinterpret_cast<const cplx*>(x), reinterpret_cast<cplx*>(y));
  }

  // The real matrix of A (nreal x nreal, column-major).
  DV dense() const {
    const int64_t n = nreal();
    DV M(static_cast<size_t>(n * n)), x(static_cast<size_t>(n), 0.0);
    for (int64_t j = 0; j < n; ++j) {
      x[static_cast<size_t>(j)] = 1.0;
      real_product(x.data(), M.data() + j * n);
      x[static_cast<size_t>(j)] = 0.0;
    }
    return M;
  }

  // The right-hand side e: 1 at the trace row.
  DV rhs() const {
    DV b(static_cast<size_t>(nreal()), 0.0);
    b[dense_trace_row - 1] = 1.0;
    return b;
  }

  // x with A x = b by LU (the real matrix as a complex one).
  DV direct(const DV& b) const { return solve_dense(dense(), b); }

  static DV solve_dense(const DV& M, const DV& b) {
    const int n = static_cast<int>(b.size());
    CV A(M.begin(), M.end());
    std::vector<int> ipiv(static_cast<size_t>(n));
    if (blas::zgetrf(n, n, A.data(), n, ipiv.data()) != 0) throw std::runtime_error("singular test system");
    CV work(static_cast<size_t>(n) * 4);
    blas::zgetri(n, A.data(), n, ipiv.data(), work.data(), static_cast<int>(work.size()));
    DV x(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] += A[i + static_cast<size_t>(j) * n].real() * b[static_cast<size_t>(j)];
    return x;
  }
};

inline double max_abs_diff(const DV& x, const double* y) {
  double d = 0.0;
  for (size_t k = 0; k < x.size(); ++k) d = std::max(d, std::fabs(x[k] - y[k]));
  return d;
}

}  // namespace tirk::testing
