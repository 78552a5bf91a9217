// Small dense kernels of the hierarchy right-hand side.  Every ADO is an
// n x n complex matrix, column-major with leading dimension n.  N > 0 fixes
// n at compile time (the sizes 2, 4 and 16 are worth it in the hot loop);
// N = 0 takes the run-time n.
//
// Complex products are written out in real arithmetic: the library's complex
// multiplication guards against infinities and does not vectorise.  The
// order of every sum is fixed by the loops, so a result never depends on
// which thread computes it.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "base/array.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tirk::tdk {

// A fermionic operator a in coordinate form: entry k is a(row[k], col[k]) =
// sgn[k] (+-1), rows and columns 0-based.
struct Op {
  const int32_t* row;
  const int32_t* col;
  const double* sgn;
  int32_t nnz;
};

template <int N>
inline int dim(int n) {
  return N > 0 ? N : n;
}

inline double* re(cplx* p) { return reinterpret_cast<double*>(p); }
inline const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }

#if defined(__SSE2__)
// c*x for one complex element (u, v) held in a register, with c = (cr, ci)
// given as vr = (cr, cr) and vi = (-ci, ci): cr (u, v) + (-ci, ci) (v, u),
// the same products and sums as (cr u - ci v, cr v + ci u).
inline __m128d cmul(__m128d vr, __m128d vi, __m128d x) {
  return _mm_add_pd(_mm_mul_pd(vr, x), _mm_mul_pd(vi, _mm_shuffle_pd(x, x, 1)));
}
#endif

// The loops below are written with SSE2 intrinsics, one complex element (or
// two reals) per register: the compiler's own vectorisation of the
// interleaved real and imaginary parts shuffles more than it computes and
// runs two to three times slower.  Each intrinsic form computes the same
// products and sums, in the same order, as the plain loop beside it, so
// both give the same bits.

// o := a*x
template <int N>
inline void assign_scaled(int n_, cplx a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t nn = static_cast<ptrdiff_t>(n) * n;
  const double ar = a.real(), ai = a.imag();
  const double* xr = re(x);
  double* orr = re(o);
#if defined(__SSE2__)
  const __m128d vr = _mm_set1_pd(ar), vi = _mm_set_pd(ai, -ai);
  for (ptrdiff_t k = 0; k < nn; ++k)
    _mm_storeu_pd(orr + 2 * k, cmul(vr, vi, _mm_loadu_pd(xr + 2 * k)));
#else
  for (ptrdiff_t k = 0; k < nn; ++k) {
    const double u = xr[2 * k], v = xr[2 * k + 1];
    orr[2 * k] = ar * u - ai * v;
    orr[2 * k + 1] = ar * v + ai * u;
  }
#endif
}

// o += a*x with a real
template <int N>
inline void axpy_real(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t m = 2 * static_cast<ptrdiff_t>(n) * n;
  const double* xr = re(x);
  double* orr = re(o);
#if defined(__SSE2__)
  const __m128d va = _mm_set1_pd(a);
  for (ptrdiff_t k = 0; k < m; k += 2)
    _mm_storeu_pd(orr + k, _mm_add_pd(_mm_loadu_pd(orr + k), _mm_mul_pd(va, _mm_loadu_pd(xr + k))));
#else
  for (ptrdiff_t k = 0; k < m; ++k) orr[k] += a * xr[k];
#endif
}

// o := a*x with a real
template <int N>
inline void assign_real(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t m = 2 * static_cast<ptrdiff_t>(n) * n;
  const double* xr = re(x);
  double* orr = re(o);
#if defined(__SSE2__)
  const __m128d va = _mm_set1_pd(a);
  for (ptrdiff_t k = 0; k < m; k += 2) _mm_storeu_pd(orr + k, _mm_mul_pd(va, _mm_loadu_pd(xr + k)));
#else
  for (ptrdiff_t k = 0; k < m; ++k) orr[k] = a * xr[k];
#endif
}

// o := a*x^H and o += a*x^H with a real: the conjugate transpose of a
// partner stored in conjugate form enters a sum without a copy.  a*(-v) and
// (-a)*v are the same number, so these equal assign_real or axpy_real of
// the conjugate transpose, bit for bit.
template <int N, bool Acc>
inline void real_conj_transpose(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const double* xr = re(x);
  double* orr = re(o);
#if defined(__SSE2__)
  const __m128d va = _mm_set_pd(-a, a);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double* od = orr + 2 * (i + static_cast<ptrdiff_t>(j) * n);
      const __m128d t = _mm_mul_pd(va, _mm_loadu_pd(xr + 2 * (j + static_cast<ptrdiff_t>(i) * n)));
      _mm_storeu_pd(od, Acc ? _mm_add_pd(_mm_loadu_pd(od), t) : t);
    }
#else
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double* od = orr + 2 * (i + static_cast<ptrdiff_t>(j) * n);
      const double* xs = xr + 2 * (j + static_cast<ptrdiff_t>(i) * n);
      const double u = a * xs[0], v = -a * xs[1];
      od[0] = Acc ? od[0] + u : u;
      od[1] = Acc ? od[1] + v : v;
    }
#endif
}

template <int N>
inline void assign_real_ct(int n, double a, const cplx* x, cplx* o) {
  real_conj_transpose<N, false>(n, a, x, o);
}

template <int N>
inline void axpy_real_ct(int n, double a, const cplx* x, cplx* o) {
  real_conj_transpose<N, true>(n, a, x, o);
}

// o += a*x
template <int N>
inline void axpy(int n_, cplx a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t nn = static_cast<ptrdiff_t>(n) * n;
  const double ar = a.real(), ai = a.imag();
  const double* xr = re(x);
  double* orr = re(o);
#if defined(__SSE2__)
  const __m128d vr = _mm_set1_pd(ar), vi = _mm_set_pd(ai, -ai);
  for (ptrdiff_t k = 0; k < nn; ++k)
    _mm_storeu_pd(orr + 2 * k,
                  _mm_add_pd(_mm_loadu_pd(orr + 2 * k), cmul(vr, vi, _mm_loadu_pd(xr + 2 * k))));
#else
  for (ptrdiff_t k = 0; k < nn; ++k) {
    const double u = xr[2 * k], v = xr[2 * k + 1];
    orr[2 * k] += ar * u - ai * v;
    orr[2 * k + 1] += ar * v + ai * u;
  }
#endif
}

// o += aL*op(a)*y + aR*y*op(a), op(a) = a (trans false) or a^T (true; a is
// real, so a^T = a^H), y = x or, with CT, y = x^H read in place (a partner
// stored in conjugate form).  Either coefficient may be zero (that side is
// skipped).  An entry of a is +-1, so s*(c*y) = (s*c)*y exactly: each
// entry's coefficient is formed once and a whole row (left) or column
// (right) of y is taken with it.
template <int N, bool CT>
inline void op_lr_y(int n_, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const double* xr = re(x);
  double* orr = re(o);
  // element (p, q) of y is at y0 + p*sp + q*sq (in reals), conjugated with CT
  const ptrdiff_t sp = CT ? 2 * static_cast<ptrdiff_t>(n) : 2,
                  sq = CT ? 2 : 2 * static_cast<ptrdiff_t>(n);
#if defined(__SSE2__)
  const __m128d cflip = CT ? _mm_set_pd(-0.0, 0.0) : _mm_setzero_pd();
#endif
  if (aL != cplx(0.0, 0.0)) {
    // left: row dl of o += s * row sl of y
    const int32_t* dl = trans ? a.col : a.row;
    const int32_t* sl = trans ? a.row : a.col;
    for (int32_t k = 0; k < a.nnz; ++k) {
      const double cr = a.sgn[k] * aL.real(), ci = a.sgn[k] * aL.imag();
      const double* ys = xr + sp * sl[k];
      double* od = orr + 2 * static_cast<ptrdiff_t>(dl[k]);
#if defined(__SSE2__)
      const __m128d vr = _mm_set1_pd(cr), vi = _mm_set_pd(ci, -ci);
      for (int j = 0; j < n; ++j) {
        const ptrdiff_t off = 2 * static_cast<ptrdiff_t>(j) * n;
        const __m128d y = _mm_xor_pd(_mm_loadu_pd(ys + sq * j), cflip);
        _mm_storeu_pd(od + off, _mm_add_pd(_mm_loadu_pd(od + off), cmul(vr, vi, y)));
      }
#else
      for (int j = 0; j < n; ++j) {
        const ptrdiff_t off = 2 * static_cast<ptrdiff_t>(j) * n;
        const double u = ys[sq * j], v = CT ? -ys[sq * j + 1] : ys[sq * j + 1];
        od[off] += cr * u - ci * v;
        od[off + 1] += cr * v + ci * u;
      }
#endif
    }
  }
  if (aR != cplx(0.0, 0.0)) {
    // right: column dr of o += s * column sr of y
    const int32_t* dr = trans ? a.row : a.col;
    const int32_t* sr = trans ? a.col : a.row;
    for (int32_t k = 0; k < a.nnz; ++k) {
      const double cr = a.sgn[k] * aR.real(), ci = a.sgn[k] * aR.imag();
      const double* yc = xr + sq * sr[k];
      double* oc = orr + 2 * static_cast<ptrdiff_t>(dr[k]) * n;
#if defined(__SSE2__)
      const __m128d vr = _mm_set1_pd(cr), vi = _mm_set_pd(ci, -ci);
      for (int i = 0; i < n; ++i) {
        const __m128d y = _mm_xor_pd(_mm_loadu_pd(yc + sp * i), cflip);
        _mm_storeu_pd(oc + 2 * i, _mm_add_pd(_mm_loadu_pd(oc + 2 * i), cmul(vr, vi, y)));
      }
#else
      for (int i = 0; i < n; ++i) {
        const double u = yc[sp * i], v = CT ? -yc[sp * i + 1] : yc[sp * i + 1];
        oc[2 * i] += cr * u - ci * v;
        oc[2 * i + 1] += cr * v + ci * u;
      }
#endif
    }
  }
}

// o += aL*op(a)*x + aR*x*op(a)
template <int N>
inline void op_lr(int n, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  op_lr_y<N, false>(n, a, trans, aL, aR, x, o);
}

// o += aL*op(a)*x^H + aR*x^H*op(a): equals op_lr of the conjugate
// transpose, bit for bit, without the copy.
template <int N>
inline void op_lr_ct(int n, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  op_lr_y<N, true>(n, a, trans, aL, aR, x, o);
}

// The Hamiltonian in the form the commutator reads: real diagonal and the
// off-diagonal entries of both triangles.
struct Ham {
  const double* diag;
  const int32_t* row;
  const int32_t* col;
  const cplx* val;
  int64_t nnz;
};

// o := -i[H, x] + g*x  (sparse H)
template <int N>
inline void commutator_damped(int n_, const Ham& h, cplx g, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const double* xr = re(x);
  double* orr = re(o);
  const double gr = g.real(), gi = g.imag();
#if defined(__SSE2__)
  const __m128d vr = _mm_set1_pd(gr);
#endif
  for (int b = 0; b < n; ++b) {
    const double hb = h.diag[b];
    const double* xb = xr + 2 * static_cast<ptrdiff_t>(b) * n;
    double* ob = orr + 2 * static_cast<ptrdiff_t>(b) * n;
    for (int a = 0; a < n; ++a) {
      // coefficient g - i(h_a - h_b)
      const double ci = gi + hb - h.diag[a];
#if defined(__SSE2__)
      _mm_storeu_pd(ob + 2 * a, cmul(vr, _mm_set_pd(ci, -ci), _mm_loadu_pd(xb + 2 * a)));
#else
      const double u = xb[2 * a], v = xb[2 * a + 1];
      ob[2 * a] = gr * u - ci * v;
      ob[2 * a + 1] = gr * v + ci * u;
#endif
    }
  }
  for (int64_t k = 0; k < h.nnz; ++k) {
    const int32_t r = h.row[k], c = h.col[k];
    // left: o(r,:) += -i v x(c,:);  right: o(:,c) += i v x(:,r)
    const double vr = h.val[k].real(), vi = h.val[k].imag();
    // -i v = (vi, -vr)
    const double lr = vi, li = -vr;
    // i v = (-vi, vr)
    const double rr = -vi, ri = vr;
    const double* xc = xr + 2 * static_cast<ptrdiff_t>(r) * n;
    double* oc = orr + 2 * static_cast<ptrdiff_t>(c) * n;
#if defined(__SSE2__)
    const __m128d vlr = _mm_set1_pd(lr), vli = _mm_set_pd(li, -li);
    for (int j = 0; j < n; ++j) {
      double* od = orr + 2 * (r + static_cast<ptrdiff_t>(j) * n);
      _mm_storeu_pd(
          od,
          _mm_add_pd(_mm_loadu_pd(od),
                     cmul(vlr, vli, _mm_loadu_pd(xr + 2 * (c + static_cast<ptrdiff_t>(j) * n)))));
    }
    const __m128d vrr = _mm_set1_pd(rr), vri = _mm_set_pd(ri, -ri);
    for (int i = 0; i < n; ++i)
      _mm_storeu_pd(oc + 2 * i,
                    _mm_add_pd(_mm_loadu_pd(oc + 2 * i), cmul(vrr, vri, _mm_loadu_pd(xc + 2 * i))));
#else
    for (int j = 0; j < n; ++j) {
      const double u = xr[2 * (c + static_cast<ptrdiff_t>(j) * n)],
                   v = xr[2 * (c + static_cast<ptrdiff_t>(j) * n) + 1];
      orr[2 * (r + static_cast<ptrdiff_t>(j) * n)] += lr * u - li * v;
      orr[2 * (r + static_cast<ptrdiff_t>(j) * n) + 1] += lr * v + li * u;
    }
    for (int i = 0; i < n; ++i) {
      const double u = xc[2 * i], v = xc[2 * i + 1];
      oc[2 * i] += rr * u - ri * v;
      oc[2 * i + 1] += rr * v + ri * u;
    }
#endif
  }
}

}  // namespace tirk::tdk
