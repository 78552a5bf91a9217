/*
 * Computes currents, energies, occupations and the reduced density matrix from the ADOs, in dense
 * or sparse storage. Occupations and the system energy need ADO 1 alone; the currents and the
 * coupling energy are the imaginary and real parts of the same tier-2 traces. Nearly all routines
 * share the work matrices obs.w1 and obs.w2, so a result left there does not survive a call to
 * another of them.
 */
#include "system/observables.hpp"

#include "base/ado_store.hpp"
#include "base/blas_lapack.hpp"
#include "reservoir/numbering.hpp"
#include "system/fockmat.hpp"
#include "utility/amsmm.hpp"
#include "utility/amstrace.hpp"
#include "utility/coo.hpp"

namespace tirk {

namespace {

// Tier-2 ADO of drawer d (ADO 1's partner), 0 when the hierarchy holds
// none: the same partners as ADO 1's own equation, so the currents see
// exactly the terms that move the occupation.
int64_t tier2_ado(const State& s, int32_t d) { return s.matmod.ado1_partner(d); }

// Under lscale a tier-2 ADO has to be weighted by the dbsqrt of its drawer before it enters a sum
// over drawers; otherwise the weight is 1.
double scale_factor(const State& s, int32_t i, int32_t sp, int32_t k, int32_t a) {
  return s.jobinfo.lscale ? s.matmod.dbsqrt(i, sp, k, a, 1) : 1.0;
}

// Sum over (s, i, alpha) of the traces Tr(a(i,s) X) with X the weighted sum
// of the tier-2 ADOs of the sign-1 drawers of (alpha, i, s); f receives
// (alpha, spin, trace) in the loop order s, i, alpha.  In sparse storage the
// trace is taken per drawer and the per-drawer sum is handed over whole.
template <class F>
void tier2_traces(State& s, F&& f) {
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs, nalf = s.info1.nalf,
                ncor = s.info1.ncor, n = s.info1.nrho;
  // With one tier there are no partners, yet f is still called with zero for each combination, so
  // callers need no case of their own.
  if (s.info1.ntier < 2) {
    for (int32_t sp = 1; sp <= nspin; ++sp)
      for (int32_t i = 1; i <= norbs; ++i)
        for (int32_t a = 1; a <= nalf; ++a) f(a, sp, cplx(0.0, 0.0), false);
    return;
  }
  if (!s.jobinfo.lsparse) {
    // This overwrites obs.w2, so a caller must have finished with that matrix before asking for
    // the traces.
    Z2& w = fock::sized(s.tmpmatmod.obs.w2, n);
    const DenseAdosC store = dense_ados(s.matmod.rho);
    for (int32_t sp = 1; sp <= nspin; ++sp)
      for (int32_t i = 1; i <= norbs; ++i)
        for (int32_t a = 1; a <= nalf; ++a) {
          fock::zero(w);
          cplx* wp = w.data();
          for (int32_t k = 1; k <= ncor; ++k) {
            const int64_t ado = tier2_ado(s, look4drawer(s, 1, a, i, sp, k));
            if (ado == 0) continue;
            const double fk = scale_factor(s, i, sp, k, a);
            const cplx* r = store.ado(ado);
            for (int64_t e = 0; e < static_cast<int64_t>(n) * n; ++e) wp[e] += fk * r[e];
          }
          cplx t;
          // The trace is linear, so summing the weighted ADOs first needs one trace for all ncor
          // drawers instead of one each.
          zams_trace_ab(s, 'n', i, sp, w.data(), n, t);
          f(a, sp, t, false);
        }
    return;
  }
  const auto& sm = s.sparsemod;
  const bool proj = s.project.lprams;
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i <= norbs; ++i)
      for (int32_t a = 1; a <= nalf; ++a) {
        cplx acc(0.0, 0.0);
        for (int32_t k = 1; k <= ncor; ++k) {
          const int64_t ado = tier2_ado(s, look4drawer(s, 1, a, i, sp, k));
          if (ado == 0) continue;
          // The ADO's elements lie together in the value, row and column arrays, nnz of them
          // starting at this position.
          const int64_t at = sm.ind_spa(ado);
          const int32_t nnz = sm.nnz_spa(ado);
          cplx t(0.0, 0.0);
          // An ADO without stored elements contributes zero, and its position is not used.
          if (nnz > 0) {
            if (proj)
              zams_trace_ab_spa_proj(s, 'n', i, sp, nnz, sm.rho_spa.ptr(at), sm.irow_spa.ptr(at),
                                     sm.icol_spa.ptr(at), t);
            else
              zams_trace_ab_spa(s, 'n', i, sp, nnz, sm.rho_spa.ptr(at), sm.irow_spa.ptr(at),
                                sm.icol_spa.ptr(at), t);
          }
          acc += scale_factor(s, i, sp, k, a) * t;
        }
        f(a, sp, acc, true);
      }
}

}  // namespace

// In dense storage the result points into the ADO store itself and work stays untouched; in sparse
// storage it points to work. The caller must therefore not write through it or assume that work
// was filled.
const cplx* ado1_dense(State& s, Z2& work) {
  if (!s.jobinfo.lsparse) return dense_ados(s.matmod.rho).ado(1);
  const auto& sm = s.sparsemod;
  const int32_t n = s.info1.nrho;
  fock::ensure(work, n);
  const int64_t at = sm.ind_spa(1);
  const int32_t nnz = sm.nnz_spa(1);
  // An empty ADO must be cleared explicitly, since work may still hold the matrix of an earlier
  // call.
  if (nnz > 0)
    zmat_coo2dns(nnz, sm.irow_spa.ptr(at), sm.icol_spa.ptr(at), sm.rho_spa.ptr(at), work.data(), n,
                 n, n);
  else
    fock::zero(work);
  return work.data();
}

// Fills jt per lead and spin and jleads per lead, then copies out the first two leads. With a
// single lead j21 and j22 are not assigned, so the caller must set them beforehand.
void calcj(State& s, double& j11, double& j21, double& j12, double& j22) {
  auto& m = s.matmod;
  const int32_t nspin = s.info1.nspin, nalf = s.info1.nalf;
  m.jt.fill(0.0);
  // Contributions of all orbitals add up in the entry of their lead and spin: a trace with
  // imaginary part 0.25 changes it by -0.5.
  tier2_traces(s, [&](int32_t a, int32_t sp, cplx t, bool) { m.jt(a, sp) -= 2.0 * t.imag(); });
  for (auto& x : m.jt) x *= current_unit;
  m.jleads.fill(0.0);
  // Summed after the unit conversion, so jleads needs no factor of its own.
  for (int32_t a = 1; a <= nalf; ++a)
    for (int32_t sp = 1; sp <= nspin; ++sp) m.jleads(a) += m.jt(a, sp);
  j11 = m.jt(1, 1);
  j12 = nspin == 2 ? m.jt(1, 2) : 0.0;
  if (nalf >= 2) {
    j21 = m.jt(2, 1);
    j22 = nspin == 2 ? m.jt(2, 2) : 0.0;
  }
}

// Returns the system energy in e1, the coupling energy in e2 and their sum in e3, all in internal
// units because hs is.
void calcenergy(State& s, double& e1, double& e2, double& e3) {
  auto& m = s.matmod;
  const int32_t n = s.info1.nrho;
  Z2& w1 = fock::sized(s.tmpmatmod.obs.w1, n);
  const cplx* r = ado1_dense(s, w1);
  // Dense storage returned a pointer to the store, so ADO 1 is copied; in sparse storage it is
  // already in w1 and copying onto itself is avoided.
  if (r != w1.data()) std::copy(r, r + static_cast<int64_t>(n) * n, w1.data());
  Z2& w2 = fock::sized(s.tmpmatmod.obs.w2, n);
  blas::zgemm('N', 'N', n, n, n, 1.0, m.hs.data(), n, w1.data(), n, 0.0, w2.data(), n);
  // The time-dependent part dhs is added to the product already in w2, hence the final factor 1.0.
  if (s.flagflow.igroundsteady > 1)
    blas::zgemm('N', 'N', n, n, n, 1.0, m.dhs.data(), n, w1.data(), n, 1.0, w2.data(), n);
  double esys = 0.0;
  // esys must be taken before tier2_traces, which in dense storage reuses w2.
  for (int32_t k = 1; k <= n; ++k) esys += w2(k, k).real();
  double esb = 0.0;
  // Twice the real part is the trace plus its complex conjugate, so the sign-1 drawers suffice.
  tier2_traces(s, [&](int32_t, int32_t, cplx t, bool) { esb += 2.0 * t.real(); });
  e1 = esys;
  e2 = esb;
  e3 = esys + esb;
}

namespace {

// <n(i, sp)> of ADO 1 for every spin and orbital, in the order s, i.
template <class F>
void occupations(State& s, F&& f) {
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs, n = s.info1.nrho;
  Z2& w1 = fock::sized(s.tmpmatmod.obs.w1, n);
  if (!s.jobinfo.lsparse) {
    const cplx* r = dense_ados(s.matmod.rho).ado(1);
    for (int32_t sp = 1; sp <= nspin; ++sp)
      for (int32_t i = 1; i <= norbs; ++i) {
        // Here the occupation is the trace of a rho a^T: w1 = a rho, then the trace with the
        // transposed a. This needs no number operator.
        zamsmm1(s, 'l', 'n', 'n', i, sp, 1.0, r, n, 0.0, w1.data(), n);
        cplx w;
        zams_trace_ab(s, 't', i, sp, w1.data(), n, w);
        f(i, sp, w);
      }
    return;
  }
  // The returned pointer can be ignored, as this branch is reached in sparse storage only, where
  // w1 itself is filled.
  ado1_dense(s, w1);
  Z2& w2 = fock::sized(s.tmpmatmod.obs.w2, n);
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i <= norbs; ++i) {
      // zhemm reads just the upper triangle of the stored number operator and takes the rest as
      // its conjugate.
      blas::zhemm('L', 'U', n, n, 1.0, s.matmod.znms.ptr(1, 1, i, sp), n, w1.data(), n, 0.0,
                  w2.data(), n);
      cplx w(0.0, 0.0);
      for (int32_t k = 1; k <= n; ++k) w += w2(k, k);
      f(i, sp, w);
    }
}

}  // namespace

// occup and occdn need room for norbs values. With one spin occdn is not written and ndn stays 0.
void calcocc(State& s, double& nup, double& ndn, cplx* occup, cplx* occdn) {
  nup = 0.0;
  ndn = 0.0;
  occupations(s, [&](int32_t i, int32_t sp, cplx w) {
    if (sp == 1) {
      occup[i - 1] = w;
      nup += w.real();
    } else {
      occdn[i - 1] = w;
      ndn += w.real();
    }
  });
}

void calcocc_detail(State& s) {
  auto& m = s.matmod;
  m.pocc.fill(0.0);
  occupations(s, [&](int32_t i, int32_t sp, cplx w) { m.pocc(i, sp) = w.real(); });
}

// Element (j, mo) is the trace of a(mo)^H a(j) rho, so the first index is the orbital that is
// annihilated and the diagonal holds the occupations. rho1 must not lie in obs.w1 or obs.w2, which
// are overwritten here.
void calc_rsdm(State& s, const cplx* rho1, int32_t n, int32_t norbs, int32_t nspin, Z3& rsdm) {
  rsdm.fill(cplx(0.0, 0.0));
  const int32_t nr = s.info1.nrho;
  Z2& w1 = fock::sized(s.tmpmatmod.obs.w1, nr);
  Z2& w2 = fock::sized(s.tmpmatmod.obs.w2, nr);
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t j = 1; j <= norbs; ++j) {
      // a(j) rho does not depend on mo, so it is formed once and kept in w1 for the whole inner
      // loop.
      zamsmm1(s, 'l', 'n', 'n', j, sp, 1.0, rho1, n, 0.0, w1.data(), nr);
      for (int32_t mo = 1; mo <= norbs; ++mo) {
        zamsmm1(s, 'l', 'c', 'n', mo, sp, 1.0, w1.data(), nr, 0.0, w2.data(), nr);
        cplx t(0.0, 0.0);
        for (int32_t r = 1; r <= nr; ++r) t += w2(r, r);
        rsdm(j, mo, sp) = t;
      }
    }
  // Removes numerical deviations from Hermitian form by averaging each element with the conjugate
  // of its partner: 0.3+0.1i and 0.1-0.1i become 0.2+0.1i and 0.2-0.1i. On the diagonal this
  // leaves the real part.
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
    for (int32_t q = 1; q <= s.info1.norbs; ++q)
      for (int32_t r = 1; r <= q; ++r) {
        const cplx x = (rsdm(q, r, sp) + std::conj(rsdm(r, q, sp))) * 0.5;
        rsdm(q, r, sp) = x;
        rsdm(r, q, sp) = std::conj(x);
      }
}

}  // namespace tirk
