// Small dense kernels of the hierarchy products, applied to one ADO at a
// time inside the products' threads: the fermionic annihilation operator as
// its +-1 coordinate table (nrho/2 entries), fused with the scale factor and
// the optional conjugate transpose of the partner ADO, and the commutator
// with the Hermitian stationary Hamiltonian.  Nothing here allocates.
//
// Matrices are n x n, column-major, leading dimension n, 0-based pointers.
//
// The loops hold one complex number per SSE2 register (tdk::cmul): the
// compiler's own vectorisation of interleaved real and imaginary parts
// shuffles more than it computes.  Every intrinsic form performs the same
// products and sums, in the same order, as the plain complex formula it
// replaces (a - b is a + (-b), and s*(c*x) = (s*c)*x for s = +-1), so the
// results are those of the plain formulas, bit for bit.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

#include "base/array.hpp"
#include "base/blas_lapack.hpp"
#include "td/kernels.hpp"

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

using tdk::re;

#if defined(__SSE2__)
// The pair of registers tdk::cmul multiplies by: (cr, cr) and (-ci, ci).
struct CoefReg {
  __m128d vr, vi;
  explicit CoefReg(cplx c) : vr(_mm_set1_pd(c.real())), vi(_mm_set_pd(c.imag(), -c.imag())) {}
  __m128d operator*(__m128d x) const { return tdk::cmul(vr, vi, x); }
};
// Flips the sign of the imaginary part (conjugates one element).
inline __m128d conj_mask() { return _mm_set_pd(-0.0, 0.0); }
#endif

// C += alpha * op(a) * op(y) (left) and C += alpha * op(y) * op(a) (right),
// op(a) = a or, with transa_c, a^T (= a^H, a is real), y = X or, with CT,
// y = X^H read in place: y(p, q) = conj(X(q, p)).  One pass per entry of a:
// with the entry's coefficient f = +-alpha, a whole row (left) or column
// (right) of y is scaled into C.  An element of C takes the entries in
// table order.
template <int N, bool CT>
inline void left_y(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, cplx* c,
                   int32_t nrun) {
  const ptrdiff_t n = N > 0 ? N : nrun;
  // y(p, q) sits at y0 + p*sp + q*sq (in reals)
  const ptrdiff_t sp = CT ? 2 * n : 2, sq = CT ? 2 : 2 * n;
  // a(r, q): with transa 'c' the roles swap, (a^T)(q, r).
  const int32_t* dl = transa_c ? a.col : a.row;
  const int32_t* sl = transa_c ? a.row : a.col;
  const double* xr = re(x);
  double* cr = re(c);
  for (int32_t k = 0; k < a.nnz; ++k) {
    const cplx f = a.sgn[k] != 0 ? -alpha : alpha;
    const double* ys = xr + sp * (sl[k] - 1);
    double* cd = cr + 2 * static_cast<ptrdiff_t>(dl[k] - 1);
#if defined(__SSE2__)
    const CoefReg fv(f);
    const __m128d flip = CT ? conj_mask() : _mm_setzero_pd();
    for (ptrdiff_t j = 0; j < n; ++j) {
      double* o = cd + 2 * j * n;
      const __m128d y = _mm_xor_pd(_mm_loadu_pd(ys + sq * j), flip);
      _mm_storeu_pd(o, _mm_add_pd(_mm_loadu_pd(o), fv * y));
    }
#else
    for (ptrdiff_t j = 0; j < n; ++j) {
      cplx* o = reinterpret_cast<cplx*>(cd + 2 * j * n);
      const cplx xv(ys[sq * j], ys[sq * j + 1]);
      *o += CT ? mulc(f, xv) : mul(f, xv);
    }
#endif
  }
}

template <int N, bool CT>
inline void right_y(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, cplx* c,
                    int32_t nrun) {
  const ptrdiff_t n = N > 0 ? N : nrun;
  const ptrdiff_t sp = CT ? 2 * n : 2, sq = CT ? 2 : 2 * n;
  // (y a)(:, col) += y(:, row) a(row, col); with a^T: (y a^T)(:, row) += y(:, col) a(row, col).
  const int32_t* dr = transa_c ? a.row : a.col;
  const int32_t* sr = transa_c ? a.col : a.row;
  const double* xr = re(x);
  double* cr = re(c);
  for (int32_t k = 0; k < a.nnz; ++k) {
    const cplx f = a.sgn[k] != 0 ? -alpha : alpha;
    const double* yc = xr + sq * (sr[k] - 1);
    double* cd = cr + 2 * n * (dr[k] - 1);
#if defined(__SSE2__)
    const CoefReg fv(f);
    const __m128d flip = CT ? conj_mask() : _mm_setzero_pd();
    for (ptrdiff_t i = 0; i < n; ++i) {
      const __m128d y = _mm_xor_pd(_mm_loadu_pd(yc + sp * i), flip);
      _mm_storeu_pd(cd + 2 * i, _mm_add_pd(_mm_loadu_pd(cd + 2 * i), fv * y));
    }
#else
    for (ptrdiff_t i = 0; i < n; ++i) {
      cplx* o = reinterpret_cast<cplx*>(cd + 2 * i);
      const cplx xv(yc[sp * i], yc[sp * i + 1]);
      *o += CT ? mulc(f, xv) : mul(f, xv);
    }
#endif
  }
}

// C += alpha * op(a) * op(X).  transa 'n': a, 'c': a^T (= a^H).
// conjx: op(X) = X^H, else X.  N > 0: n = N known at compile time.
template <int N>
inline void left_n(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                   cplx* c, int32_t n) {
  if (conjx)
    left_y<N, true>(a, transa_c, alpha, x, c, n);
  else
    left_y<N, false>(a, transa_c, alpha, x, c, n);
}

// C += alpha * op(X) * op(a).
template <int N>
inline void right_n(const SignTable& a, bool transa_c, cplx alpha, const cplx* x, bool conjx,
                    cplx* c, int32_t n) {
  if (conjx)
    right_y<N, true>(a, transa_c, alpha, x, c, n);
  else
    right_y<N, false>(a, transa_c, alpha, x, c, n);
}

// C += aL * op(a) * op(X) + aR * op(X) * op(a): left, then right.
template <int N>
inline void left_right_n(const SignTable& a, bool transa_c, cplx aL, cplx aR, const cplx* x,
                         bool conjx, cplx* c, int32_t n) {
  if (conjx) {
    left_y<N, true>(a, transa_c, aL, x, c, n);
    right_y<N, true>(a, transa_c, aR, x, c, n);
  } else {
    left_y<N, false>(a, transa_c, aL, x, c, n);
    right_y<N, false>(a, transa_c, aR, x, c, n);
  }
}

// The same for a run-time order.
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

inline void left_right(const SignTable& a, bool transa_c, cplx aL, cplx aR, const cplx* x,
                       bool conjx, cplx* c, int32_t n) {
  switch (n) {
    case 2:
      return left_right_n<2>(a, transa_c, aL, aR, x, conjx, c, n);
    case 4:
      return left_right_n<4>(a, transa_c, aL, aR, x, conjx, c, n);
    case 16:
      return left_right_n<16>(a, transa_c, aL, aR, x, conjx, c, n);
    default:
      return left_right_n<0>(a, transa_c, aL, aR, x, conjx, c, n);
  }
}

// Y := -i (H X - X H) + g X, H Hermitian given in full (hf), for the order
// n = N (N > 0) or nrun.  Element (i, j) is
//   acc = sum over k ascending of (H(i,k) X(k,j) - X(i,k) H(k,j)),
//   Y(i, j) = (Im acc, -Re acc) + g X(i, j),
// each term formed as ((Re: hr xr - hi xi, Im: hr xi + hi xr) - X(i,k)r H(k,j))
// + (X(i,k)i Hi(k,j), -X(i,k)i Hr(k,j)).  The sweep runs over k for a whole
// column j at once, with X(k, j) and H(k, j) held in registers.
template <int N>
inline void liouville_dense(const cplx* hf, cplx g, const cplx* x, cplx* y, int32_t nrun) {
  const ptrdiff_t n = N > 0 ? N : nrun;
  const double* hr = re(hf);
  const double* xr = re(x);
  double* yr = re(y);
#if defined(__SSE2__)
  const CoefReg gv(g);
  const __m128d swapneg = _mm_set_pd(-0.0, 0.0);  // (a, b) -> (a, -b) after a swap
  for (ptrdiff_t j = 0; j < n; ++j) {
    double* acc = yr + 2 * j * n;  // the column of Y holds acc until the end
    for (ptrdiff_t i = 0; i < n; ++i) _mm_storeu_pd(acc + 2 * i, _mm_setzero_pd());
    for (ptrdiff_t k = 0; k < n; ++k) {
      // X(k, j) as the coefficient of H(:, k): x h = h x exactly (the two
      // products of each part are the same, their sum commutes).
      const CoefReg xkj(cplx(xr[2 * (k + j * n)], xr[2 * (k + j * n) + 1]));
      const double h2r = hr[2 * (k + j * n)], h2i = hr[2 * (k + j * n) + 1];
      const __m128d h2 = _mm_set_pd(h2i, h2r), h2s = _mm_set_pd(-h2r, h2i);
      const double* hk = hr + 2 * k * n;
      const double* xk = xr + 2 * k * n;
      for (ptrdiff_t i = 0; i < n; ++i) {
        const __m128d x2 = _mm_loadu_pd(xk + 2 * i);
        __m128d t = xkj * _mm_loadu_pd(hk + 2 * i);
        t = _mm_sub_pd(t, _mm_mul_pd(_mm_unpacklo_pd(x2, x2), h2));
        t = _mm_add_pd(t, _mm_mul_pd(_mm_unpackhi_pd(x2, x2), h2s));
        _mm_storeu_pd(acc + 2 * i, _mm_add_pd(_mm_loadu_pd(acc + 2 * i), t));
      }
    }
    const double* xj = xr + 2 * j * n;
    for (ptrdiff_t i = 0; i < n; ++i) {
      const __m128d a = _mm_loadu_pd(acc + 2 * i);
      const __m128d mia = _mm_xor_pd(_mm_shuffle_pd(a, a, 1), swapneg);  // (Im a, -Re a)
      _mm_storeu_pd(acc + 2 * i, _mm_add_pd(mia, gv * _mm_loadu_pd(xj + 2 * i)));
    }
  }
#else
  for (ptrdiff_t j = 0; j < n; ++j)
    for (ptrdiff_t i = 0; i < n; ++i) {
      double ar = 0.0, ai = 0.0;
      for (ptrdiff_t k = 0; k < n; ++k) {
        const cplx h1 = hf[i + k * n], x1 = x[k + j * n];
        const cplx x2 = x[i + k * n], h2 = hf[k + j * n];
        ar += h1.real() * x1.real() - h1.imag() * x1.imag() - x2.real() * h2.real() + x2.imag() * h2.imag();
        ai += h1.real() * x1.imag() + h1.imag() * x1.real() - x2.real() * h2.imag() - x2.imag() * h2.real();
      }
      y[i + j * n] = cplx(ai, -ar) + mul(g, x[i + j * n]);
    }
#endif
}

// Y := -i (H X - X H) + g X, H Hermitian given in full (hf).  Orders up to
// 8 sweep the plain sums; larger ones leave the two Hermitian products to
// BLAS, which reads the upper triangle.
inline void liouville(const cplx* hf, cplx g, const cplx* x, cplx* y, int32_t n);

template <int N>
inline void liouville_n(const cplx* hf, cplx g, const cplx* x, cplx* y, int32_t n) {
  if constexpr (N > 0 && N <= 8)
    liouville_dense<N>(hf, g, x, y, n);
  else
    liouville(hf, g, x, y, n);
}

inline void liouville(const cplx* hf, cplx g, const cplx* x, cplx* y, int32_t n) {
  switch (n) {
    case 2:
      return liouville_dense<2>(hf, g, x, y, n);
    case 4:
      return liouville_dense<4>(hf, g, x, y, n);
    case 8:
      return liouville_dense<8>(hf, g, x, y, n);
    default:
      break;
  }
  if (n < 8) return liouville_dense<0>(hf, g, x, y, n);
  const ptrdiff_t nn = static_cast<ptrdiff_t>(n) * n;
  blas::zhemm('L', 'U', n, n, cplx(1.0), hf, n, x, n, cplx(0.0), y, n);
  blas::zhemm('R', 'U', n, n, cplx(-1.0), hf, n, x, n, cplx(1.0), y, n);
  double* yr = re(y);
  const double* xr = re(x);
#if defined(__SSE2__)
  const CoefReg gv(g);
  const __m128d swapneg = _mm_set_pd(-0.0, 0.0);
  for (ptrdiff_t k = 0; k < nn; ++k) {
    const __m128d a = _mm_loadu_pd(yr + 2 * k);
    _mm_storeu_pd(yr + 2 * k, _mm_add_pd(_mm_xor_pd(_mm_shuffle_pd(a, a, 1), swapneg),
                                         gv * _mm_loadu_pd(xr + 2 * k)));
  }
#else
  for (ptrdiff_t k = 0; k < nn; ++k) y[k] = cplx(y[k].imag(), -y[k].real()) + mul(g, x[k]);
#endif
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

// Y := -i (H X - X H) + g X with H given by its nonzero elements: Y = g X,
// then per element h = H(r, c), in table order, row r of Y gains -i h X(c, :)
// and column c of Y loses -i h X(:, r).
template <int N>
inline void liouville_sparse_n(const SparseH& h, cplx g, const cplx* x, cplx* y, int32_t nrun) {
  const ptrdiff_t n = N > 0 ? N : nrun;
  tdk::assign_scaled<N>(static_cast<int>(n), g, x, y);
  const double* xr = re(x);
  double* yr = re(y);
  for (int32_t e = 0; e < h.nnz; ++e) {
    const ptrdiff_t r = h.row[e], c = h.col[e];
    const cplx mih(h.val[e].imag(), -h.val[e].real());  // -i h
    const double* xc = xr + 2 * c;       // row c of X, stride 2n
    double* yrow = yr + 2 * r;           // row r of Y, stride 2n
    const double* xcol = xr + 2 * r * n;  // column r of X
    double* ycol = yr + 2 * c * n;        // column c of Y
#if defined(__SSE2__)
    const CoefReg mv(mih);
    for (ptrdiff_t j = 0; j < n; ++j) {
      double* o = yrow + 2 * j * n;
      _mm_storeu_pd(o, _mm_add_pd(_mm_loadu_pd(o), mv * _mm_loadu_pd(xc + 2 * j * n)));
    }
    for (ptrdiff_t i = 0; i < n; ++i)
      _mm_storeu_pd(ycol + 2 * i,
                    _mm_sub_pd(_mm_loadu_pd(ycol + 2 * i), mv * _mm_loadu_pd(xcol + 2 * i)));
#else
    for (ptrdiff_t j = 0; j < n; ++j) y[r + j * n] += mul(mih, x[c + j * n]);
    for (ptrdiff_t i = 0; i < n; ++i) y[i + c * n] -= mul(mih, x[i + r * n]);
#endif
  }
}

inline void liouville_sparse(const SparseH& h, cplx g, const cplx* x, cplx* y, int32_t n) {
  switch (n) {
    case 2:
      return liouville_sparse_n<2>(h, g, x, y, n);
    case 4:
      return liouville_sparse_n<4>(h, g, x, y, n);
    case 16:
      return liouville_sparse_n<16>(h, g, x, y, n);
    default:
      return liouville_sparse_n<0>(h, g, x, y, n);
  }
}

// In the routines below nn is the number of elements, N*N when N > 0 fixes
// the order at compile time.
template <int N = 0>
inline void zero(cplx* a, int64_t nn) {
  if constexpr (N > 0) nn = N * N;
  for (int64_t k = 0; k < nn; ++k) a[k] = cplx(0.0, 0.0);
}

// a += f*x and b += r*x in one pass over x (f, r real).
template <int N = 0>
inline void axpy2(double f, double r, const cplx* x, cplx* a, cplx* b, int64_t nn) {
  if constexpr (N > 0) nn = N * N;
  const double* xr = re(x);
  double* ar = re(a);
  double* br = re(b);
  const int64_t m = 2 * nn;
#if defined(__SSE2__)
  const __m128d fv = _mm_set1_pd(f), rv = _mm_set1_pd(r);
  for (int64_t k = 0; k < m; k += 2) {
    const __m128d xv = _mm_loadu_pd(xr + k);
    _mm_storeu_pd(ar + k, _mm_add_pd(_mm_loadu_pd(ar + k), _mm_mul_pd(fv, xv)));
    _mm_storeu_pd(br + k, _mm_add_pd(_mm_loadu_pd(br + k), _mm_mul_pd(rv, xv)));
  }
#else
  for (int64_t k = 0; k < m; ++k) {
    ar[k] += f * xr[k];
    br[k] += r * xr[k];
  }
#endif
}

// a += f*x (f real).
template <int N = 0>
inline void axpy1(double f, const cplx* x, cplx* a, int64_t nn) {
  if constexpr (N > 0) nn = N * N;
  tdk::Sse2::raxpy(2 * nn, f, re(x), re(a));
}

// b := s*a with s = +-1 (exact).
template <int N = 0>
inline void copy_signed(double s, const cplx* a, cplx* b, int64_t nn) {
  if constexpr (N > 0) nn = N * N;
  const double* ar = re(a);
  double* br = re(b);
  const int64_t m = 2 * nn;
  for (int64_t k = 0; k < m; ++k) br[k] = s * ar[k];
}

}  // namespace tirk::adok
