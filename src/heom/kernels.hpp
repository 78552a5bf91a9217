// The one set of small dense kernels of the hierarchy operator: every
// product over the hierarchy (time derivative, stationary product, and the
// ones to come) applies its ADOs through these.  Every ADO is an n x n
// complex matrix, column-major with leading dimension n.  Nothing here
// allocates or opens a parallel region.  N > 0 fixes
// n at compile time (the sizes 2, 4 and 16 are worth it in the hot loop);
// N = 0 takes the run-time n.
//
// Complex products are written out in real arithmetic: the library's complex
// multiplication guards against infinities and does not vectorise.  The
// order of every sum is fixed by the loops, so a result never depends on
// which thread computes it.
//
// The loops over contiguous elements go through a vector policy V: Sse2
// (the baseline of x86-64: one complex element or two reals per register)
// or Avx (two complex elements or four reals).  The compiler's own
// vectorisation of interleaved real and imaginary parts shuffles more than
// it computes and runs two to three times slower, so both are written with
// intrinsics.  Every form computes the plain loop's products and sums in
// the same order (no fused multiply-add), so all give the same bits and a
// run repeats exactly on any machine.  Strided loops (rows of a matrix)
// stay one complex element per register.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "base/array.hpp"
#include "base/blas_lapack.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TIRK_KERN_AVX 1
#endif

namespace tirk::heom::kern {

// A fermionic operator a in coordinate form: entry k is a(row[k], col[k]) =
// sgn[k] (+-1), rows and columns 0-based; or, for an operator projected onto
// chosen eigenstates (P a P), the complex val[k] (sgn is then not read).
struct Op {
  const int32_t* row;
  const int32_t* col;
  const double* sgn;
  int32_t nnz;
  const cplx* val = nullptr;
};

// The coefficient c op(a)(entry k) of one entry: c s for a sign, c v or
// c conj(v) (op(a) = a^H) for a projected value (Proj).
template <bool Proj>
inline cplx op_coef(const Op& a, int32_t k, bool trans, cplx c) {
  if constexpr (Proj)
    return c * (trans ? std::conj(a.val[k]) : a.val[k]);
  else
    return cplx(a.sgn[k] * c.real(), a.sgn[k] * c.imag());
}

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

// Contiguous loops, the baseline form.  Reals: o[k] (+)= a*x[k], k < m (m
// even: whole complex numbers).  Complex: o[i] += c*x[i] and o[i] := c_i*x[i] with c_i = (gr,
// gi + hb - d[i]), i < len (x, o interleaved real and imaginary parts).
struct Sse2 {
  static void raxpy(ptrdiff_t m, double a, const double* x, double* o) {
#if defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    for (ptrdiff_t k = 0; k < m; k += 2)
      _mm_storeu_pd(o + k, _mm_add_pd(_mm_loadu_pd(o + k), _mm_mul_pd(va, _mm_loadu_pd(x + k))));
#else
    for (ptrdiff_t k = 0; k < m; ++k) o[k] += a * x[k];
#endif
  }
  static void rscale(ptrdiff_t m, double a, const double* x, double* o) {
#if defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    for (ptrdiff_t k = 0; k < m; k += 2) _mm_storeu_pd(o + k, _mm_mul_pd(va, _mm_loadu_pd(x + k)));
#else
    for (ptrdiff_t k = 0; k < m; ++k) o[k] = a * x[k];
#endif
  }
  static void caxpy(ptrdiff_t len, double cr, double ci, const double* x, double* o) {
#if defined(__SSE2__)
    const __m128d vr = _mm_set1_pd(cr), vi = _mm_set_pd(ci, -ci);
    for (ptrdiff_t i = 0; i < 2 * len; i += 2)
      _mm_storeu_pd(o + i, _mm_add_pd(_mm_loadu_pd(o + i), cmul(vr, vi, _mm_loadu_pd(x + i))));
#else
    for (ptrdiff_t i = 0; i < 2 * len; i += 2) {
      const double u = x[i], v = x[i + 1];
      o[i] += cr * u - ci * v;
      o[i + 1] += cr * v + ci * u;
    }
#endif
  }
  static void cdiag(ptrdiff_t len, double gr, double gi, double hb, const double* d,
                    const double* x, double* o) {
#if defined(__SSE2__)
    const __m128d vr = _mm_set1_pd(gr);
    for (ptrdiff_t a = 0; a < len; ++a) {
      const double ci = gi + hb - d[a];
      _mm_storeu_pd(o + 2 * a, cmul(vr, _mm_set_pd(ci, -ci), _mm_loadu_pd(x + 2 * a)));
    }
#else
    for (ptrdiff_t a = 0; a < len; ++a) {
      const double ci = gi + hb - d[a];
      const double u = x[2 * a], v = x[2 * a + 1];
      o[2 * a] = gr * u - ci * v;
      o[2 * a + 1] = gr * v + ci * u;
    }
#endif
  }
};

#if defined(TIRK_KERN_AVX)
#define TIRK_AVX_FN __attribute__((target("avx"))) static inline
// The same loops two complex elements (four reals) per register, the odd
// element left over in the baseline form.  Code that uses this policy must
// run only where the processor has AVX (avx_available) and is compiled for
// it: the right-hand side's AVX path is one function with the avx target
// into which everything it calls is inlined.
struct Avx {
  // c*x for two complex elements: the baseline cmul on each half
  TIRK_AVX_FN __m256d cmul2(__m256d vr, __m256d vi, __m256d x) {
    return _mm256_add_pd(_mm256_mul_pd(vr, x), _mm256_mul_pd(vi, _mm256_permute_pd(x, 5)));
  }
  TIRK_AVX_FN void raxpy(ptrdiff_t m, double a, const double* x, double* o) {
    const __m256d va = _mm256_set1_pd(a);
    ptrdiff_t k = 0;
    for (; k + 4 <= m; k += 4)
      _mm256_storeu_pd(
          o + k, _mm256_add_pd(_mm256_loadu_pd(o + k), _mm256_mul_pd(va, _mm256_loadu_pd(x + k))));
    if (k < m)  // m is even: two reals left
      _mm_storeu_pd(o + k,
                    _mm_add_pd(_mm_loadu_pd(o + k), _mm_mul_pd(_mm_set1_pd(a), _mm_loadu_pd(x + k))));
  }
  TIRK_AVX_FN void rscale(ptrdiff_t m, double a, const double* x, double* o) {
    const __m256d va = _mm256_set1_pd(a);
    ptrdiff_t k = 0;
    for (; k + 4 <= m; k += 4) _mm256_storeu_pd(o + k, _mm256_mul_pd(va, _mm256_loadu_pd(x + k)));
    if (k < m) _mm_storeu_pd(o + k, _mm_mul_pd(_mm_set1_pd(a), _mm_loadu_pd(x + k)));
  }
  TIRK_AVX_FN void caxpy(ptrdiff_t len, double cr, double ci, const double* x, double* o) {
    const __m256d vr = _mm256_set1_pd(cr), vi = _mm256_set_pd(ci, -ci, ci, -ci);
    ptrdiff_t i = 0;
    for (; i + 4 <= 2 * len; i += 4)
      _mm256_storeu_pd(
          o + i, _mm256_add_pd(_mm256_loadu_pd(o + i), cmul2(vr, vi, _mm256_loadu_pd(x + i))));
    if (i < 2 * len) {
      const __m128d wr = _mm_set1_pd(cr), wi = _mm_set_pd(ci, -ci);
      _mm_storeu_pd(o + i, _mm_add_pd(_mm_loadu_pd(o + i), cmul(wr, wi, _mm_loadu_pd(x + i))));
    }
  }
  TIRK_AVX_FN void cdiag(ptrdiff_t len, double gr, double gi, double hb, const double* d,
                         const double* x, double* o) {
    const __m256d vr = _mm256_set1_pd(gr);
    ptrdiff_t a = 0;
    for (; a + 2 <= len; a += 2) {
      const double c0 = gi + hb - d[a], c1 = gi + hb - d[a + 1];
      _mm256_storeu_pd(o + 2 * a,
                       cmul2(vr, _mm256_set_pd(c1, -c1, c0, -c0), _mm256_loadu_pd(x + 2 * a)));
    }
    if (a < len) {
      const double ci = gi + hb - d[a];
      _mm_storeu_pd(o + 2 * a, cmul(_mm_set1_pd(gr), _mm_set_pd(ci, -ci), _mm_loadu_pd(x + 2 * a)));
    }
  }
};
#undef TIRK_AVX_FN

// The processor can run the Avx policy.
inline bool avx_available() { return __builtin_cpu_supports("avx"); }
#else
inline bool avx_available() { return false; }
#endif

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
template <int N, class V = Sse2>
inline void axpy_real(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  V::raxpy(2 * static_cast<ptrdiff_t>(n) * n, a, re(x), re(o));
}

// o := a*x with a real
template <int N, class V = Sse2>
inline void assign_real(int n_, double a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  V::rscale(2 * static_cast<ptrdiff_t>(n) * n, a, re(x), re(o));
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
template <int N, class V = Sse2>
inline void axpy(int n_, cplx a, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  V::caxpy(static_cast<ptrdiff_t>(n) * n, a.real(), a.imag(), re(x), re(o));
}

// o += aL*op(a)*y + aR*y*op(a), op(a) = a (trans false) or a^H (true; a^T
// for a sign table), y = x or, with CT, y = x^H read in place (a partner
// stored in conjugate form).  Either coefficient may be zero (that side is
// skipped).  Each entry's coefficient is formed once and a whole row (left)
// or column (right) of y is taken with it; for a sign table s*(c*y) =
// (s*c)*y exactly.
template <int N, bool CT, class V, bool Proj>
inline void op_lr_y_impl(int n_, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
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
      const cplx cf = op_coef<Proj>(a, k, trans, aL);
      const double cr = cf.real(), ci = cf.imag();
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
      const cplx cf = op_coef<Proj>(a, k, trans, aR);
      const double cr = cf.real(), ci = cf.imag();
      const double* yc = xr + sq * sr[k];
      double* oc = orr + 2 * static_cast<ptrdiff_t>(dr[k]) * n;
      if constexpr (!CT) {
        V::caxpy(n, cr, ci, yc, oc);  // a column of x is contiguous
      } else {
#if defined(__SSE2__)
        const __m128d vr = _mm_set1_pd(cr), vi = _mm_set_pd(ci, -ci);
        for (int i = 0; i < n; ++i) {
          const __m128d y = _mm_xor_pd(_mm_loadu_pd(yc + sp * i), cflip);
          _mm_storeu_pd(oc + 2 * i, _mm_add_pd(_mm_loadu_pd(oc + 2 * i), cmul(vr, vi, y)));
        }
#else
        for (int i = 0; i < n; ++i) {
          const double u = yc[sp * i], v = -yc[sp * i + 1];
          oc[2 * i] += cr * u - ci * v;
          oc[2 * i + 1] += cr * v + ci * u;
        }
#endif
      }
    }
  }
}

// The sign tables and the projected operators, each with its coefficient
// formed at compile time.
template <int N, bool CT, class V = Sse2>
inline void op_lr_y(int n, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  if (a.val)
    op_lr_y_impl<N, CT, V, true>(n, a, trans, aL, aR, x, o);
  else
    op_lr_y_impl<N, CT, V, false>(n, a, trans, aL, aR, x, o);
}

// o += aL*op(a)*x + aR*x*op(a)
template <int N, class V = Sse2>
inline void op_lr(int n, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  op_lr_y<N, false, V>(n, a, trans, aL, aR, x, o);
}

// o += aL*op(a)*x^H + aR*x^H*op(a): equals op_lr of the conjugate
// transpose, bit for bit, without the copy.
template <int N, class V = Sse2>
inline void op_lr_ct(int n, const Op& a, bool trans, cplx aL, cplx aR, const cplx* x, cplx* o) {
  op_lr_y<N, true, V>(n, a, trans, aL, aR, x, o);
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
template <int N, class V = Sse2>
inline void commutator_damped(int n_, const Ham& h, cplx g, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  const double* xr = re(x);
  double* orr = re(o);
  // coefficient of element (a, b): g - i(h_a - h_b)
  for (int b = 0; b < n; ++b)
    V::cdiag(n, g.real(), g.imag(), h.diag[b], h.diag, xr + 2 * static_cast<ptrdiff_t>(b) * n,
             orr + 2 * static_cast<ptrdiff_t>(b) * n);
  for (int64_t k = 0; k < h.nnz; ++k) {
    const int32_t r = h.row[k], c = h.col[k];
    // left: o(r,:) += -i v x(c,:);  right: o(:,c) += i v x(:,r)
    const double vr = h.val[k].real(), vi = h.val[k].imag();
    // -i v = (vi, -vr)
    const double lr = vi, li = -vr;
#if defined(__SSE2__)
    const __m128d vlr = _mm_set1_pd(lr), vli = _mm_set_pd(li, -li);
    for (int j = 0; j < n; ++j) {
      double* od = orr + 2 * (r + static_cast<ptrdiff_t>(j) * n);
      _mm_storeu_pd(
          od,
          _mm_add_pd(_mm_loadu_pd(od),
                     cmul(vlr, vli, _mm_loadu_pd(xr + 2 * (c + static_cast<ptrdiff_t>(j) * n)))));
    }
#else
    for (int j = 0; j < n; ++j) {
      const double u = xr[2 * (c + static_cast<ptrdiff_t>(j) * n)],
                   v = xr[2 * (c + static_cast<ptrdiff_t>(j) * n) + 1];
      orr[2 * (r + static_cast<ptrdiff_t>(j) * n)] += lr * u - li * v;
      orr[2 * (r + static_cast<ptrdiff_t>(j) * n) + 1] += lr * v + li * u;
    }
#endif
    // i v = (-vi, vr)
    V::caxpy(n, -vi, vr, xr + 2 * static_cast<ptrdiff_t>(r) * n,
             orr + 2 * static_cast<ptrdiff_t>(c) * n);
  }
}

// o := -i[H, x] + g*x with H dense (Hermitian, upper triangle read): the
// two Hermitian products of BLAS, then the damping.
template <int N, class V = Sse2>
inline void commutator_dense(int n_, const cplx* h, cplx g, const cplx* x, cplx* o) {
  const int n = dim<N>(n_);
  blas::zhemm('L', 'U', n, n, cplx(0.0, -1.0), h, n, x, n, cplx(0.0, 0.0), o, n);
  blas::zhemm('R', 'U', n, n, cplx(0.0, 1.0), h, n, x, n, cplx(1.0, 0.0), o, n);
  if (g != cplx(0.0, 0.0)) axpy<N, V>(n, g, x, o);
}

// o += g + g^H (the coupling of ADO 1, whose partners of the other sign are
// the conjugates of those summed in g).
template <int N>
inline void add_hermitian_part(int n_, const cplx* g, cplx* o) {
  const int n = dim<N>(n_);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      o[i + static_cast<ptrdiff_t>(j) * n] +=
          g[i + static_cast<ptrdiff_t>(j) * n] + std::conj(g[j + static_cast<ptrdiff_t>(i) * n]);
}

// The weight of eigenpair lam of the system Liouvillian L in the virtual
// ADO X = -(gq - i L)^-1 S of the truncated top tier, taken as
// -S/gq + sum_k cf_k z_k (z_k^H S) over the nonzero eigenpairs (big: |gq|
// large enough to divide by; otherwise the -S/gq part is left out).  A pole
// on the real frequency axis (gq = i lam) leaves the pair out.
inline cplx virtual_weight(cplx gq, double lam, bool big) {
  const cplx den = gq - cplx(0.0, 1.0) * lam;
  if (!big) return cplx(0.0, -1.0 / lam);
  return 1.0 / gq - (std::abs(den) > 1e-300 ? 1.0 / den : cplx(0.0, 0.0));
}

// o := 0
template <int N>
inline void zero(int n_, cplx* o) {
  const int n = dim<N>(n_);
  std::fill(o, o + static_cast<ptrdiff_t>(n) * n, cplx(0.0, 0.0));
}

}  // namespace tirk::heom::kern
