// Small dense kernels of the hierarchy products, applied to one ADO at a
// time inside the products' threads: the fermionic annihilation operator as
// its +-1 coordinate table (nrho/2 entries), fused with the scale factor and
// the optional conjugate transpose of the partner ADO, and the commutator
// with the Hermitian stationary Hamiltonian.  Nothing here allocates.
//
// Matrices are n x n, column-major, leading dimension n, 0-based pointers.
#pragma once

#include <complex>
#include <cstdint>

#include "base/array.hpp"
#include "base/blas_lapack.hpp"

namespace tirk::adok {

// Complex products written out: the library's operator* guards against
// infinities with a slow path that the hot loops do not need.
inline cplx mul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// a * conj(b)
inline cplx mulc(cplx a, cplx b) {
  return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

// The annihilation operator a(o, s): entry k sits at (row[k], col[k]),
// 1-based, with the value -1 where sgn[k] != 0 and +1 otherwise.
struct SignTable {
  const int32_t* row;
  const int32_t* col;
  const int32_t* sgn;
  int32_t nnz;
};

// C += alpha * op(a) * op(X).  transa 'n': a, 'c': a^T (= a^H).
// conjx: op(X) = X^H, else X.  N > 0: the order n known at compile time.
template <int N>
inline void left_n(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                   cplx* c, int32_t nrun) {
  const int64_t n = N > 0 ? N : nrun;
  if (N == 0 && n > 16 && !conjx) {
    // Large matrices: column by column, so that every pass stays inside
    // one column of C and of X instead of striding across all of them.
    const int32_t* dr = transa_c ? a.col : a.row;
    const int32_t* sr = transa_c ? a.row : a.col;
    const cplx am = -alpha;
    for (int64_t j = 0; j < n; ++j) {
      cplx* cj = c + j * n - 1;
      const cplx* xj = x + j * n - 1;
      for (int32_t k = 0; k < a.nnz; ++k) cj[dr[k]] += mul(a.sgn[k] != 0 ? am : alpha, xj[sr[k]]);
    }
    return;
  }
  for (int32_t k = 0; k < a.nnz; ++k) {
    // a(r, q): with transa 'c' the roles swap, (a^T)(q, r).
    const int64_t dst = (transa_c ? a.col[k] : a.row[k]) - 1;
    const int64_t src = (transa_c ? a.row[k] : a.col[k]) - 1;
    const cplx f = a.sgn[k] != 0 ? -alpha : alpha;
    cplx* cd = c + dst;
    if (!conjx) {
      // row dst of C += f * row src of X
      const cplx* xs = x + src;
      for (int64_t j = 0; j < n; ++j) cd[j * n] += mul(f, xs[j * n]);
    } else {
      // row dst of C += f * conj(column src of X)
      const cplx* xs = x + src * n;
      for (int64_t j = 0; j < n; ++j) cd[j * n] += mulc(f, xs[j]);
    }
  }
}

// C += alpha * op(X) * op(a).
template <int N>
inline void right_n(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                    cplx* c, int32_t nrun) {
  const int64_t n = N > 0 ? N : nrun;
  for (int32_t k = 0; k < a.nnz; ++k) {
    // (X a)(:, col) += X(:, row) a(row, col); with a^T: (X a^T)(:, row) += X(:, col) a(row, col).
    const int64_t dst = (transa_c ? a.row[k] : a.col[k]) - 1;
    const int64_t src = (transa_c ? a.col[k] : a.row[k]) - 1;
    const cplx f = a.sgn[k] != 0 ? -alpha : alpha;
    cplx* cd = c + dst * n;
    if (!conjx) {
      const cplx* xs = x + src * n;
      for (int64_t i = 0; i < n; ++i) cd[i] += mul(f, xs[i]);
    } else {
      // column src of X^H = conj(row src of X)
      const cplx* xs = x + src;
      for (int64_t i = 0; i < n; ++i) cd[i] += mulc(f, xs[i * n]);
    }
  }
}

inline void left(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                 cplx* c, int32_t n) {
  switch (n) {
    case 2:
      return left_n<2>(a, transa_c, alpha, x, conjx, c, n);
    case 4:
      return left_n<4>(a, transa_c, alpha, x, conjx, c, n);
    case 16:
      return left_n<16>(a, transa_c, alpha, x, conjx, c, n);
    default:
      return left_n<0>(a, transa_c, alpha, x, conjx, c, n);
  }
}

inline void right(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                  cplx* c, int32_t n) {
  switch (n) {
    case 2:
      return right_n<2>(a, transa_c, alpha, x, conjx, c, n);
    case 4:
      return right_n<4>(a, transa_c, alpha, x, conjx, c, n);
    case 16:
      return right_n<16>(a, transa_c, alpha, x, conjx, c, n);
    default:
      return right_n<0>(a, transa_c, alpha, x, conjx, c, n);
  }
}

// Y := -i (H X - X H) + g X for a compile-time order N.
template <int N>
inline void liouville_n(const cplx* hf, cplx g, const cplx* x, cplx* y) {
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      double ar = 0.0, ai = 0.0;
      for (int k = 0; k < N; ++k) {
        const cplx h1 = hf[i + k * N], x1 = x[k + j * N];
        const cplx x2 = x[i + k * N], h2 = hf[k + j * N];
        ar += h1.real() * x1.real() - h1.imag() * x1.imag() - x2.real() * h2.real() + x2.imag() * h2.imag();
        ai += h1.real() * x1.imag() + h1.imag() * x1.real() - x2.real() * h2.imag() - x2.imag() * h2.real();
      }
      y[i + j * N] = cplx(ai, -ar) + mul(g, x[i + j * N]);
    }
}

// Y := -i (H X - X H) + g X, H Hermitian given in full (hf); BLAS reads its
// upper triangle.
inline void liouville(const cplx* hf, cplx g, const cplx* x, cplx* y, int32_t n) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  switch (n) {
    case 2:
      return liouville_n<2>(hf, g, x, y);
    case 4:
      return liouville_n<4>(hf, g, x, y);
    case 8:
      return liouville_n<8>(hf, g, x, y);
    default:
      break;
  }
  if (n < 8) {
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        cplx acc(0.0, 0.0);
        for (int32_t k = 0; k < n; ++k)
          acc += mul(hf[i + static_cast<int64_t>(k) * n], x[k + static_cast<int64_t>(j) * n]) -
                 mul(x[i + static_cast<int64_t>(k) * n], hf[k + static_cast<int64_t>(j) * n]);
        y[i + static_cast<int64_t>(j) * n] = cplx(acc.imag(), -acc.real()) + mul(g, x[i + static_cast<int64_t>(j) * n]);
      }
    return;
  }
  blas::zhemm('L', 'U', n, n, cplx(1.0), hf, n, x, n, cplx(0.0), y, n);
  blas::zhemm('R', 'U', n, n, cplx(-1.0), hf, n, x, n, cplx(1.0), y, n);
  for (int64_t k = 0; k < nn; ++k) y[k] = cplx(y[k].imag(), -y[k].real()) + mul(g, x[k]);
}

// The stationary Hamiltonian as its nonzero elements (all of them, both
// triangles), for the commutator of models whose Hamiltonian is sparse in
// the occupation basis.
struct SparseH {
  const int32_t* row;  // 0-based
  const int32_t* col;
  const cplx* val;
  int32_t nnz;
};

// Y := -i (H X - X H) + g X with H given by its nonzero elements.
inline void liouville_sparse(const SparseH& h, cplx g, const cplx* x, cplx* y, int32_t nrun) {
  const int64_t n = nrun, nn = n * n;
  for (int64_t k = 0; k < nn; ++k) y[k] = mul(g, x[k]);
  for (int32_t e = 0; e < h.nnz; ++e) {
    const int64_t r = h.row[e], c = h.col[e];
    const cplx mih(h.val[e].imag(), -h.val[e].real());  // -i h
    // (H X)(r, :) gains h X(c, :); (X H)(:, c) gains h X(:, r).
    for (int64_t j = 0; j < n; ++j) y[r + j * n] += mul(mih, x[c + j * n]);
    cplx* yc = y + c * n;
    const cplx* xr = x + r * n;
    for (int64_t i = 0; i < n; ++i) yc[i] -= mul(mih, xr[i]);
  }
}

inline void zero(cplx* a, int64_t nn) {
  for (int64_t k = 0; k < nn; ++k) a[k] = cplx(0.0, 0.0);
}

// a += f*x and b += r*x in one pass over x.
inline void axpy2(double f, double r, const cplx* x, cplx* a, cplx* b, int64_t nn) {
  for (int64_t k = 0; k < nn; ++k) {
    a[k] += f * x[k];
    b[k] += r * x[k];
  }
}

}  // namespace tirk::adok
