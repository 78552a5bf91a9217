// Three and four spinful orbitals: orbitals 1 and 2 form one spin centre
// that hops to orbital 3 (and 4); with four orbitals, 3 and 4 form a second
// centre.  Exchange with orbital 3 (and 4), z fields, the 3-D field and the
// zero-field splitting of each centre.
#include <cmath>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "system/engyqd.hpp"
#include "system/fockmat.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

// The steps depend on their order: parameters are read and reported in deck units, impossible
// requests are refused, then the values are converted in place and the terms are added to hs. The
// group has to be read anew on each call, or the conversion would be applied twice.
void hamil_multiorb(State& s) {
  using namespace eq;
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t norbs = s.info1.norbs, n = s.info1.nrho;
  const bool four = norbs == 4;
  if (four)
    for (int f : {e4up, e4down, uu4, u34, t14, t24, j14, j24}) at(s, f) = 0.0;
  const Namelist nl = hsdetail::read_model_group(
      s, "para5",
      {{"e1up", e1up}, {"e2up", e2up}, {"e3up", e3up}, {"e1down", e1down}, {"e2down", e2down},
       {"e3down", e3down}, {"u12", u12}, {"uu1", uu1}, {"uu2", uu2}, {"uu3", uu3}, {"t13", t13},
       {"t23", t23}, {"j13", j13}, {"j23", j23}, {"gz1", gz1}, {"gz2", gz2}});
  // (z fields without the spin operators stop the run below.)
  if (!m.lspin3d) hsdetail::warn_unused(s, nl, {"j13", "j23"}, hsdetail::no_spin_ops);
  if (m.lprths) {
    rep.blank();
    rep.w(" parameters for Hamiltonian ");
    rep.f("('  e1up = ', f14.8, 2x, ' e1down = ', f14.8, 2x, ' e2up = ', f14.8, 2x, ' e2down = ', "
          "f14.8, 2x)",
          at(s, e1up), at(s, e1down), at(s, e2up), at(s, e2down));
    rep.f("('  e3up = ', f14.8, 2x, ' e3down = ', f14.8, 2x)", at(s, e3up), at(s, e3down));
    rep.f("('  u12 = ', f14.8, 2x, '  t13 = ', f14.8, 2x, '  t23 = ', f14.8, 2x)", at(s, u12),
          at(s, t13), at(s, t23));
    rep.f("('  uu1 = ', f14.8, 2x, '  uu2 = ', f14.8, 2x, '  uu3 = ', f14.8, 2x)", at(s, uu1),
          at(s, uu2), at(s, uu3));
    rep.flush();
  }
  if (m.lspin3d && m.lprths) {
    hsdetail::announce_exchange(1, 3, at(s, j13));
    if (four) hsdetail::announce_exchange(1, 4, at(s, j14));
    hsdetail::announce_exchange(2, 3, at(s, j23));
    if (four) hsdetail::announce_exchange(2, 4, at(s, j24));
    rep.blank();
    rep.w("calchs: spin-field interaction (gz1 * Sz1 + gz2 * Sz2) included ");
    rep.f("('   gz1 = ', f14.8, 2x, '    gz2 = ', f14.8, 2x)", at(s, gz1), at(s, gz2));
    rep.flush();
  }
  // The spin terms need the spin operators, which exist only with lspin3d.
  if (!m.lspin3d) {
    // The fields are still in deck units here, so they are divided by hbar to compare with the
    // same threshold as the converted values below.
    const bool zf = std::abs(at(s, gz1)) / hbar > 1e-12 || std::abs(at(s, gz2)) / hbar > 1e-12;
    if (zf || m.lbfield3d || m.lzfs) {
      rep.w("calchs: error! z field, 3d magnetic field or zero-field splitting requested ");
      rep.w("calchs: with lspin3d=F: the spin operators are not built; set lspin3d=T ");
      stop_run();
    }
  }
  // From here on the stored values are in internal units, which is why the report had to come
  // first.
  for (int f : {e1up, e2up, e3up, e1down, e2down, e3down, u12, uu1, uu2, uu3, t13, t23, j13, j23,
                gz1, gz2})
    at(s, f) /= hbar;
  if (four)
    for (int f : {e4up, e4down, uu4, u34, t14, t24, j14, j24}) at(s, f) /= hbar;

  Z2 na, nb, c1, c2, w1, w2, k;
  const int up[4] = {e1up, e2up, e3up, e4up}, dn[4] = {e1down, e2down, e3down, e4down},
            uon[4] = {uu1, uu2, uu3, uu4};
  // Adds both spin levels and the on-site repulsion of orbital i. The product of the two number
  // operators is 1 only for a doubly occupied orbital, so such an orbital costs e_up + e_down + U.
  // na and nb are overwritten on each call.
  auto orbital = [&](int i) {
    fock::nop(s, i, 1, na);
    fock::nop(s, i, 2, nb);
    fock::axpy(at(s, up[i - 1]), na, m.hs);
    fock::axpy(at(s, dn[i - 1]), nb, m.hs);
    fock::gemm('N', 'N', at(s, uon[i - 1]), na, nb, 1.0, m.hs);
  };
  orbital(1);
  orbital(2);
  fock::nsum(s, 1, c1);
  fock::nsum(s, 2, c2);
  // The repulsion acts between total charges: with both orbitals doubly occupied it amounts to 4
  // u12.
  fock::gemm('N', 'N', at(s, u12), c1, c2, 1.0, m.hs);
  orbital(3);
  if (four) {
    orbital(4);
    fock::nsum(s, 3, c1);
    fock::nsum(s, 4, c2);
    fock::gemm('N', 'N', at(s, u34), c1, c2, 1.0, m.hs);
  }
  Z2 hsum;
  fock::ensure(hsum, n);
  fock::zero(hsum);
  // Hops join the two groups of orbitals, not the orbitals within a centre. With three orbitals
  // the entries that end on orbital 4 are skipped, leaving 1-3 and 2-3.
  const struct { int i, j, f; } hops[4] = {{1, 3, t13}, {1, 4, t14}, {2, 3, t23}, {2, 4, t24}};
  for (const auto& h : hops) {
    if (h.j > norbs) continue;
    // hop already contains both directions, so no adjoint is added afterwards; a plain sum
    // suffices.
    fock::hop(s, h.i, h.j, k, w1, w2);
    fock::axpy(at(s, h.f), k, hsum);
  }
  fock::axpy(1.0, hsum, m.hs);

  Z2 sa, sb, p;
  // Sized outside the branch because the 3-D field below uses p as well.
  fock::ensure(p, n);
  if (m.lspin3d) {
    const struct { int i, j, f; } ex[4] = {{1, 3, j13}, {1, 4, j14}, {2, 3, j23}, {2, 4, j24}};
    for (const auto& e : ex) {
      // A negligible coupling is skipped to save the three products of spin operators.
      if (e.j > norbs || !(std::abs(at(s, e.f)) > 1e-12)) continue;
      fock::zero(p);
      // p gathers the scalar product of the two spins over the three components, so it has to be
      // cleared for each pair.
      for (int kk = 1; kk <= 3; ++kk) {
        hsdetail::sop(s, kk, e.i, sa);
        hsdetail::sop(s, kk, e.j, sb);
        fock::gemm('N', 'N', 1.0, sa, sb, 1.0, p);
      }
      fock::axpy(at(s, e.f), p, m.hs);
    }
  }
  // Tests levels, repulsion, hopping and exchange before the fields join, so a failure here cannot
  // come from the z fields; the same test is repeated after them.
  hsdetail::hermiticity_guard(m.hs, 1);
  if (m.lspin3d) {
    // z field on orbital (centre) 1 and 2 (or on the centres 1+2 and 3+4).
    const int gz[2] = {gz1, gz2};
    for (int c = 0; c < 2; ++c) {
      if (!(std::abs(at(s, gz[c])) > 1e-12)) continue;
      // With four orbitals field c acts on a whole centre: c = 0 takes orbitals 1 and 2, c = 1
      // takes 3 and 4. With three orbitals it acts on the single orbital 1 or 2.
      if (four) {
        hsdetail::sop(s, 3, 2 * c + 1, sa);
        hsdetail::sop(s, 3, 2 * c + 2, sb);
        fock::axpy(1.0, sb, sa);
      } else {
        hsdetail::sop(s, 3, c + 1, sa);
      }
      fock::axpy(at(s, gz[c]), sa, m.hs);
    }
  }
  hsdetail::hermiticity_guard(m.hs, 1);
  if (m.lbfield3d) {
    fock::zero(p);
    const int last = four ? 4 : 2;
    // With three orbitals the field acts on the first centre alone, and orbital 3 feels none.
    for (int j = 1; j <= last; ++j)
      for (int kk = 1; kk <= 3; ++kk) {
        hsdetail::sop(s, kk, j, sa);
        // The field enters with a minus sign, whereas the z fields above were added with a plus
        // sign.
        fock::axpy(-m.dbf3d(kk, j), sa, p);
      }
    // The field part is tested on its own before it joins hs, and its number 2 tells a failure
    // here from one of the earlier tests.
    hsdetail::hermiticity_guard(p, 2);
    fock::axpy(1.0, p, m.hs);
  }
  if (m.lzfs) {
    const double d1[3] = {m.d_xx_1, m.d_yy_1, m.d_zz_1}, d2[3] = {m.d_xx_2, m.d_yy_2, m.d_zz_2};
    // Three orbitals have one complete centre, so the second set of constants is used with four
    // orbitals only.
    const int ncentre = four ? 2 : 1;
    for (int c = 0; c < ncentre; ++c)
      for (int kk = 1; kk <= 3; ++kk) {
        hsdetail::sop(s, kk, 2 * c + 1, sa);
        hsdetail::sop(s, kk, 2 * c + 2, sb);
        // The two spins are summed before squaring, so the square holds the cross terms between
        // the orbitals as well as each orbital's own square. sa then holds the centre's spin.
        fock::axpy(1.0, sb, sa);
        fock::gemm('N', 'N', (c == 0 ? d1 : d2)[kk - 1], sa, sa, 1.0, m.hs);
      }
  }
}

}  // namespace tirk
