// Spinless models: one level, two levels with interaction and a hopping
// that carries a phase, three levels coupled by hoppings.
#include <cmath>

#include "io/report.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

namespace {

void header(State& s) {
  auto& rep = report();
  rep.blank();
  rep.w(" parameters for Hamiltonian ");
}

}  // namespace

void hamil_level(State& s) {
  hsdetail::read_model_group(s, "para2", {{"edot", eq::edot}});
  double& edot = eq::at(s, eq::edot);
  // eup0 takes the level in deck units, so this line has to come before the division by hbar.
  s.eparas.eup0 = edot;
  if (s.matmod.lprths) {
    header(s);
    report().w(" edot = ", edot);
  }
  // edot is a reference, so the stored parameter itself is changed and later readers see the
  // divided value.
  edot /= hbar;
  Z2 w;
  fock::nop(s, 1, 1, w);
  // The term is added to hs; this function does not clear what hs held on entry.
  fock::axpy(edot, w, s.matmod.hs);
}

void hamil_twolevel(State& s) {
  using namespace eq;
  hsdetail::read_model_group(
      s, "para3", {{"engy01", engy01}, {"engy02", engy02}, {"u12", u12}, {"t12", t12}, {"phi12", phi12}});
  auto& m = s.matmod;
  if (m.lprths) {
    header(s);
    report().f("(' e01 = ', f14.8, 2x, ' e02 = ', f14.8, 2x,  ' u12 = ', f14.8, 2x, ' t12 = ', "
               "f14.8, ' phi12 = ', f14.8)",
               at(s, engy01), at(s, engy02), at(s, u12), at(s, t12), at(s, phi12));
    report().flush();
  }
  // phi12 is missing from the list because it is an angle in radians, not an energy.
  for (int f : {engy01, engy02, u12, t12}) at(s, f) /= hbar;
  Z2 n1, n2, a1, a2, x;
  fock::nop(s, 1, 1, n1);
  fock::nop(s, 2, 1, n2);
  fock::aop(s, 1, 1, a1);
  fock::aop(s, 2, 1, a2);
  fock::ensure(x, s.info1.nrho);
  fock::axpy(at(s, engy01), n1, m.hs);
  fock::axpy(at(s, engy02), n2, m.hs);
  const cplx ph = std::polar(1.0, at(s, phi12));
  // Builds t12 * exp(i phi12) * a1^H * a2 in x. This is only one direction of the hopping; adding
  // x together with its adjoint keeps hs Hermitian for any phase. With phi12 = pi the phase factor
  // is -1 and the hopping changes sign.
  fock::gemm('C', 'N', at(s, t12) * ph, a1, a2, 0.0, x);
  fock::add_plus_adjoint(x, m.hs);
  // beta = 1 accumulates into hs. The product n1 n2 is nonzero only where both levels are filled,
  // so u12 touches no other state.
  fock::gemm('N', 'N', at(s, u12), n1, n2, 1.0, m.hs);
  // With a steady-state run and field type 2 the level shifts are part of the static Hamiltonian.
  // They are used as stored, with no division by hbar here.
  if (m.forcesteady && m.dfieldtype == 2) {
    fock::axpy(m.dedot1, n1, m.hs);
    fock::axpy(m.dedot2, n2, m.hs);
  }
}

void hamil_threelevel(State& s) {
  using namespace eq;
  hsdetail::read_model_group(s, "sys3level",
                             {{"engy01", engy01}, {"engy02", engy02}, {"engy03", engy03},
                              {"t12", t12}, {"t23", t23}, {"t13", t13}});
  auto& m = s.matmod;
  if (m.lprths) {
    header(s);
    report().f("(' e01 = ', f14.8, 2x, ' e02 = ', f14.8, 2x, ' e03 = ', f14.8,  ' t12 = ', f14.8, "
               "2x, ' t23 = ', f14.8, 2x, ' t13 = ', f14.8)",
               at(s, engy01), at(s, engy02), at(s, engy03), at(s, t12), at(s, t23), at(s, t13));
    report().flush();
  }
  for (int f : {engy01, engy02, engy03, t12, t23, t13}) at(s, f) /= hbar;
  Z2 w, a, b, x;
  fock::ensure(x, s.info1.nrho);
  const int lev[3] = {engy01, engy02, engy03};
  for (int i = 1; i <= 3; ++i) {
    fock::nop(s, i, 1, w);
    fock::axpy(at(s, lev[i - 1]), w, m.hs);
  }
  // Each row holds the two levels and the parameter index of their hopping.
  const struct { int i, j, f; } hops[3] = {{1, 2, t12}, {2, 3, t23}, {1, 3, t13}};
  for (const auto& h : hops) {
    fock::aop(s, h.i, 1, a);
    fock::aop(s, h.j, 1, b);
    // beta = 0 discards the previous hop left in x; otherwise it would be added to hs again.
    fock::gemm('C', 'N', at(s, h.f), a, b, 0.0, x);
    fock::add_plus_adjoint(x, m.hs);
  }
}

}  // namespace tirk
