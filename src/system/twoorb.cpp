// Two spinful orbitals: levels, on-site and inter-orbital repulsion,
// spin-conserving hopping, and with the spin operators the exchange of the
// two orbital spins, spin fields, the 3-D field and the zero-field splitting
// of the total spin.
#include <cmath>

#include "io/report.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

// Reads the parameters, prints them, converts them, and then adds the terms to hs one by one. The
// charge terms come first and are common to both modes; the spin terms follow only with lspin3d
// and take their operators from hsdetail::sop.
void hamil_twoorb(State& s) {
  using namespace eq;
  auto& m = s.matmod;
  auto& rep = report();
  const Namelist nl = hsdetail::read_model_group(
      s, "para4",
      {{"e1up", e1up}, {"e1down", e1down}, {"e2up", e2up}, {"e2down", e2down}, {"u12", u12},
       {"t12", t12}, {"uu1", uu1}, {"uu2", uu2}, {"j12", j12}, {"gz1", gz1}, {"gz2", gz2},
       {"gx1", gx1}, {"gx2", gx2}, {"gy1", gy1}, {"gy2", gy2}});
  // Without lspin3d the function returns before the spin terms, so values given for these names
  // would have no effect; the user is told.
  if (!m.lspin3d)
    hsdetail::warn_unused(s, nl, {"j12", "gz1", "gz2", "gx1", "gx2", "gy1", "gy2"},
                          hsdetail::no_spin_ops);
  if (m.lprths) {
    rep.blank();
    rep.w(" parameters for Hamiltonian ");
    rep.f("('  e1up = ', f14.8, 2x, ' e1down = ', f14.8, 2x, ' e2up = ', f14.8, 2x, ' e2down = ', "
          "f14.8, 2x)",
          at(s, e1up), at(s, e1down), at(s, e2up), at(s, e2down));
    rep.f("('   u12 = ', f14.8, 2x, '    t12 = ', f14.8, 2x, '  uu1 = ', f14.8, 2x, '    uu2 = ', "
          "f14.8, 2x)",
          at(s, u12), at(s, t12), at(s, uu1), at(s, uu2));
    rep.flush();
  }
  if (m.lspin3d && m.lprths) {
    hsdetail::announce_exchange(1, 2, at(s, j12));
    rep.blank();
    auto big = [&](int f) { return std::abs(at(s, f)) > 1e-12; };
    if (big(gz1) || big(gz2)) {
      rep.w("calchs: spin-field interaction (gz1 * Sz1 + gz2 * Sz2) included ");
      rep.f("('   gz1 = ', f14.8, 2x, '    gz2 = ', f14.8, 2x)", at(s, gz1), at(s, gz2));
    }
    if (big(gx1) || big(gx2)) {
      rep.w("calchs: spin-field interaction (gx1 * Sx1 + gx2 * Sx2) included ");
      rep.f("('   gx1 = ', f14.8, 2x, '    gx2 = ', f14.8, 2x)", at(s, gx1), at(s, gx2));
    }
    if (big(gy1) || big(gy2)) {
      rep.w("calchs: spin-field interaction (gy1 * Sy1 + gy2 * Sy2) included ");
      rep.f("('   gy1 = ', f14.8, 2x, '    gy2 = ', f14.8, 2x)", at(s, gy1), at(s, gy2));
    }
    rep.flush();
  }
  // The conversion comes after the printing, which therefore shows deck units. The threshold tests
  // further down compare the divided values.
  for (int f : {e1up, e1down, e2up, e2down, u12, t12, uu1, uu2, j12, gz1, gz2, gx1, gx2, gy1, gy2})
    at(s, f) /= hbar;

  const int32_t n = s.info1.nrho;
  Z2 n11, n12, n21, n22, c1, c2, k12, w1, w2;
  fock::nop(s, 1, 1, n11);
  fock::nop(s, 1, 2, n12);
  fock::nop(s, 2, 1, n21);
  fock::nop(s, 2, 2, n22);
  fock::axpy(at(s, e1up), n11, m.hs);
  fock::axpy(at(s, e1down), n12, m.hs);
  // The product of the two occupations is nonzero only when the orbital holds both spins, so uu1
  // is paid once, by the doubly occupied orbital.
  fock::gemm('N', 'N', at(s, uu1), n11, n12, 1.0, m.hs);
  fock::axpy(at(s, e2up), n21, m.hs);
  fock::axpy(at(s, e2down), n22, m.hs);
  fock::gemm('N', 'N', at(s, uu2), n21, n22, 1.0, m.hs);
  // c1 and c2 are kept after the u12 term because the steady-state field shift below uses them
  // too.
  fock::nsum(s, 1, c1);
  fock::nsum(s, 2, c2);
  fock::gemm('N', 'N', at(s, u12), c1, c2, 1.0, m.hs);
  fock::hop(s, 1, 2, k12, w1, w2);
  // No adjoint is added here, unlike in the two-level model, so k12 has to contain both directions
  // of the hopping.
  fock::axpy(at(s, t12), k12, m.hs);
  if (m.forcesteady && m.dfieldtype == 2) {
    fock::axpy(m.dedot1, c1, m.hs);
    fock::axpy(m.dedot2, c2, m.hs);
  }
  if (!m.lspin3d) return;

  Z2 sa, sb, p;
  fock::ensure(p, n);
  if (std::abs(at(s, j12)) > 1e-12) {
    // p collects S(1).S(2) over the three components and must start from zero. A positive j12
    // lowers the singlet: its energy is -3/4 j12, against +1/4 j12 for the triplet.
    fock::zero(p);
    for (int k = 1; k <= 3; ++k) {
      hsdetail::sop(s, k, 1, sa);
      hsdetail::sop(s, k, 2, sb);
      fock::gemm('N', 'N', 1.0, sa, sb, 1.0, p);
    }
    hsdetail::hermiticity_guard(p, 1);
    fock::axpy(at(s, j12), p, m.hs);
  }
  // Each row gives the parameter index, the spin component (1 = x, 2 = y, 3 = z) and the orbital;
  // {gy2, 2, 2} is the y field on orbital 2.
  const struct { int f, k, j; } fields[6] = {{gz1, 3, 1}, {gz2, 3, 2}, {gx1, 1, 1},
                                              {gx2, 1, 2}, {gy1, 2, 1}, {gy2, 2, 2}};
  for (const auto& g : fields) {
    if (!(std::abs(at(s, g.f)) > 1e-12)) continue;
    hsdetail::sop(s, g.k, g.j, sa);
    fock::axpy(at(s, g.f), sa, m.hs);
  }
  if (m.lbfield3d) {
    // p may still hold the exchange term, so it is cleared before reuse.
    fock::zero(p);
    for (int j = 1; j <= 2; ++j)
      for (int k = 1; k <= 3; ++k) {
        hsdetail::sop(s, k, j, sa);
        // The minus sign follows H = -B.S as printed by buildspin3d, whereas the g fields above
        // enter with a plus. dbf3d was already divided by hbar when it was read.
        fock::axpy(-m.dbf3d(k, j), sa, p);
      }
    hsdetail::hermiticity_guard(p, 2);
    fock::axpy(1.0, p, m.hs);
  }
  if (m.lzfs) {
    const double d[3] = {m.d_xx, m.d_yy, m.d_zz};
    for (int k = 1; k <= 3; ++k) {
      hsdetail::sop(s, k, 1, sa);
      hsdetail::sop(s, k, 2, sb);
      // sa becomes the total component S_k(1) + S_k(2) and is then squared, so the splitting also
      // contains the cross terms between the orbitals. The constants were divided by hbar in
      // buildspin3d.
      fock::axpy(1.0, sb, sa);
      fock::gemm('N', 'N', d[k - 1], sa, sa, 1.0, m.hs);
    }
  }
}

}  // namespace tirk
