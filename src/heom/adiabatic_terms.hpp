// The adiabatic terms of the hierarchy operator (lad).  An ADO of the top
// tier couples upward through every drawer d; the ADO E above it either is
// stored (a tier kept by the adiabatic hierarchy), or is eliminated: E is
// taken as the propagator table of its fastest drawer e applied to the
// same-tier ADO E without e,
//   X = sigma bv G_L(e) op(x_p) - bv op(x_p) G_R(e)       (time-local form)
//   X = unvec(sigma bv L_L(e) vec(op x_p) - bv L_R(e) vec(op x_p))   (COP)
// (sigma = (-1)^(ntier-1), bv the product of the entry's sign factors), or,
// when other drawers of E decay nearly as fast, a weighted sum over them or
// a chain of such tables over all their orderings.  Every coupling of one
// (sign, spin, orbital) group is summed into a left and a right
// accumulator, L and R, and the group's operator A is applied once:
// y_i += -i A L + i R A.  Tiers between ntier and ntier_ad also take the
// system-operator tables on the ADO itself.
//
// The tables are those of prepare_ad (adiabatic/prepare_ad.hpp), in
// coordinate form, seen through AdTables (heom/inputs.hpp); the kernels below form dense n x n results from dense
// operands, in a fixed order, without allocation.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "heom/inputs.hpp"

namespace tirk::heom::ad {

// X (+)= aL T_L(e) . op + aR T_R(e) . op applied to the dense n x n matrix
// b: with cop the Liouville-space lists of drawer e (zgelvl, zgelvr),
// otherwise the Hilbert-space ones (aL G_L b + aR b G_R).  beta0: X is set,
// not added to.
inline void apply_drawer(const AdTables& m, bool cop, int32_t e, int n, double aL, double aR,
                         const cplx* b, cplx* x, bool beta0) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  if (beta0)
    for (int64_t k = 0; k < nn; ++k) x[k] = cplx(0.0, 0.0);
  if (cop) {
    const int32_t nl = (*m.nnz_lvl)(e), nr = (*m.nnz_lvr)(e);
    if (nl > 0) {
      const int32_t* r = m.irow_lvl->ptr(1, e);
      const int32_t* c = m.icol_lvl->ptr(1, e);
      const cplx* v = m.cval_lvl->ptr(1, e);
      for (int32_t k = 0; k < nl; ++k) x[r[k] - 1] += aL * (v[k] * b[c[k] - 1]);
    }
    if (nr > 0) {
      const int32_t* r = m.irow_lvr->ptr(1, e);
      const int32_t* c = m.icol_lvr->ptr(1, e);
      const cplx* v = m.cval_lvr->ptr(1, e);
      for (int32_t k = 0; k < nr; ++k) x[r[k] - 1] += aR * (v[k] * b[c[k] - 1]);
    }
    return;
  }
  const int32_t nz = (*m.nnz_zgf)(e);
  if (nz == 0) return;
  const int32_t* r = m.irow_zgf->ptr(1, e);
  const int32_t* c = m.icol_zgf->ptr(1, e);
  const cplx* vl = m.cval_zgfl->ptr(1, e);
  const cplx* vr = m.cval_zgfr->ptr(1, e);
  for (int32_t k = 0; k < nz; ++k) {
    const int64_t i = r[k] - 1, j = c[k] - 1;
    const cplx wl = aL * vl[k], wr = aR * vr[k];
    // G_L b: row i of x takes G(i, j) times row j of b; b G_R: column j of
    // x takes column i of b times G(i, j)
    for (int64_t q = 0; q < n; ++q) {
      x[i + q * n] += wl * b[j + q * n];
      x[q + j * n] += b[q + i * n] * wr;
    }
  }
}

// X := T_L(s) . b + sr T_R(s) . b with the tables summed over the selected
// drawers of system operator so (sr = -1: the commutator form of an even
// ADO; +1: the anticommutator form of an odd one, B rho of the correlation
// functions).
inline void apply_sop(const AdTables& m, bool cop, int32_t so, int n, const cplx* b, cplx* x, double sr = -1.0) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  for (int64_t k = 0; k < nn; ++k) x[k] = cplx(0.0, 0.0);
  if (cop) {
    const int32_t nl = (*m.nnz_lvlsop)(so), nr = (*m.nnz_lvrsop)(so);
    if (nl > 0) {
      const int32_t* r = m.irow_lvlsop->ptr(1, so);
      const int32_t* c = m.icol_lvlsop->ptr(1, so);
      const cplx* v = m.cval_lvlsop->ptr(1, so);
      for (int32_t k = 0; k < nl; ++k) x[r[k] - 1] += v[k] * b[c[k] - 1];
    }
    if (nr > 0) {
      const int32_t* r = m.irow_lvrsop->ptr(1, so);
      const int32_t* c = m.icol_lvrsop->ptr(1, so);
      const cplx* v = m.cval_lvrsop->ptr(1, so);
      for (int32_t k = 0; k < nr; ++k) x[r[k] - 1] += sr * (v[k] * b[c[k] - 1]);
    }
    return;
  }
  const int32_t nz = (*m.nnz_sop)(so);
  if (nz == 0) return;
  const int32_t* r = m.irow_sop->ptr(1, so);
  const int32_t* c = m.icol_sop->ptr(1, so);
  const cplx* vl = m.cval_sopl->ptr(1, so);
  const cplx* vr = m.cval_sopr->ptr(1, so);
  for (int32_t k = 0; k < nz; ++k) {
    const int64_t i = r[k] - 1, j = c[k] - 1;
    for (int64_t q = 0; q < n; ++q) {
      x[i + q * n] += vl[k] * b[j + q * n];
      x[q + j * n] += sr * (b[q + i * n] * vr[k]);
    }
  }
}

// dst := p or p^H (ct), n x n.
inline void op_copy(int n, const cplx* p, bool ct, cplx* dst) {
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i)
      dst[i + j * n] = ct ? std::conj(p[j + i * n]) : p[i + j * n];
}

// acc += w x over n x n.
inline void axpy(int64_t nn, cplx w, const cplx* x, cplx* acc) {
  for (int64_t k = 0; k < nn; ++k) acc[k] += w * x[k];
}

}  // namespace tirk::heom::ad
