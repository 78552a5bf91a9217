/*
 * Prints the stationary observables as readable blocks and as tagged lines with fixed columns.
 * outsteady drives it in a set order: the thermopower switch is read from the deck, the values are
 * computed into a SteadyValues and the state's per-lead and per-orbital arrays, and the printer
 * then formats both. Which blocks appear depends on the numbers of leads, spins and orbitals and
 * on flags in the state. Currents are printed as stored, except where the factor q converts them
 * to relative units.
 */
#include "stationary/outsteady.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "io/namelist.hpp"
#include "io/report.hpp"
#include "reservoir/evaluatepara.hpp"

namespace tirk {

namespace {

// Unit word of a total current, and of a spin current (first line or not).
std::string unit_word(int32_t funits) {
  // An unknown unit code yields an empty word, so the number is printed without a unit.
  switch (funits) {
    case 0:
      return " nA ";
    case 1:
      return " pA ";
    case 2:
      return " a.u. A ";
    default:
      return "";
  }
}
std::string spin_unit_word(int32_t funits, bool first) {
  // Only code 2 tells the first line from the later ones, and only by the trailing blank; the
  // other codes fall through to the common words.
  if (funits == 2 && !first) return " a.u. A";
  return unit_word(funits);
}

// The tagged line of a bias sweep, which scripts read by its columns.  Its
// count field holds five digits; a count of 100,000 or more (a long solve)
// is written whole instead of as asterisks, after the same one blank.
constexpr const char* ivformat = "(' IVOUTPUT ', I5, 2x, 30(e15.6e3, 2x))";
constexpr const char* ivformat_wide = "(' IVOUTPUT ', I0, 2x, 30(e15.6e3, 2x))";

}  // namespace

void read_thermo(State& s) {
  // Resetting first makes a key that is absent from the deck fall back to its default instead of
  // keeping the value of an earlier report.
  s.thermo = Thermo{};
  Namelist nl("thermo");
  nl.key("thermopower", s.thermo.thermopower);
  nl.read(s.deck);
}

// Expects v and the state's jleads, jt, pocc and sdot to be filled for the same state, since it
// mixes both sources. The blocks are independent of each other, but their order and the column
// order of the tagged lines are what readers of the output rely on.
void print_steady_report(State& s, int32_t iter, const SteadyValues& v) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const int32_t nalf = i1.nalf, nspin = i1.nspin, norbs = i1.norbs;
  // Lead totals are sums over the two spin parts. For one or two leads the report uses these sums;
  // for more it takes the totals from jleads.
  const double jleft = v.j11 + v.j12;
  const double jright = nalf > 1 ? v.j21 + v.j22 : 0.0;
  const double ntot = v.nup + v.ndn;
  const std::string uw = unit_word(s.units.funits);

  // Bias of each lead (its energy shift at infinite time, spin 1) and kT.
  std::vector<double> vb(static_cast<size_t>(nalf)), kt(static_cast<size_t>(nalf));
  for (int32_t a = 1; a <= nalf; ++a) {
    // Without a table of lead shifts the bias is reported as 0. The table counts leads from 1, the
    // local vectors from 0.
    vb[a - 1] = m.eleadinfty.allocated() ? m.eleadinfty(a, 1) * hbar : 0.0;
    kt[a - 1] = s.pararead.dinvbeta[a - 1];
  }
  std::vector<double> jl(static_cast<size_t>(nalf));
  for (int32_t a = 1; a <= nalf; ++a) jl[a - 1] = m.jleads(a);

  // Relative units: currents in e*Gamma/hbar, the unit of the time series.
  double q = 1.0;
  // q stays 1 unless relative units are requested, so later lines can multiply by it without
  // testing the setting again.
  if (s.units.runits == 1) q = 6.241507648655548e-6 / (relative_unit_linewidth(s) / hbar);

  // Occupations.
  rep.blank();
  rep.w("outsteady: output steady state properties");
  rep.blank();
  rep.w(" occupation, spin up = ", v.nup);
  if (nspin != 1) rep.w("                down = ", v.ndn);
  rep.flush();

  rep.blank();
  rep.w(" occupancy on all orbitals ");
  for (int32_t io = 1; io <= norbs; ++io)
    for (int32_t is = 1; is <= nspin; ++is)
      rep.f("(' iorb= ', I2, ' ispin= ', I2, ' nele= ', f8.3)", io, is, m.pocc(io, is));
  rep.flush();

  // Currents.
  rep.blank();
  rep.w("outsteady: steady electric current: ");
  if (nalf <= 2) {
    rep.w("              jleft  = ", jleft, uw);
    if (nalf == 2) rep.w("             jright  = ", jright, uw);
  } else {
    for (int32_t a = 1; a <= nalf; ++a) rep.w(" j(ialf = ", a, " )= ", m.jleads(a), uw);
  }
  rep.flush();

  if (nspin != 1) {
    rep.blank();
    rep.w(" spin current ");
    const int32_t fu = s.units.funits;
    if (nalf <= 2) {
      rep.w("              jleftu = ", v.j11, spin_unit_word(fu, true));
      rep.w("              jleftd = ", v.j12, spin_unit_word(fu, false));
      if (nalf == 2) {
        rep.w("             jrightu = ", v.j21, spin_unit_word(fu, false));
        rep.w("             jrightd = ", v.j22, spin_unit_word(fu, false));
      }
    } else {
      for (int32_t a = 1; a <= nalf; ++a) {
        rep.w(" j_up  (ialf = ", a, " )= ", m.jt(a, 1), spin_unit_word(fu, a == 1));
        rep.w(" j_down(ialf = ", a, " )= ", m.jt(a, 2), spin_unit_word(fu, false));
      }
    }
    rep.flush();
  }

  // Tagged lines of the bias sweep.
  const char* const ivfmt = iter < 100000 ? ivformat : ivformat_wide;
  // The columns after the count are the lead biases, the two occupations and the lead currents.
  // Two leads give 2 + 2 + 2 = 6 values, three leads 3 + 2 + 3 = 8, so a reader of the line must
  // know the number of leads.
  if (nspin == 2) {
    rep.blank();
    if (nalf == 1)
      rep.f(ivfmt, iter, vb[0], v.nup, v.ndn, jleft);
    else if (nalf == 2)
      rep.f(ivfmt, iter, vb[0], vb[1], v.nup, v.ndn, jleft, jright);
    else
      rep.f(ivfmt, iter, vb, v.nup, v.ndn, jl);
    rep.flush();
  }
  // Without spin the level eup0 stands where the biases would be and one total occupation replaces
  // the two, so two leads give 4 values. The test on nspin keeps this line and the one above from
  // both appearing in a report.
  if (norbs == 1 && nspin == 1) {
    rep.blank();
    if (nalf == 1)
      rep.f(ivfmt, iter, s.eparas.eup0, ntot, jleft);
    else if (nalf == 2)
      rep.f(ivfmt, iter, s.eparas.eup0, ntot, jleft, jright);
    else
      rep.f(ivfmt, iter, s.eparas.eup0, ntot, jl);
    rep.flush();
  }

  // Energies.
  rep.blank();
  // The energies arrive in internal frequency units; hbar converts them here, at output only.
  rep.w("outsteady: Esys = ", v.esys * hbar);
  rep.w("           Esb  = ", v.esb * hbar);
  rep.w("           Etot = ", v.etot * hbar);
  rep.flush();

  // Spin along z and the local susceptibility.
  if (nspin >= 2 && !m.lspin3d) {
    rep.blank();
    rep.w("outsteady: < Sz > = ", v.sz);
    rep.w("outsteady: <Sz^2> = ", v.sz2);
    if (m.lbfield) {
      rep.blank();
      rep.w("outsteady: calculation of local magnetic susceptibility ");
      // The field is a divisor below, so a value this close to 0 gives a message instead of a
      // number. The test is on dbfield itself, before the factor hbar.
      if (std::abs(m.dbfield) <= 1e-12) {
        rep.w("outsteady: dbfield too small, abort ...");
      } else {
        // Moment over field energy, times kT of lead 1. A moment of 0.1, dbfield*hbar = 0.02 and
        // kT = 0.05 give 0.1 / 0.02 * 0.05 = 0.25.
        rep.w("outsteady: chi_B * T(1)           = ", v.sz / (m.dbfield * hbar) * kt[0]);
      }
    }
    rep.flush();
  }

  // Spin moments in three dimensions and two-orbital entanglement.
  if (m.lspin3d) {
    rep.blank();
    rep.w("outsteady: spin moment of each orbital     ");
    rep.w("outsteady: iorbs, <Sx_i>, <Sy_i>, <Sz_i>   ");
    for (int32_t io = 1; io <= norbs; ++io)
      rep.f("(' SM  ', I3, 1x, 3(e15.6e3, 1x))", io, m.sdot(1, io), m.sdot(2, io), m.sdot(3, io));
    rep.blank();
    rep.w("outsteady: total spin-square moment       ");
    rep.w("outsteady: <Sx^2>, <Sy^2>, <Sz^2>, <S^2>  ");
    rep.f("(' S2  ', 1x, 4(e15.6e3, 1x))", v.s2[0], v.s2[1], v.s2[2], v.s2[0] + v.s2[1] + v.s2[2]);
    rep.blank();
    rep.w("outsteady: iorbs, jorbs, <S_i * S_j>       ");
    // k runs through s12 in the order of the two loops, which must match the order in which the
    // pairs were stored. Three orbitals give (1,2), (1,3), (2,3) at 0, 1, 2; one orbital prints no
    // row.
    int32_t k = 0;
    for (int32_t i = 1; i < norbs; ++i)
      for (int32_t j = i + 1; j <= norbs; ++j)
        rep.f("(' S12 ', I3, 1x, I3, 1x, e15.6e3, 1x)", i, j, v.s12[static_cast<size_t>(k++)]);
    if (norbs == 2 && nspin == 2) {
      rep.blank();
      rep.w("outsteady: concurrence C12 (via spin-corr) = ", v.c12);
      rep.blank();
      rep.w("outsteady: concurrence C12 (via spin-flip) = ", v.c12p);
    }
    rep.flush();
  }

  // Thermopower table (one orbital).
  if (s.thermo.thermopower) {
    rep.blank();
    // The table has columns for the levels of one orbital, so with more orbitals the switch
    // produces only the blank line.
    if (norbs == 1) {
      const char* tf = "(' THERMO ', I4, 1x, 30(e15.6e3, 1x))";
      const double eu = s.eparas.eup0, ed = s.eparas.edown0;
      // With spin both levels and both occupations are listed; without it edown0 is dropped and
      // the occupations merge into ntot. For two leads that makes 10 values against 8.
      if (nspin == 2) {
        if (nalf == 1)
          rep.f(tf, iter, kt[0], vb[0], eu, ed, v.nup, v.ndn, jleft);
        else if (nalf == 2)
          rep.f(tf, iter, kt[0], kt[1], vb[0], vb[1], eu, ed, v.nup, v.ndn, jleft, jright);
        else
          rep.f(tf, iter, kt, vb, eu, ed, v.nup, v.ndn, jl);
      } else {
        if (nalf == 1)
          rep.f(tf, iter, kt[0], vb[0], eu, ntot, jleft);
        else if (nalf == 2)
          rep.f(tf, iter, kt[0], kt[1], vb[0], vb[1], eu, ntot, jleft, jright);
        else
          rep.f(tf, iter, kt, vb, eu, ntot, jl);
      }
    }
    rep.flush();
  }

  // Currents in relative units.
  if (s.units.runits == 1) {
    rep.blank();
    rep.w(" *********** outputs in relative units **********");
    rep.w("         current in unit of  e*Gamma/hbar        ");
    rep.blank();
    if (nalf <= 2) {
      rep.w(" jleft  = ", q * jleft);
      if (nalf == 2) rep.w(" jright = ", q * jright);
    } else {
      for (int32_t a = 1; a <= nalf; ++a) rep.w(" jleads(ialf = ", a, " )= ", q * m.jleads(a));
    }
    if (nspin != 1) {
      rep.blank();
      rep.w(" spin current ");
      if (nalf <= 2) {
        rep.w(" jleftu  = ", q * v.j11);
        rep.w(" jleftd  = ", q * v.j12);
        if (nalf == 2) {
          rep.w(" jrightu = ", q * v.j21);
          rep.w(" jrightd = ", q * v.j22);
        }
      } else {
        for (int32_t a = 1; a <= nalf; ++a) {
          rep.w(" j_up  (ialf = ", a, " )= ", q * m.jt(a, 1));
          rep.w(" j_down(ialf = ", a, " )= ", q * m.jt(a, 2));
        }
      }
    }
    rep.blank();
    rep.w(" ************************************************");
    rep.flush();
  }

  // Stands outside the relative-unit block yet uses q: its currents are relative when runits is 1
  // and as stored otherwise, where q is 1.
  if (norbs == 2 && nspin == 1) {
    rep.blank();
    std::vector<double> qj(jl);
    for (auto& x : qj) x *= q;
    if (nalf == 1)
      rep.f(ivfmt, iter, vb[0], ntot, q * jleft);
    else if (nalf == 2)
      rep.f(ivfmt, iter, vb[0], vb[1], ntot, q * jleft, q * jright);
    else
      rep.f(ivfmt, iter, vb, ntot, qj);
    rep.flush();
  }
}

// The switch must be read before printing, which tests it, and the values must be computed first
// because the printer does not derive them from the ADOs.
void outsteady(State& s, int32_t iter) {
  read_thermo(s);
  SteadyValues v;
  steady_values(s, v);
  print_steady_report(s, iter, v);
}

}  // namespace tirk
