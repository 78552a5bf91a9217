// Lead energy shifts: every time shape against its closed form, the pulses,
// the limits of a vanishing time constant, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "reservoir/engyshift.hpp"

namespace tirk {
namespace {

// Checks how lead energy shifts are read from a deck and evaluated in time, comparing getengyshift
// with closed forms for the switch-on, sine, delta and pulse types. shift_state puts the shifts,
// still in energy units, into a State; read_energy_shifts divides them by hbar and fills the
// matmod tables; getengyshift then answers for a time, a lead and a spin. Each test therefore
// builds a State, runs the reader and only then asks for values. Reports are captured as text, and
// refused input has to print its message and throw StopRun.
constexpr double kHbar = 0.658211928;
constexpr double kTwoPi = 6.283185307179586;

// The line end is added here so that expected reports can be joined line by line into one string.
std::string ld(const OutValues& v) { return list_directed(v) + "\n"; }

// nleads = nalf leads with nspin spins; shifts e[lead][spin] in the deck's
// energy unit, as the deck head leaves them.
State shift_state(const std::string& deck, std::vector<std::vector<double>> e) {
  // The spin count comes from the first lead alone, so e must not be empty and its rows should
  // have equal length.
  State s;
  s.deck = Deck::from_string(deck);
  s.info1.nalf = static_cast<int>(e.size());
  s.info1.nspin = static_cast<int>(e[0].size());
  s.matmod.nleads = s.info1.nalf;
  for (size_t a = 0; a < e.size(); ++a)
    for (size_t sp = 0; sp < e[a].size(); ++sp)
      s.pararead.engyshift(static_cast<int>(a + 1), static_cast<int>(sp + 1)) = e[a][sp];
  return s;
}

// If the reader throws, the captured text is lost with the local capture; tests of refusals
// therefore hold their own ReportCapture.
std::string read_shifts(State& s) {
  ReportCapture cap;
  read_energy_shifts(s);
  return cap.str();
}

TEST(EnergyShift, StaticShiftReachesTheHierarchyDividedByHbarOnce) {
  // 0.5 meV of bias is 0.5/hbar per ps: amplitude, value long after the
  // switch-on, and the stationary value.
  State s = shift_state("$field fieldtype = 0 $end\n1.0\n", {{0.5}});
  read_shifts(s);
  // The table itself is converted: 0.5 / 0.658211928 is about 0.7596. A second division would give
  // about 1.154 and fail here.
  EXPECT_DOUBLE_EQ(s.pararead.engyshift(1, 1), 0.5 / kHbar);
  EXPECT_DOUBLE_EQ(s.matmod.amps(1, 1), 0.5 / kHbar);
  // With a decay time of 1.0, exp(-1e4) underflows to zero, so the switch-on has reached the full
  // amplitude.
  EXPECT_DOUBLE_EQ(getengyshift(s, 1e4, 1, 1), 0.5 / kHbar);
  EXPECT_DOUBLE_EQ(s.matmod.eleadinfty(1, 1), 0.5 / kHbar);
}

TEST(EnergyShift, ExponentialSwitchOnAndSwitchOff) {
  // One lead with two spins: the row gives 0.4 as the decay time of spin 1 and 2.0 as that of spin
  // 2.
  State s = shift_state("$field fieldtype = 0  t_off = 5.0 $end\n0.4 2.0\n", {{0.5, -0.3}});
  const std::string out = read_shifts(s);
  const double a[2] = {0.5 / kHbar, -0.3 / kHbar}, tau[2] = {0.4, 2.0};
  for (int sp = 1; sp <= 2; ++sp)
    for (double t : {0.0, 0.1, 1.0, 4.999}) {
      // For spin 1 at t = 1.0 this is 0.7596 * (1 - exp(-2.5)), about 0.697.
      const double want = a[sp - 1] * (1.0 - std::exp(-t / tau[sp - 1]));
      EXPECT_NEAR(getengyshift(s, t, 1, sp), want, 1e-14 * std::abs(a[sp - 1])) << t;
    }
  // The switch-off includes its own instant: 4.999 above still follows the exponential, while 5.0
  // must already give exactly zero.
  for (double t : {5.0, 7.0, 1e10}) {
    EXPECT_EQ(getengyshift(s, t, 1, 1), 0.0);
    EXPECT_EQ(getengyshift(s, t, 1, 2), 0.0);
  }
  EXPECT_EQ(s.matmod.eleadinfty(1, 1), 0.0);
  // The whole report is compared, blank lines included. Amplitudes are printed in energy units, so
  // the expected values go through the same division and multiplication by hbar to end on the same
  // rounding.
  EXPECT_EQ(out, ld(out_values("evaluatepara: t_off = ", 5.0)) + "\n" +
                     " evaluatepara: exponential voltages are applied, parameters are \n"
                     " evaluatepara: amplitude, amps(nspin, malf) \n" +
                     ld(out_values(kHbar * a[0], kHbar * a[1])) +
                     " evaluatepara: characteristic decay time, tchar(nspin, malf) \n" +
                     ld(out_values(0.4, 2.0)) +
                     " evaluatepara: lead energy shift at t=infty: ialf, ispin, eshift\n" +
                     ld(out_values("evaluatepara: ", int32_t{1}, int32_t{1}, 0.0)) +
                     " evaluatepara: lead energy shift at t=infty: ialf, ispin, eshift\n" +
                     ld(out_values("evaluatepara: ", int32_t{1}, int32_t{2}, 0.0)));
}

TEST(EnergyShift, VanishingDecayTimeIsAnInstantSwitch) {
  // tau -> 0+: 0 up to t = 0, the full amplitude right after.
  for (const char* tau : {"0.0", "1e-13", "-1e-13"}) {
    // A tiny negative time such as -1e-13 counts as vanishing and is accepted, unlike the -0.5 in
    // the Refusals table.
    State s = shift_state(std::string("$field fieldtype = 0 $end\n") + tau + "\n", {{0.5}});
    read_shifts(s);
    const double a = 0.5 / kHbar;
    // Putting t = 0 and tau = 0 into the exponential would give 0/0, a NaN, so this point needs
    // the limit rather than the formula.
    EXPECT_EQ(getengyshift(s, 0.0, 1, 1), 0.0) << tau;
    EXPECT_EQ(getengyshift(s, 1e-9, 1, 1), a) << tau;
    EXPECT_EQ(getengyshift(s, 3.0, 1, 1), a) << tau;
    EXPECT_EQ(s.matmod.eleadinfty(1, 1), a) << tau;
    EXPECT_TRUE(std::isfinite(getengyshift(s, 0.0, 1, 1)));
  }
}

TEST(EnergyShift, SineWithFrequenciesAndDcPart) {
  // Two leads, one spin; frequencies in energy units, the second zero.
  State s = shift_state(
      "$field fieldtype = 1 lreadomega = T leshift_dc = T $end\n"
      "0.8 0.0\n"
      "0.05 -0.1\n",
      {{0.5}, {0.2}});
  const std::string out = read_shifts(s);
  const double w1 = 0.8 / kHbar, a1 = 0.5 / kHbar, a2 = 0.2 / kHbar;
  EXPECT_DOUBLE_EQ(s.matmod.omegas(1, 1), w1);
  // The period follows from the frequency: 2 pi * 0.658211928 / 0.8 is about 5.17.
  EXPECT_DOUBLE_EQ(s.matmod.tchar(1, 1), kTwoPi / w1);
  EXPECT_EQ(s.matmod.tchar(2, 1), 1e12);  // no frequency: no period
  for (double t : {0.0, 0.3, 1.7, 10.0}) {
    EXPECT_NEAR(getengyshift(s, t, 1, 1), a1 * std::sin(w1 * t) + 0.05 / kHbar, 1e-12) << t;
    EXPECT_NEAR(getengyshift(s, t, 2, 1), a2 * std::sin(kTwoPi * t / 1e12) - 0.1 / kHbar, 1e-12)
        << t;
  }
  // The report shows the plain quotient, infinite for the second lead, although the table holds
  // 1e12 for it.
  EXPECT_NE(out.find(" evaluatepara: period of sinusoidal function is T_period = \n" +
                     ld(out_values(kTwoPi / w1, kTwoPi / 0.0))),
            std::string::npos);
  EXPECT_NE(out.find(" evaluatepara: dc amplitudes \n" + ld(out_values(kHbar * (0.05 / kHbar),
                                                                        kHbar * (-0.1 / kHbar)))),
            std::string::npos);
  EXPECT_NE(out.find(" evaluatapara: frequency of sinusoidal voltage, omegas(nspin, malf) \n"),
            std::string::npos);
}

TEST(EnergyShift, SineWithPeriods) {
  State s = shift_state("$field fieldtype = 1 lreadomega = F $end\n2.5\n", {{0.5}});
  read_shifts(s);
  const double a = 0.5 / kHbar;
  // The row is read as a period this time, and the frequency is derived from it: 2 pi / 2.5 is
  // about 2.513.
  EXPECT_DOUBLE_EQ(s.matmod.omegas(1, 1), kTwoPi / 2.5);
  // The times include a quarter period, 0.625, where the sine peaks at the full amplitude, and a
  // half period, 1.25, where it returns to zero.
  for (double t : {0.0, 0.625, 1.25, 3.0})
    EXPECT_NEAR(getengyshift(s, t, 1, 1), a * std::sin(kTwoPi * t / 2.5), 1e-12) << t;
  // A sine has no limit, so the stationary value is the shift at t = 1e10. The phase there is
  // about 2.5e10, where neighbouring doubles lie some 3.8e-6 apart, which is why the tolerance is
  // wider than above.
  EXPECT_NEAR(s.matmod.eleadinfty(1, 1), a * std::sin(kTwoPi * 1e10 / 2.5), 1e-6);
}

TEST(EnergyShift, DeltaTypeHasNoShiftAfterTheStart) {
  // The delta type needs no rows after the field group, so the deck can end there.
  State s = shift_state("$field fieldtype = -1 $end\n", {{0.5, 0.7}});
  const std::string out = read_shifts(s);
  // The amplitude is still converted and stored, even though the shift as a function of time is
  // zero.
  EXPECT_DOUBLE_EQ(s.matmod.amps(1, 2), 0.7 / kHbar);
  for (double t : {0.0, 1.0, 1e10}) EXPECT_EQ(getengyshift(s, t, 1, 1), 0.0);
  EXPECT_EQ(s.matmod.eleadinfty(1, 2), 0.0);
  EXPECT_NE(out.find(" evaluatepara: delta-type voltages are applied, parameters are \n"),
            std::string::npos);
}

TEST(EnergyShift, PulsesOnTopOfTheSwitchOn) {
  // The marker names the lead and the number of pulses; start, end and amplitude then follow
  // freely over the lines. Lead 1 thus gets 0.5 from 0 to 1 and 0.3 from 0.5 to 2. Both decoy
  // markers must be passed over.
  const std::string deck =
      "$field fieldtype = 2 $end\n"
      "1.0 2.0\n"
      "some text pulsed_energy_shift x y    (unreadable: skipped)\n"
      "pulsed_energy_shift 1 2\n"
      "0 1 0.5\n"
      "0.5 2\n"
      "0.3\n" +
      std::string(120, ' ') + "pulsed_energy_shift 2 1  (beyond column 120: not a marker)\n"
      "0 100 9.0\n";
  State s = shift_state(deck, {{0.5}, {0.2}});
  read_shifts(s);
  // amps and tchar are taken from the State after reading, so the amplitude is already divided by
  // hbar; the pulse heights below are not and are divided there.
  const auto base = [&](int a, double t) {
    return s.matmod.amps(a, 1) * (1.0 - std::exp(-t / s.matmod.tchar(a, 1)));
  };
  struct Case { double t, extra1; };
  // Where pulses overlap, the first one listed counts and they do not add: t = 0.7 lies in both
  // and gives 0.5, not 0.8. Both ends belong to a pulse, as t = 1.0 and t = 2.0 show.
  for (const Case c : {Case{0.0, 0.5}, {0.7, 0.5}, {1.0, 0.5}, {1.5, 0.3}, {2.0, 0.3}, {3.0, 0.0}}) {
    EXPECT_NEAR(getengyshift(s, c.t, 1, 1), base(1, c.t) + c.extra1 / kHbar, 1e-13) << c.t;
    // Lead 2 must follow the bare switch-on; had the marker beyond column 120 been taken, 9.0 /
    // hbar would appear here.
    EXPECT_NEAR(getengyshift(s, c.t, 2, 1), base(2, c.t), 1e-13) << c.t;
  }
  EXPECT_NEAR(s.matmod.eleadinfty(1, 1), 0.5 / kHbar, 1e-13);
}

// One deck that must be refused, run with nleads leads of one spin each. Only the end of the
// report is compared, so lines printed earlier are free to change.
struct Refusal {
  const char* name;
  std::string deck;
  int nleads;
  std::string tail;  // the last lines printed
};

TEST(EnergyShift, Refusals) {
  const std::string neg = "evaluatepara: error! negative decay time tchar found, ialf, ispin, tchar ";
  const std::string zper = "evaluatepara: error! zero period of sinusoidal voltage, ialf, ispin, tchar ";
  const std::string pulse = " getengyshift: error! missing or unreadable pulse (start, end, amplitude)\n";
  // The table covers missing or short rows, values out of range and unknown types. With type 3 the
  // message depends on the leads: two reach the unknown-type line, four stop at the multi-lead
  // notice. Pulse counts run from 1 to 10, so both 0 and 11 are refused. In the last case two
  // pulses are complete and the third has text for its amplitude, so the message names lead 2,
  // pulse 3.
  const std::vector<Refusal> cases = {
      {"no field group", "nothing here\n", 1, " evaluatepara: error reading tchar from input \n"},
      {"no tchar rows", "$field fieldtype = 0 $end\n", 1, " evaluatepara: error reading tchar from input \n"},
      {"short tchar rows", "$field fieldtype = 2 $end\n1.0\n", 2,
       " evaluatepara: error reading tchar from input \n"},
      {"no frequencies", "$field fieldtype = 1 $end\n", 1, " evaluatepara: error when reading omegas \n"},
      {"no periods", "$field fieldtype = 1 lreadomega = F $end\nabc\n", 1,
       " evaluatepara: error when reading tchar \n"},
      {"no dc part", "$field fieldtype = 1 leshift_dc = T $end\n1.0\n", 1,
       " evaluatepara: error when reading amps_dc \n"},
      {"negative tau", "$field fieldtype = 0 $end\n1.0 -0.5\n", 2,
       "\n" + ld(out_values(neg, int32_t{2}, int32_t{1}, -0.5))},
      {"zero period", "$field fieldtype = 1 lreadomega = F $end\n0.0\n", 1,
       "\n" + ld(out_values(zper, int32_t{1}, int32_t{1}, 0.0))},
      {"unknown type, two leads", "$field fieldtype = 3 $end\n", 2,
       ld(out_values(" error! unknown external voltage type ", int32_t{3}))},
      {"unknown type, four leads", "$field fieldtype = 3 $end\n", 4,
       " evaluatepara: multi-lead unavailable for the following fieldtype\n" +
           ld(out_values("evaluatepara: fieldtype = ", int32_t{3}, " nalf = ", int32_t{4}))},
      {"eleven pulses", "$field fieldtype = 2 $end\n1.0\npulsed_energy_shift 1 11\n", 1,
       ld(out_values("getenergyshift: error pulse number found ", int32_t{11})) +
           ld(out_values("getenergyshift: maximal pulses allowed   ", int32_t{10}))},
      {"no pulses", "$field fieldtype = 2 $end\n1.0\npulsed_energy_shift 1 0\n", 1,
       ld(out_values("getenergyshift: error pulse number found ", int32_t{0})) +
           ld(out_values("getenergyshift: maximal pulses allowed   ", int32_t{10}))},
      {"second pulse cut short", "$field fieldtype = 2 $end\n1.0\npulsed_energy_shift 1 2\n0 1 0.5\n0 1\n",
       1, pulse + ld(out_values("getengyshift: ialf, pulse = ", int32_t{1}, int32_t{2}))},
      {"text for an amplitude", "$field fieldtype = 2 $end\n1.0 1.0\npulsed_energy_shift 2 3\n0 1 0.5 1 2 0.1\n2 3 big\n",
       2, pulse + ld(out_values("getengyshift: ialf, pulse = ", int32_t{2}, int32_t{3}))},
  };
  for (const Refusal& c : cases) {
    std::vector<std::vector<double>> e(c.nleads, std::vector<double>{0.5});
    State s = shift_state(c.deck, e);
    ReportCapture cap;
    EXPECT_THROW(read_energy_shifts(s), StopRun) << c.name;
    std::string out = cap.str();
    // a row that cannot be read: the error line, then the line saying what
    // the deck must hold there (tests/main/test_terminal_lines.cpp)
    const size_t said = out.rfind("\n evaluatepara: reading the row of ");
    // Cutting at said + 1 keeps the line end of the error message and drops the explanation after
    // it, so that the message is the tail again.
    if (said != std::string::npos && c.tail.find("reading") != std::string::npos) out.resize(said + 1);
    // Guards the unsigned subtraction below: with a report shorter than the tail it would wrap
    // round and substr would throw.
    ASSERT_GE(out.size(), c.tail.size()) << c.name << "\n" << out;
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.name << "\n" << out;
  }
  // Asked for a type that was never read.
  State s = shift_state("", {{0.5}});
  // Setting the type directly bypasses the reader, which refuses unknown types itself. The late
  // t_off keeps t = 1.0 before the switch-off.
  s.matmod.fieldtype = 5;
  s.matmod.t_off = 1e99;
  ReportCapture cap;
  EXPECT_THROW(getengyshift(s, 1.0, 1, 1), StopRun);
  EXPECT_EQ(cap.str(), ld(out_values("getengyshift: error! unknown fieldtype =", int32_t{5})));
}

}  // namespace
}  // namespace tirk
