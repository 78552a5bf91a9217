// Kernels that apply a fermionic operator to an ADO held in coordinate form
// (the sparse store), writing into a dense n x n matrix (column-major).
//
// In the Fock basis an annihilator a has at most one nonzero, +-1, in each
// column and in each row, so a X and X a of a coordinate list X cost one
// look-up per stored element instead of a pass over whole rows and columns
// of an expanded matrix:
//   left   X(r, c) = v, a(r', r) = s   ->  (a X)(r', c) += s v
//   right  X(r, c) = v, a(c, c') = s   ->  (X a)(r, c') += v s
// a^T swaps the two maps; a partner stored in conjugate form is read as
// X^H(r, c) = conj(X(c, r)).  A call adds its left terms over all stored
// elements, then its right terms; each element of o receives at most one
// of each (a has one nonzero per row and column), as in the dense kernels,
// and every term is the same product of the same coefficient and value, so
// both give the same bits at every stored position (the dense ones add
// zeros elsewhere).  Nothing here allocates.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "heom/kernels.hpp"
#include "base/coo_view.hpp"

namespace tirk::heom::kern {

// The two maps of an operator with at most one nonzero per column and row:
// column j has its nonzero a(crow[j], j) = csgn[j], row i has a(i, rcol[i])
// = rsgn[i]; -1 where the column (row) is empty.  Indices 0-based.
struct OpMap {
  const int32_t* crow;
  const double* csgn;
  const int32_t* rcol;
  const double* rsgn;
};

// The maps of a (n x n, its coordinate list) into crow, csgn, rcol, rsgn (n
// each).  False when a column or a row holds more than one entry.
inline bool build_op_map(int n, const Op& a, int32_t* crow, double* csgn, int32_t* rcol,
                         double* rsgn) {
  std::fill(crow, crow + n, -1);
  std::fill(rcol, rcol + n, -1);
  std::fill(csgn, csgn + n, 0.0);
  std::fill(rsgn, rsgn + n, 0.0);
  for (int32_t k = 0; k < a.nnz; ++k) {
    const int32_t r = a.row[k], c = a.col[k];
    if (r < 0 || r >= n || c < 0 || c >= n || crow[c] >= 0 || rcol[r] >= 0) return false;
    crow[c] = r;
    csgn[c] = a.sgn[k];
    rcol[r] = c;
    rsgn[r] = a.sgn[k];
  }
  return true;
}

namespace detail {
// o(d) += (s cr, s ci) * (u, v), written as the dense kernels write it.
inline void add_term(double s, double cr, double ci, double u, double v, double* od) {
  const double fr = s * cr, fi = s * ci;
#if defined(__SSE2__)
  const __m128d y = _mm_set_pd(v, u);
  _mm_storeu_pd(od, _mm_add_pd(_mm_loadu_pd(od), cmul(_mm_set1_pd(fr), _mm_set_pd(fi, -fi), y)));
#else
  od[0] += fr * u - fi * v;
  od[1] += fr * v + fi * u;
#endif
}

// One side of op_lr_coo: each stored element y(r, c) meets the map at r
// (Left: o(dst[r], c) += sg[r] a y(r, c)) or at c (the right side: o(r,
// dst[c]) += sg[c] a y(r, c)).
template <bool CT, bool Left>
inline void op_side_coo(int n, const int32_t* dst, const double* sg, cplx a, const CooCView& x,
                        double* orr) {
  const double* xv = re(x.val);
  const int32_t* yr = CT ? x.col : x.row;
  const int32_t* yc = CT ? x.row : x.col;
  const double cr = a.real(), ci = a.imag();
  for (int32_t k = 0; k < x.nnz; ++k) {
    const int32_t r = yr[k] - 1, c = yc[k] - 1, key = Left ? r : c, d = dst[key];
    if (d < 0) continue;
    const double u = xv[2 * k], v = CT ? -xv[2 * k + 1] : xv[2 * k + 1];
    const ptrdiff_t at = Left ? d + static_cast<ptrdiff_t>(c) * n : r + static_cast<ptrdiff_t>(d) * n;
    add_term(sg[key], cr, ci, u, v, orr + 2 * at);
  }
}
}  // namespace detail

// o += aL*op(a)*y + aR*y*op(a), op(a) = a or a^T (trans), y = x or x^H
// (CT) with x a coordinate list of 1-based coordinates.  A zero coefficient
// skips its side.
template <bool CT>
inline void op_lr_coo(int n, const OpMap& a, bool trans, cplx aL, cplx aR, const CooCView& x,
                      cplx* o) {
  if (aL != cplx(0.0, 0.0))
    detail::op_side_coo<CT, true>(n, trans ? a.rcol : a.crow, trans ? a.rsgn : a.csgn, aL, x, re(o));
  if (aR != cplx(0.0, 0.0))
    detail::op_side_coo<CT, false>(n, trans ? a.crow : a.rcol, trans ? a.csgn : a.rsgn, aR, x, re(o));
}

// o += a*x at x's stored elements (a complex).
inline void axpy_coo(int n, cplx a, const CooCView& x, cplx* o) {
  double* orr = re(o);
  const double* xv = re(x.val);
  for (int32_t k = 0; k < x.nnz; ++k)
    detail::add_term(1.0, a.real(), a.imag(), xv[2 * k], xv[2 * k + 1],
                     orr + 2 * ((x.row[k] - 1) + static_cast<ptrdiff_t>(x.col[k] - 1) * n));
}

// o := w*y (first: o zeroed, then the stored elements set) or o += w*y, w
// real, y = x or x^H (CT).
template <int N, bool CT>
inline void accumulate_real_coo(int n_, double w, const CooCView& x, bool first, cplx* o) {
  const int n = dim<N>(n_);
  if (first) zero<N>(n, o);
  double* orr = re(o);
  const double* xv = re(x.val);
  const int32_t* yr = CT ? x.col : x.row;
  const int32_t* yc = CT ? x.row : x.col;
  const double wi = CT ? -w : w;
  for (int32_t k = 0; k < x.nnz; ++k) {
    double* od = orr + 2 * ((yr[k] - 1) + static_cast<ptrdiff_t>(yc[k] - 1) * n);
    od[0] += w * xv[2 * k];
    od[1] += wi * xv[2 * k + 1];
  }
}

}  // namespace tirk::heom::kern
