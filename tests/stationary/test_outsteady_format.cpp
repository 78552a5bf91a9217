// The lines of the stationary report for the model shapes it distinguishes
// (orbitals, spin states, leads), from given observables.  Formatted lines
// are compared with the layouts gfortran writes for the same formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/deck.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "stationary/outsteady.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

using testing::report_line;

// Sizes of one model in the order orbitals, spin states, leads. The tests fill it by position, so
// {1, 2, 2} means one orbital, two spin states and two leads; reordering the fields would silently
// change every case.
struct Shape {
  int32_t norbs, nspin, nalf;
};

// A state with the sizes of a model and the arrays the report reads.
void shape_state(State& s, Shape sh, const std::string& deck = "") {
  s.deck = Deck::from_string(deck);
  s.info1.norbs = sh.norbs;
  s.info1.nspin = sh.nspin;
  s.info1.nalf = sh.nalf;
  auto& m = s.matmod;
  m.jleads.allocate(sh.nalf);
  m.jt.allocate(sh.nalf, sh.nspin);
  m.pocc.allocate(sh.norbs, sh.nspin);
  m.eleadinfty.allocate(sh.nalf, sh.nspin);
  m.sdot.allocate(3, sh.norbs);
  // With 1 the currents are labelled pA; the atomic-unit test overrides this with 2 after the
  // call.
  s.units.funits = 1;
}

// The capture must exist before the report is printed, and read_thermo must run first because the
// THERMO line depends on the deck's thermopower switch. Calling this again on the same state gives
// a fresh string, so a test can change one field and compare.
std::string report_of(State& s, int32_t iter, const SteadyValues& v) {
  ReportCapture cap;
  read_thermo(s);
  print_steady_report(s, iter, v);
  return cap.str();
}

// A plain substring search: lines joined into one piece must be adjacent and in order, but
// separate calls say nothing about the order of their pieces.
void has(const std::string& out, const std::string& piece) {
  EXPECT_NE(out.find(piece), std::string::npos) << "missing:\n" << piece << "in:\n" << out;
}
void lacks(const std::string& out, const std::string& piece) {
  EXPECT_EQ(out.find(piece), std::string::npos) << "unexpected:\n" << piece << "in:\n" << out;
}

TEST(Outsteady, SpinfulLevelBetweenTwoLeads) {
  State s;
  shape_state(s, {1, 2, 2}, "$thermo thermopower = T $end\n");
  auto& m = s.matmod;
  // Lead voltages are stored divided by hbar and the report multiplies them back, so this entry
  // prints as 0.500000E+000.
  m.eleadinfty(1, 1) = 0.5 / hbar;
  m.eleadinfty(2, 1) = -0.5 / hbar;
  m.pocc(1, 1) = 0.4567;
  m.pocc(1, 2) = 0.125;
  // dinvbeta counts leads from 0, unlike the matmod arrays, which count from 1.
  s.pararead.dinvbeta[0] = 0.1;
  s.pararead.dinvbeta[1] = 0.2;
  s.eparas.eup0 = -1.0;
  s.eparas.edown0 = 0.75;
  // The field flag is on but the field is zero, which selects the "too small" message instead of a
  // division by zero.
  m.lbfield = true;
  m.dbfield = 0.0;
  SteadyValues v;
  // Values differ in size or sign so that a swapped column shows. In the currents the first digit
  // is the lead and the second the spin: jleft is -1000 - 500 = -1500 and jright is 1000 + 500 =
  // 1500.
  v.nup = 0.25;
  v.ndn = 0.125;
  v.j11 = -1000;
  v.j12 = -500;
  v.j21 = 1000;
  v.j22 = 500;
  v.esys = 2.0 / hbar;
  v.sz = 0.0625;
  v.sz2 = 0.1875;
  const std::string out = report_of(s, 17, v);
  has(out, report_line(true, "outsteady: output steady state properties") +
               report_line(true, " occupation, spin up = ", 0.25) +
               report_line(false, "                down = ", 0.125));
  has(out, report_line(true, " occupancy on all orbitals ") +
               " iorb=  1 ispin=  1 nele=    0.457\n iorb=  1 ispin=  2 nele=    0.125\n");
  has(out, report_line(true, "outsteady: steady electric current: ") +
               report_line(false, "              jleft  = ", -1500.0, " pA ") +
               report_line(false, "             jright  = ", 1500.0, " pA "));
  has(out, report_line(true, " spin current ") +
               report_line(false, "              jleftu = ", -1000.0, " pA ") +
               report_line(false, "              jleftd = ", -500.0, " pA ") +
               report_line(false, "             jrightu = ", 1000.0, " pA ") +
               report_line(false, "             jrightd = ", 500.0, " pA "));
  // Columns are the iteration, both lead voltages, the up and down occupations, then the two
  // currents summed over spin.
  has(out, "\n IVOUTPUT    17    0.500000E+000   -0.500000E+000    0.250000E+000    0.125000E+000"
           "   -0.150000E+004    0.150000E+004\n");
  has(out, report_line(true, "outsteady: Esys = ", 2.0 / hbar * hbar));
  has(out, report_line(true, "outsteady: < Sz > = ", 0.0625) +
               report_line(false, "outsteady: <Sz^2> = ", 0.1875) +
               report_line(true, "outsteady: calculation of local magnetic susceptibility ") +
               report_line(false, "outsteady: dbfield too small, abort ..."));
  // The columns run dinvbeta of both leads, both voltages, eup0, edown0, the two occupations and
  // the two currents.
  has(out, "\n THERMO   17   0.100000E+000   0.200000E+000   0.500000E+000  -0.500000E+000"
           "  -0.100000E+001   0.750000E+000   0.250000E+000   0.125000E+000  -0.150000E+004"
           "   0.150000E+004\n");
  lacks(out, "relative units");
  lacks(out, " SM  ");

  // A field gives the susceptibility line instead.
  m.dbfield = 0.25 / hbar;
  // Only dbfield changed, so the new line is 0.0625 / 0.25 * 0.1 = 0.025: the spin moment over the
  // field in deck units, times the first lead's dinvbeta.
  const std::string out2 = report_of(s, 17, v);
  has(out2, report_line(false, "outsteady: chi_B * T(1)           = ",
                        0.0625 / (m.dbfield * hbar) * 0.1));
}

TEST(Outsteady, SpinlessLevelOneLeadAndTwoOrbitalsThreeLeads) {
  {
    State s;
    shape_state(s, {1, 1, 1}, "$thermo thermopower = T $end\n");
    s.eparas.eup0 = -0.2;
    s.pararead.dinvbeta[0] = 0.1;
    // Zero voltage against a level at -0.2 shows which of the two a column holds.
    s.matmod.eleadinfty(1, 1) = 0.0;
    SteadyValues v;
    v.nup = 0.75;
    v.j11 = 12.5;
    const std::string out = report_of(s, 3, v);
    lacks(out, "down = ");
    lacks(out, " spin current ");
    lacks(out, "< Sz >");
    lacks(out, "jright");
    // For this shape the first column is the level energy eup0, not the lead voltage; the THERMO
    // line below carries both, voltage first.
    has(out, "\n IVOUTPUT     3   -0.200000E+000    0.750000E+000    0.125000E+002\n");
    has(out, "\n THERMO    3   0.100000E+000   0.000000E+000  -0.200000E+000   0.750000E+000"
             "   0.125000E+002\n");
  }
  {
    // Three leads: per-lead lines, currents in relative units, and the
    // two-orbital line scaled by them.
    State s;
    shape_state(s, {2, 1, 3}, "$thermo thermopower = T $end\n");
    s.units.runits = 1;
    auto& m = s.matmod;
    // Rows are leads, columns orbitals. The expected Gamma adds the larger width of each lead, 0.3
    // + 0.2 + 0.5 = 1.0, whereas summing every entry would give 1.5.
    const double lw[3][2] = {{0.1, 0.3}, {0.2, -0.1}, {0.5, 0.5}};
    for (int a = 1; a <= 3; ++a) {
      for (int o = 1; o <= 2; ++o) s.pararead.linewidth(a, o) = lw[a - 1][o - 1];
      m.eleadinfty(a, 1) = 0.1 * a / hbar;  // as the code forms V(a) back
    }
    // With three leads the currents come from this per-lead array, so the j fields of SteadyValues
    // stay unset.
    m.jleads(1) = 1e5;
    m.jleads(2) = -4e5;
    m.jleads(3) = 3e5;
    SteadyValues v;
    v.nup = 1.25;
    const std::string out = report_of(s, 9, v);
    lacks(out, "jleft");
    for (int a = 1; a <= 3; ++a) has(out, report_line(false, " j(ialf = ", a, " )= ", m.jleads(a), " pA "));
    // Gamma = 0.3 + 0.2 + 0.5 in deck units, divided by hbar once, as the
    // time series does.
    const double q = 6.241507648655548e-6 / ((0.3 + 0.2 + 0.5) / hbar);
    has(out, report_line(true, " *********** outputs in relative units **********") +
                 report_line(false, "         current in unit of  e*Gamma/hbar        ") +
                 report_line(true, " jleads(ialf = ", 1, " )= ", q * 1e5) +
                 report_line(false, " jleads(ialf = ", 2, " )= ", q * -4e5) +
                 report_line(false, " jleads(ialf = ", 3, " )= ", q * 3e5) +
                 report_line(true, " ************************************************"));
    // Three voltages, one occupation because there is a single spin state, then the currents
    // already scaled by q. The expected voltages repeat the divide and multiply by hbar so that
    // rounding agrees.
    has(out, format_write("(' IVOUTPUT ', I5, 2x, 30(e15.6e3, 2x))",
                          out_values(9, (0.1 / hbar) * hbar, (0.2 / hbar) * hbar, (0.1 * 3 / hbar) * hbar, 1.25, q * 1e5, q * -4e5, q * 3e5)));
    // Relative units scale neither the plain currents nor anything else.
    EXPECT_NEAR(q, 6.241507648655548e-6 * hbar, 1e-20);
    // thermopower with two orbitals prints only its empty line.
    lacks(out, "THERMO");
  }
}

TEST(Outsteady, SpinMomentsInThreeDimensionsAndAtomicUnits) {
  State s;
  shape_state(s, {2, 2, 1});
  s.units.funits = 2;
  auto& m = s.matmod;
  // Switches the report to the three-component spin tables; the < Sz > line must then be absent.
  m.lspin3d = true;
  // The first index is the spin component x, y, z and the second the orbital.
  m.sdot(1, 2) = 0.1;
  m.sdot(2, 2) = -0.2;
  m.sdot(3, 2) = 0.3;
  SteadyValues v;
  v.j11 = 1.0;
  v.j12 = 2.0;
  v.s2 = {0.25, 0.25, 0.25};
  // Entry 0 belongs to the orbital pair 1, 2, the only pair with two orbitals.
  v.s12[0] = -0.75;
  v.c12 = 0.5;
  v.c12p = 0.25;
  const std::string out = report_of(s, 1, v);
  has(out, report_line(false, "              jleft  = ", 3.0, " a.u. A "));
  // The last line has no blank after the unit, unlike the others; the match is exact, so the
  // difference must stay.
  has(out, report_line(false, "              jleftu = ", 1.0, " a.u. A ") +
               report_line(false, "              jleftd = ", 2.0, " a.u. A"));
  lacks(out, "< Sz >");
  has(out, "\n outsteady: spin moment of each orbital     \n outsteady: iorbs, <Sx_i>, <Sy_i>, <Sz_i>   \n"
           " SM    1   0.000000E+000   0.000000E+000   0.000000E+000\n"
           " SM    2   0.100000E+000  -0.200000E+000   0.300000E+000\n");
  // The fourth number is the sum of the three components, 3 * 0.25 = 0.75.
  has(out, "\n S2     0.250000E+000   0.250000E+000   0.250000E+000   0.750000E+000\n");
  has(out, " outsteady: iorbs, jorbs, <S_i * S_j>       \n S12   1   2  -0.750000E+000\n");
  has(out, report_line(true, "outsteady: concurrence C12 (via spin-corr) = ", 0.5) +
               report_line(true, "outsteady: concurrence C12 (via spin-flip) = ", 0.25));
  // One spin-resolved IVOUTPUT line with one lead: V, n_up, n_down, jleft.
  has(out, "\n IVOUTPUT     1    0.000000E+000    0.000000E+000    0.000000E+000    0.300000E+001\n");
}

}  // namespace
}  // namespace tirk
