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

// o := a*x
template <int N>
inline void assign_scaled(int n_, cplx a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t nn = static_cast<ptrdiff_t>(n) * n;
  const double ar = a.real(), ai = a.imag();
  const double* xr = re(x);
  double* orr = re(o);
  for (ptrdiff_t k = 0; k < nn; ++k) {
    const double u = xr[2 * k], v = xr[2 * k + 1];
    orr[2 * k] = ar * u - ai * v;
    orr[2 * k + 1] = ar * v + ai * u;
  }
}

// o += a*x with a real
template <int N>
inline void axpy_real(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t m = 2 * static_cast<ptrdiff_t>(n) * n;
  const double* xr = re(x);
  double* orr = re(o);
  for (ptrdiff_t k = 0; k < m; ++k) orr[k] += a * xr[k];
}

// o := a*x with a real
template <int N>
inline void assign_real(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t m = 2 * static_cast<ptrdiff_t>(n) * n;
  const double* xr = re(x);
  double* orr = re(o);
  for (ptrdiff_t k = 0; k < m; ++k) orr[k] = a * xr[k];
}

// o += a*x
template <int N>
inline void axpy(int n_, cplx a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const ptrdiff_t nn = static_cast<ptrdiff_t>(n) * n;
  const double ar = a.real(), ai = a.imag();
  const double* xr = re(x);
  double* orr = re(o);
  for (ptrdiff_t k = 0; k < nn; ++k) {
    const double u = xr[2 * k], v = xr[2 * k + 1];
    orr[2 * k] += ar * u - ai * v;
    orr[2 * k + 1] += ar * v + ai * u;
  }
}

// o := x^H (conjugate transpose), in square tiles so that the strided side
// stays in cache for large n.
template <int N>
inline void conj_transpose(int n_, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  constexpr int tile = 32;
  for (int j0 = 0; j0 < n; j0 += tile)
    for (int i0 = 0; i0 < n; i0 += tile) {
      const int j1 = std::min(n, j0 + tile), i1 = std::min(n, i0 + tile);
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) o[i + static_cast<ptrdiff_t>(j) * n] = std::conj(x[j + static_cast<ptrdiff_t>(i) * n]);
    }
}

// o += aL*op(a)*x + aR*x*op(a), op(a) = a (trans false) or a^T (true; a is
// real, so a^T = a^H).  Either coefficient may be zero (that side is skipped).
template <int N>
inline void op_lr(int n_, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const double* xr = re(x);
  double* orr = re(o);
  const int32_t* dl = trans ? a.col : a.row;  // left: row dl of o += s * row sl of x
  const int32_t* sl = trans ? a.row : a.col;
  if (aL != cplx(0.0, 0.0)) {
    const double ar = aL.real(), ai = aL.imag();
#if defined(__SSE2__)
    const __m128d var = _mm_set1_pd(ar);
    const __m128d vai = _mm_set_pd(ai, -ai);
    for (int j = 0; j < n; ++j) {
      const double* xj = xr + 2 * static_cast<ptrdiff_t>(j) * n;
      double* oj = orr + 2 * static_cast<ptrdiff_t>(j) * n;
      for (int32_t k = 0; k < a.nnz; ++k) {
        const __m128d t =
            _mm_mul_pd(_mm_set1_pd(a.sgn[k]), cmul(var, vai, _mm_loadu_pd(xj + 2 * sl[k])));
        double* od = oj + 2 * dl[k];
        _mm_storeu_pd(od, _mm_add_pd(_mm_loadu_pd(od), t));
      }
    }
#else
    for (int j = 0; j < n; ++j) {
      const double* xj = xr + 2 * static_cast<ptrdiff_t>(j) * n;
      double* oj = orr + 2 * static_cast<ptrdiff_t>(j) * n;
      for (int32_t k = 0; k < a.nnz; ++k) {
        const double sg = a.sgn[k];
        const double u = xj[2 * sl[k]], v = xj[2 * sl[k] + 1];
        oj[2 * dl[k]] += sg * (ar * u - ai * v);
        oj[2 * dl[k] + 1] += sg * (ar * v + ai * u);
      }
    }
#endif
  }
  if (aR != cplx(0.0, 0.0)) {
    // right: column dr of o += s * column sr of x
    const int32_t* dr = trans ? a.row : a.col;
    const int32_t* sr = trans ? a.col : a.row;
    for (int32_t k = 0; k < a.nnz; ++k) {
      const double cr = a.sgn[k] * aR.real(), ci = a.sgn[k] * aR.imag();
      const double* xc = xr + 2 * static_cast<ptrdiff_t>(sr[k]) * n;
      double* oc = orr + 2 * static_cast<ptrdiff_t>(dr[k]) * n;
#if defined(__SSE2__)
      const __m128d vr = _mm_set1_pd(cr), vi = _mm_set_pd(ci, -ci);
      for (int i = 0; i < n; ++i)
        _mm_storeu_pd(oc + 2 * i,
                      _mm_add_pd(_mm_loadu_pd(oc + 2 * i), cmul(vr, vi, _mm_loadu_pd(xc + 2 * i))));
#else
      for (int i = 0; i < n; ++i) {
        const double u = xc[2 * i], v = xc[2 * i + 1];
        oc[2 * i] += cr * u - ci * v;
        oc[2 * i + 1] += cr * v + ci * u;
      }
#endif
    }
  }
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
  for (int b = 0; b < n; ++b) {
    const double hb = h.diag[b];
    const double* xb = xr + 2 * static_cast<ptrdiff_t>(b) * n;
    double* ob = orr + 2 * static_cast<ptrdiff_t>(b) * n;
    for (int a = 0; a < n; ++a) {
      // coefficient g - i(h_a - h_b)
      const double cr = gr, ci = gi + hb - h.diag[a];
      const double u = xb[2 * a], v = xb[2 * a + 1];
      ob[2 * a] = cr * u - ci * v;
      ob[2 * a + 1] = cr * v + ci * u;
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
      _mm_storeu_pd(od, _mm_add_pd(_mm_loadu_pd(od),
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
