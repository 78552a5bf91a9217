/*
 * Applies an instantaneous kick at the start of a time evolution: the stored density matrices are
 * replaced by their values just after a delta pulse. modinisystem kicks the dot itself, building a
 * Hermitian field from the deck and summing a commutator series for each matrix. The lead variants
 * multiply each matrix from tier 2 up by a complex factor in closed form. Both ways build the new
 * state in rho0 (rho0_spa when sparse) and copy it over rho last, so a second call would kick the
 * already kicked state.
 */
#include "system/excitation.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "io/value_bound.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// dst := src with src's shape (storage kept when the shape already agrees).
void copy_store(Z3& dst, const Z3& src) {
  // allocated() is tested first, so the extents of an empty dst are not asked for.
  if (!dst.allocated() || dst.extent(1) != src.extent(1) || dst.extent(2) != src.extent(2) ||
      dst.extent(3) != src.extent(3)) {
    dst.copy_from(src);
    return;
  }
  std::copy(src.begin(), src.end(), dst.begin());
}

// The same for the one-dimensional store that holds the sparse matrices.
void copy_store(Z1& dst, const Z1& src) {
  if (!dst.allocated() || dst.extent(1) != src.extent(1)) {
    dst.copy_from(src);
    return;
  }
  std::copy(src.begin(), src.end(), dst.begin());
}

// Reads one strength and leaves it in v divided by hbar. v is zeroed first, so a deck without the
// key means no kick.
double read_kick(State& s, const char* group, const char* key, double& v) {
  v = 0.0;
  Namelist nl(group);
  nl.key(key, v);
  nl.read(s.deck);
  // The bound is checked on the deck's own value, before the division by hbar.
  require_scale("modinisystem", "group " + std::string(group), key, v);
  v /= hbar;
  return v;
}

}  // namespace

// Reads and bounds the same deck values as modinisystem, chosen by the same nspin and norbs, but
// into locals: the state stays untouched. A new kick or key in modinisystem needs its counterpart
// here.
void check_kick_group(const State& s) {
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs;
  double a = 0.0, b = 0.0;
  auto one = [&](const char* group, const char* ka, const char* kb) {
    Namelist nl(group);
    nl.key(ka, a);
    if (kb) nl.key(kb, b);
    nl.read(s.deck);
    require_scale("modinisystem", "group " + std::string(group), ka, a);
    if (kb) require_scale("modinisystem", "group " + std::string(group), kb, b);
  };
  if (nspin == 1 && norbs == 1)
    one("inifield2", "vdot", nullptr);
  else if (nspin == 1 && norbs == 2)
    one("inifield3", "v01", "v02");
  else if (nspin == 2 && norbs == 1)
    one("inifield1", "vupdn", nullptr);
}

void modinisystem(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  if (s.jobinfo.lsparse) {
    rep.w("modinisystem: error! not yet available in sparse mode ");
    stop_run();
  }
  const int32_t nspin = s.info1.nspin, norbs = s.info1.norbs, n = s.info1.nrho;
  const int64_t nunk = m.rho.extent(3);
  // rho0 accumulates the kicked state, while rhotmp keeps the state before the kick as the source
  // of the first term. rho itself stays unchanged until the final copy.
  copy_store(m.rho0, m.rho);
  copy_store(m.rhotmp, m.rho);
  ExcitationWork& kw = s.tmpmatmod.kick;
  Z2& v = fock::sized(kw.v, n);
  Z2& a1 = fock::sized(kw.op1, n);
  Z2& a2 = fock::sized(kw.op2, n);
  fock::zero(v);
  if (nspin == 1 && norbs == 1) {
    read_kick(s, "inifield2", "vdot", m.vdot);
    rep.blank();
    rep.w(" initial external field strength vdot = ", m.vdot * hbar);
    rep.flush();
    fock::aop(s, 1, 1, a1);
    fock::gemm('C', 'N', m.vdot, a1, a1, 0.0, v);
  } else if (nspin == 1 && norbs == 2) {
    double& v01 = eq::at(s, eq::v01);
    double& v02 = eq::at(s, eq::v02);
    v01 = v02 = 0.0;
    Namelist nl("inifield3");
    nl.key("v01", v01).key("v02", v02);
    nl.read(s.deck);
    require_scale("modinisystem", "group inifield3", "v01", v01);
    require_scale("modinisystem", "group inifield3", "v02", v02);
    v01 /= hbar;
    v02 /= hbar;
    rep.blank();
    rep.w(" initial external field strength ");
    rep.w(" v01 = ", v01 * hbar, " v02 = ", v02 * hbar);
    rep.flush();
    fock::aop(s, 1, 1, a1);
    fock::gemm('C', 'N', v01, a1, a1, 0.0, v);
    fock::aop(s, 2, 1, a1);
    // Factor 1.0 on the old v adds the second level to the first; op1 can be reused because its
    // first product is already in v.
    fock::gemm('C', 'N', v02, a1, a1, 1.0, v);
  } else if (nspin == 2 && norbs == 1) {
    double& vupdn = eq::at(s, eq::vupdn);
    read_kick(s, "inifield1", "vupdn", vupdn);
    rep.blank();
    rep.w(" initial external field strength vupdn = ", vupdn * hbar);
    rep.flush();
    Z2& x = fock::sized(kw.prod, n);
    fock::aop(s, 1, 1, a1);
    fock::aop(s, 1, 2, a2);
    fock::gemm('C', 'N', vupdn, a1, a2, 0.0, x);
    // The spin-flip product alone is not Hermitian, so its adjoint is added.
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t i = 1; i <= n; ++i) v(i, j) = x(i, j) + std::conj(x(j, i));
  }
  for (auto& x : v) x *= 0.5;  // the applied kick W = V/2
  rep.blank();
  rep.w(" Dirac-Delta-type excitation field for the reduced system (t0 --> t0+) ");
  {
    // Reuses the storage of x, whose content is already in v. The printed field is the halved one:
    // a deck vdot of 0.4 shows as 0.2 on an occupied state.
    Z2& p = fock::sized(kw.prod, n);
    for (int64_t k = 0; k < v.size(); ++k) p.data()[k] = v.data()[k] * hbar;
    std::vector<double> work(static_cast<size_t>(v.size()));
    cmatout(n, n, p.data(), work.data());
  }
  // zhemm below reads only the upper triangle of v, so a lower triangle that disagreed would be
  // ignored silently.
  double h = 0.0;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) h += std::abs(v(i, j) - std::conj(v(j, i)));
  if (h >= 1e-9) {
    rep.blank();
    rep.w(" error in modinisystem ");
    rep.w(" Perturbation system Hamiltonian is found not Hermitian ", h);
    stop_run();
  }
  // rho -> rho + sum_k T_k with T_k = -i [W, T_{k-1}], T_0 = rho.
  Z2& t = fock::sized(kw.term, n);
  Z2& tn = fock::sized(kw.next, n);
  const cplx mi(0.0, -1.0), pi(0.0, 1.0);
  int32_t kmax = 0;
  for (int64_t ado = 1; ado <= nunk; ++ado) {
    const cplx* r = m.rhotmp.ptr(1, 1, ado);
    // The two calls together give -i(W r - r W); the first clears t with factor 0, the second adds
    // to it.
    blas::zhemm('L', 'U', n, n, mi, v.data(), n, r, n, 0.0, t.data(), n);
    blas::zhemm('R', 'U', n, n, pi, v.data(), n, r, n, 1.0, t.data(), n);
    cplx* out = m.rho0.ptr(1, 1, ado);
    const int64_t nn = static_cast<int64_t>(n) * n;
    double sum = 0.0;
    for (int64_t e = 0; e < nn; ++e) {
      out[e] += t.data()[e];
      sum += std::abs(t.data()[e]);
    }
    int32_t k = 1;
    // A zero first term means the matrix vanishes or commutes with the kick; all later terms are
    // then zero too.
    if (sum != 0.0) {
      for (;;) {
        blas::zhemm('L', 'U', n, n, mi, v.data(), n, t.data(), n, 0.0, tn.data(), n);
        blas::zhemm('R', 'U', n, n, pi, v.data(), n, t.data(), n, 1.0, tn.data(), n);
        double sk = 0.0;
        for (int64_t e = 0; e < nn; ++e) {
          out[e] += tn.data()[e];
          sk += std::abs(tn.data()[e]);
        }
        ++k;
        sum += sk;
        // The new term becomes the source of the next one; the old storage is overwritten in the
        // next pass.
        std::swap(t, tn);
        // A kick too strong for the series makes the terms grow without
        // bound; their sum overflows long before the term limit.
        if (!std::isfinite(sum)) {
          rep.blank();
          rep.w(" error in modinisystem ");
          rep.w(" expansion diverges after ", k, " terms: the kick is too strong ");
          stop_run();
        }
        // The terms carry no 1/k!, so they shrink geometrically. For a diagonal W whose two levels
        // differ by 0.5, an element's terms halve each time and the loop ends at k = 40, as 0.5^40
        // is about 9.1e-13.
        if (sk <= 1e-12 * sum) break;
        // Catches terms that neither shrink nor overflow: with a level difference of exactly 1
        // each term keeps the modulus of the one before.
        if (k >= 1000) {
          rep.blank();
          rep.w(" error in modinisystem ");
          rep.w(" maximal terms reached, ", int32_t{1000}, " not converged ");
          stop_run();
        }
      }
    }
    kmax = std::max(kmax, k);
  }
  double dmax = 0.0;
  for (int64_t e = 0; e < static_cast<int64_t>(n) * n; ++e)
    dmax = std::max(dmax, std::abs(m.rho0.data()[e] - m.rho.data()[e]));
  std::copy(m.rho0.begin(), m.rho0.end(), m.rho.begin());
  rep.blank();
  rep.w(" expansion for time-ordered propagator converged ");
  rep.w(" in modinisystem after ", kmax, " cycles        ");
  rep.w(" max(rho(0^+) - rho(0)) = ", dmax);
  rep.flush();
}

namespace {

// Factor 1 + sum over the ADO's drawers of g(x), g(x) = i x / (2 - i x),
// x the pulse its drawer sees; f(ado, factor) applies it.
template <class F>
void lead_factors(State& s, const D2& b, F&& f) {
  const auto& m = s.matmod;
  // Tier 1 is left out, so callers must have copied the whole state into the target beforehand.
  for (int32_t t = 2; t <= s.info1.ntier; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      cplx fac(1.0, 0.0);
      for (int32_t q = 0; q < t - 1; ++q) {
        // A matrix of tier t owns t - 1 consecutive entries: in tier 3 the second matrix reads
        // offsets 2 and 3 from ifirst(3).
        const int32_t d = m.indextable(m.ifirst(t) + (i - m.nfirst(t)) * (t - 1) + q);
        const double x = m.dipm(d) * b(m.ilead(d), m.mspin(d));
        // g(x) with its denominator made real, so it cannot vanish. For x = 2 this adds -0.5 +
        // 0.5i, and a single drawer gives the factor 0.5 + 0.5i.
        fac += cplx(-x * x, 2.0 * x) / (4.0 + x * x);
      }
      f(i, fac);
    }
}

void leads_dense(State& s, const D2& b) {
  auto& m = s.matmod;
  const int64_t nn = m.rho.extent(1) * m.rho.extent(2);
  copy_store(m.rho0, m.rho);
  lead_factors(s, b, [&](int64_t i, cplx fac) {
    const cplx* r = m.rho.ptr(1, 1, i);
    cplx* o = m.rho0.ptr(1, 1, i);
    for (int64_t e = 0; e < nn; ++e) o[e] = fac * r[e];
  });
  Z2& w = fock::sized(s.tmpmatmod.kick.prod, s.info1.nrho);
  double dmax = 0.0;
  for (int64_t e = 0; e < nn; ++e) {
    w.data()[e] = m.rho0.data()[e] - m.rho.data()[e];
    dmax = std::max(dmax, std::abs(w.data()[e]));
  }
  report().blank();
  report().w(" max(rho(0^+) - rho(0)) = ", dmax);
  report().flush();
  std::copy(m.rho0.begin(), m.rho0.end(), m.rho.begin());
}

void leads_sparse(State& s, const D2& b) {
  auto& sp = s.sparsemod;
  copy_store(sp.rho0_spa, sp.rho_spa);
  lead_factors(s, b, [&](int64_t i, cplx fac) {
    // Matrix i occupies nnz_spa(i) consecutive elements from ind_spa(i); with none stored the loop
    // does nothing.
    const int64_t at = sp.ind_spa(i);
    for (int64_t e = at; e < at + sp.nnz_spa(i); ++e) sp.rho0_spa(e) = fac * sp.rho_spa(e);
  });
  double dmax = 0.0;
  const int64_t at = sp.ind_spa(1);
  for (int64_t e = at; e < at + sp.nnz_spa(1); ++e)
    dmax = std::max(dmax, std::abs(sp.rho0_spa(e) - sp.rho_spa(e)));
  report().blank();
  report().w(" max(rho(0^+) - rho(0)) = ", dmax);
  report().flush();
  std::copy(sp.rho0_spa.begin(), sp.rho0_spa.end(), sp.rho_spa.begin());
}

}  // namespace

// The four entry points differ only in the store they change, dense or sparse, and in the pulse
// table, amps or deltav_amps.
void modinileads(State& s) { leads_dense(s, s.matmod.amps); }
void modinileads_deltav(State& s) { leads_dense(s, s.matmod.deltav_amps); }
void modinileads_spa(State& s) { leads_sparse(s, s.matmod.amps); }
void modinileads_deltav_spa(State& s) { leads_sparse(s, s.matmod.deltav_amps); }

}  // namespace tirk
