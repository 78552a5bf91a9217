// Hubbard chain: common level (or one per spin), nearest-neighbour hopping
// along an open chain and on-site repulsion; or, with lhf, the Hartree-Fock
// mean field that follows the caller's reduced density matrix.
#include "base/alloc.hpp"
#include "io/report.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "utility/amsmm.hpp"

namespace tirk {

namespace {

// Reports the parameters in deck units and then converts them in place. It must run once per run
// of the program, since a second pass would divide by hbar again; lhub_done guards this.
void first_build(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  rep.w("calchs: Hubbard model Hamiltonian is used, parameters are ");
  rep.w("calchs: lhf    = ", m.lhf);
  rep.w("calchs: vcoup  = ", m.vcoup);
  rep.w("calchs: uu     = ", eq::at(s, eq::uu));
  rep.w("calchs: fixdot = ", s.eparat.fixdot);
  rep.w("calchs: lspinsymm = ", m.lspinsymm);
  rep.w("calchs: lorbsymm  = ", m.lorbsymm);
  rep.w("calchs: lspindiff = ", m.lspindiff);
  if (m.lspindiff) {
    rep.w("calchs: eup    = ", eq::at(s, eq::eup));
    rep.w("calchs: edown  = ", eq::at(s, eq::edown));
  } else {
    rep.w("calchs: edot   = ", eq::at(s, eq::edot));
  }
  rep.flush();
  // All four energies are converted, whichever of them lspindiff selects, so later builds can read
  // any of them in internal units.
  for (int f : {eq::edot, eq::eup, eq::edown, eq::uu}) eq::at(s, f) /= hbar;
  m.vcoup /= hbar;
}

// Builds the interacting chain with dense products; it does not depend on the density matrix.
void full_build(State& s) {
  auto& m = s.matmod;
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  Z2 a, b, w, x, y;
  fock::ensure(x, n);
  fock::ensure(w, n);
  fock::ensure(y, n);
  for (int32_t i = 1; i <= norbs; ++i)
    for (int32_t sp = 1; sp <= nspin; ++sp) {
      // Spin 1 takes eup and the other spin edown when the levels differ by spin.
      const double e = m.lspindiff ? eq::at(s, sp == 1 ? eq::eup : eq::edown) : eq::at(s, eq::edot);
      fock::nop(s, i, sp, w);
      fock::axpy(e, w, m.hs);
    }
  fock::zero(x);
  // The bonds run from i to i + 1 and stop at the last orbital, so the chain is not closed to a
  // ring and a single orbital has no hop. x collects one direction; its adjoint brings the other.
  for (int32_t i = 1; i + 1 <= norbs; ++i)
    for (int32_t sp = 1; sp <= nspin; ++sp) {
      fock::aop(s, i, sp, a);
      fock::aop(s, i + 1, sp, b);
      fock::gemm('C', 'N', m.vcoup, a, b, 1.0, x);
    }
  fock::add_plus_adjoint(x, m.hs);
  // sum over s, s' of a+(i,s) a+(i,s') a(i,s') a(i,s): the s = s' terms vanish.
  fock::zero(y);
  for (int32_t i = 1; i <= norbs; ++i)
    for (int32_t s1 = 1; s1 <= nspin; ++s1)
      for (int32_t s2 = 1; s2 <= nspin; ++s2) {
        fock::aop(s, i, s1, a);
        fock::aop(s, i, s2, b);
        fock::gemm('N', 'N', 1.0, b, a, 0.0, w);  // a(s') a(s)
        fock::gemm('C', 'N', 1.0, b, w, 0.0, x);  // a+(s') a(s') a(s)
        fock::gemm('C', 'N', 1.0, a, x, 1.0, y);  // a+(s) ...
      }
  // Each pair of different spins was counted in both orders, hence the half: with two spins (1,2)
  // and (2,1) both give n1 n2, and together they contribute uu once.
  fock::axpy(0.5 * eq::at(s, eq::uu), y, m.hs);
}

// Replaces the repulsion by a level shift taken from the occupations in rho, so hs must be built
// again whenever rho changes.
void mean_field_build(State& s, const cplx* rho) {
  auto& m = s.matmod;
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  request(m.rsdm, "rsdm", norbs, norbs, nspin);
  calc_rsdm(s, rho, n, norbs, nspin, m.rsdm);
  auto& r = m.rsdm;
  // Both spins get their mean, so occupations 0.8 and 0.4 both become 0.6 and the shifts below
  // stay equal for the two spins.
  if (m.lspinsymm && nspin > 1) {
    for (int32_t j = 1; j <= norbs; ++j)
      for (int32_t i = 1; i <= norbs; ++i) {
        r(i, j, 1) = (r(i, j, 1) + r(i, j, 2)) * 0.5;
        r(i, j, 2) = r(i, j, 1);
      }
  }
  // Averages the two diagonal entries only; the elements between the orbitals are left as they
  // are.
  if (m.lorbsymm && norbs == 2) {
    for (int32_t sp = 1; sp <= nspin; ++sp) {
      const cplx v = (r(1, 1, sp) + r(2, 2, sp)) * 0.5;
      r(1, 1, sp) = v;
      r(2, 2, sp) = v;
    }
  }
  Z2& a = fock::sized(s.tmpmatmod.ham.op, n);
  Z2& w = fock::sized(s.tmpmatmod.ham.term, n);
  fock::zero(w);
  const double edot = eq::at(s, eq::edot), uu = eq::at(s, eq::uu);
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i <= norbs; ++i) {
      // nspin + 1 - sp is the opposite spin (1 gives 2, 2 gives 1): an electron feels the mean
      // occupation of the other spin. With one spin there is no partner and the bare level is
      // used.
      const double e = nspin > 1 ? edot + uu * r(i, i, nspin + 1 - sp).real() : edot;
      fock::aop(s, i, sp, a);
      zamsmm1(s, 'l', 'c', 'n', i, sp, e, a.data(), n, 1.0, w.data(), n);
    }
  fock::axpy(1.0, w, m.hs);
  // The level part is already in hs; without clearing w, add_plus_adjoint would add it twice more.
  fock::zero(w);
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i + 1 <= norbs; ++i) {
      fock::aop(s, i + 1, sp, a);
      zamsmm(s, 'l', 'c', 'n', i, sp, m.vcoup, a.data(), n, 1.0, w.data(), n);
    }
  fock::add_plus_adjoint(w, m.hs);
}

}  // namespace

void hamil_hubbard(State& s, const cplx* rho) {
  // The conversion must come before either build, as both read the energies in internal units.
  if (!s.hscount.lhub_done) {
    first_build(s);
    s.hscount.lhub_done = true;
  }
  // rho is read on this branch alone, so the full model ignores it.
  if (s.matmod.lhf)
    mean_field_build(s, rho);
  else
    full_build(s);
}

}  // namespace tirk
