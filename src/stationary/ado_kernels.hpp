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

// The annihilation operator a(o, s): entry k sits at (row[k], col[k]),
// 1-based, with the value -1 where sgn[k] != 0 and +1 otherwise.
struct SignTable {
  const int32_t* row;
  const int32_t* col;
  const int32_t* sgn;
  int32_t nnz;
};

// C += alpha * op(a) * op(X).  transa 'n': a, 'c': a^T (= a^H).
// conjx: op(X) = X^H, else X.
inline void left(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                 cplx* c, int32_t n) {
  for (int32_t k = 0; k < a.nnz; ++k) {
    // a(r, q): with transa 'c' the roles swap, (a^T)(q, r).
    const int32_t dst = (transa_c ? a.col[k] : a.row[k]) - 1;
    const int32_t src = (transa_c ? a.row[k] : a.col[k]) - 1;
    const cplx f = a.sgn[k] != 0 ? -alpha : alpha;
    if (!conjx) {
      // row dst of C += f * row src of X
      const cplx* xs = x + src;
      cplx* cd = c + dst;
      for (int32_t j = 0; j < n; ++j) cd[static_cast<int64_t>(j) * n] += f * xs[static_cast<int64_t>(j) * n];
    } else {
      // row dst of C += f * conj(column src of X)
      const cplx* xs = x + static_cast<int64_t>(src) * n;
      cplx* cd = c + dst;
      for (int32_t j = 0; j < n; ++j) cd[static_cast<int64_t>(j) * n] += f * std::conj(xs[j]);
    }
  }
}

// C += alpha * op(X) * op(a).
inline void right(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                  cplx* c, int32_t n) {
  for (int32_t k = 0; k < a.nnz; ++k) {
    // (X a)(:, col) += X(:, row) a(row, col); with a^T: (X a^T)(:, row) += X(:, col) a(row, col).
    const int32_t dst = (transa_c ? a.row[k] : a.col[k]) - 1;
    const int32_t src = (transa_c ? a.col[k] : a.row[k]) - 1;
    const cplx f = a.sgn[k] != 0 ? -alpha : alpha;
    cplx* cd = c + static_cast<int64_t>(dst) * n;
    if (!conjx) {
      const cplx* xs = x + static_cast<int64_t>(src) * n;
      for (int32_t i = 0; i < n; ++i) cd[i] += f * xs[i];
    } else {
      // column src of X^H = conj(row src of X)
      const cplx* xs = x + src;
      for (int32_t i = 0; i < n; ++i) cd[i] += f * std::conj(xs[static_cast<int64_t>(i) * n]);
    }
  }
}

// Y := -i (H X - X H) + g X, H Hermitian given in full (hf) and as the
// upper triangle it came from (BLAS reads only that).
inline void liouville(const cplx* hf, cplx g, const cplx* x, cplx* y, int32_t n) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  if (n <= 8) {
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        cplx acc(0.0, 0.0);
        for (int32_t k = 0; k < n; ++k)
          acc += hf[i + static_cast<int64_t>(k) * n] * x[k + static_cast<int64_t>(j) * n] -
                 x[i + static_cast<int64_t>(k) * n] * hf[k + static_cast<int64_t>(j) * n];
        y[i + static_cast<int64_t>(j) * n] = cplx(acc.imag(), -acc.real()) + g * x[i + static_cast<int64_t>(j) * n];
      }
    return;
  }
  blas::zhemm('L', 'U', n, n, cplx(1.0), hf, n, x, n, cplx(0.0), y, n);
  blas::zhemm('R', 'U', n, n, cplx(-1.0), hf, n, x, n, cplx(1.0), y, n);
  for (int64_t k = 0; k < nn; ++k) y[k] = cplx(y[k].imag(), -y[k].real()) + g * x[k];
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
