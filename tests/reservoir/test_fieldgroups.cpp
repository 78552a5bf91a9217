// Field groups of the impurity: defaults, conversions to internal units,
// which group each kind of impurity reads, the report and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "reservoir/fieldgroups.hpp"

namespace tirk {
namespace {

// Deck energies are divided by this to give internal units, so 0.2 is stored as about 0.3039.
constexpr double kHbar = 0.658211928;

// list_directed gives the line without its end, and the newline is added here so that pieces can
// be joined into a whole expected report.
std::string ld(const OutValues& v) { return list_directed(v) + "\n"; }

// Sets just the deck and the two counts that select the drive group; the rest of the state keeps
// its defaults, which lets read_field_groups run without the full deck reader.
State field_state(int nspin, int norbs, const std::string& deck) {
  State s;
  s.deck = Deck::from_string(deck);
  s.info1.nspin = nspin;
  s.info1.norbs = norbs;
  return s;
}

// The lines of group vgate as read with every key zero.
std::string vgate_lines(int32_t type = 0, double g1 = 0, double g2 = 0, double g3 = 0, double g4 = 0) {
  // The values are those of the deck, even for gate type 1, where the stored parameters are
  // converted. The type is an int32_t so that it is formatted as an integer, while the parameters
  // are formatted as reals.
  return "\n" + ld(out_values("evaluatepara: gatetype = ", type)) +
         ld(out_values("evaluatepara: gpara1 = ", g1)) + ld(out_values("evaluatepara: gpara2 = ", g2)) +
         ld(out_values("evaluatepara: gpara3 = ", g3)) + ld(out_values("evaluatepara: gpara4 = ", g4));
}

// An empty deck with one level and no spin shows what the state holds when no group is given.
TEST(FieldGroups, DefaultsWithoutAnyGroup) {
  State s = field_state(1, 1, "");
  ReportCapture cap;
  read_field_groups(s);
  const auto& m = s.matmod;
  EXPECT_TRUE(m.lspin3d);
  EXPECT_FALSE(m.lbfield3d || m.lbsite || m.lzfs || m.ldfield_hub || m.lbfield || m.forcesteady);
  EXPECT_EQ(m.dfieldtype, 0);
  EXPECT_EQ(m.tsoff, 1e10);
  EXPECT_EQ(m.ad, 1e-20);
  // The default frequency 1.0 is converted just like one read from the deck, whereas ad and
  // tbfield keep their plain default of 1e-20.
  EXPECT_DOUBLE_EQ(m.wd, 1.0 / kHbar);
  EXPECT_EQ(m.tbfield, 1e-20);
  // The gate lines are printed even without a vgate group, and a drive with no shift adds nothing
  // after them.
  EXPECT_EQ(cap.str(), vgate_lines());
}

// The spin and level counts choose the group: dfield2 for one level without spin, dfield4 for two;
// with spin, dfield3 for one or two levels, and dfield5 for the gate of a single one. Three levels
// read none of them.
TEST(FieldGroups, DriveOfEachKindOfImpurity) {
  // One kind of impurity with its deck, a check of the stored values and the report expected after
  // the gate lines.
  struct Case {
    const char* name;
    int nspin, norbs;
    std::string deck;
    std::function<void(const Matmod&)> check;
    std::string lines;  // what follows the vgate lines
  };
  // Expected energies are written as kHbar * (x / kHbar) rather than x, so that they go through
  // the same division and multiplication as a stored value turned back for the report; the
  // comparison is of exact text, where a last digit could differ.
  const std::vector<Case> cases = {
      {"one level, shift below threshold: type not checked", 1, 1,
       "$dfield2 dfieldtype = 7 dedot = 0.0 $end\n",
       [](const Matmod& m) { EXPECT_EQ(m.dfieldtype, 7); }, ""},
      {"one level, sinusoidal shift", 1, 1, "$dfield2 dfieldtype = 1 dedot = 0.2 wd = 0.5 ad = 3.0 $end\n",
       [](const Matmod& m) {
         // The shift and the frequency are converted, but ad is kept as read.
         EXPECT_DOUBLE_EQ(m.dedot, 0.2 / kHbar);
         EXPECT_DOUBLE_EQ(m.wd, 0.5 / kHbar);
         EXPECT_EQ(m.ad, 3.0);
       },
       "\n * sinusoidal  dot level shift \n" +
           ld(out_values(" dedot = ", kHbar * (0.2 / kHbar), " wD = ", kHbar * (0.5 / kHbar)))},
      {"two levels, step on and off", 1, 2,
       "$dfield4 dfieldtype = 4 dedot1 = 0.1 dedot2 = -0.1 tson = 1.0 tsoff = 2.0 pha = 0.3 forcesteady = T $end\n",
       [](const Matmod& m) {
         EXPECT_DOUBLE_EQ(m.dedot2, -0.1 / kHbar);
         EXPECT_DOUBLE_EQ(m.pha, 0.3 / kHbar);
         // Although dfieldtype 4 does not print wdot1, its default is converted all the same.
         EXPECT_DOUBLE_EQ(m.wdot1, 1.0 / kHbar);  // default 1.0, converted
         // Switching times stay in deck units.
         EXPECT_EQ(m.tsoff, 2.0);
         EXPECT_TRUE(m.forcesteady);
       },
       "\n * step on_off field is applied to the two dots \n" +
           ld(out_values(" dedot1 = ", kHbar * (0.1 / kHbar), " dedot2 = ", kHbar * (-0.1 / kHbar))) +
           ld(out_values(" t_on   = ", 1.0, " t_off  = ", 2.0)) + ld(out_values(" pha    = ", kHbar * (0.3 / kHbar)))},
      {"level with spin, step keeps its turn-off time", 2, 1,
       "$dfield5 egate = 0.4 $end\n$dfield3 dfieldtype = 1 dedot1 = 0.2 wdot1 = 3.0 $end\n",
       [](const Matmod& m) {
         EXPECT_DOUBLE_EQ(m.egate, 0.4 / kHbar);
         EXPECT_DOUBLE_EQ(m.dedot1, 0.2 / kHbar);
         // For type 1 wdot1 is the turn-off time, so it must stay 3.0; the cosine case below reads
         // the same key as a frequency and stores 3.0 / hbar, about 4.558. Converting before
         // looking at the type would spoil the step.
         EXPECT_EQ(m.wdot1, 3.0);
         // The unused second entry also keeps its default unconverted for the step type.
         EXPECT_EQ(m.wdot2, 1e5);
       },
       "\n" + ld(out_values("evaluatepara: egate = ", kHbar * (0.4 / kHbar))) +
           ld(out_values("evaluatepara: ton_gate = ", 0.1)) + ld(out_values("evaluatepara: toff_gate = ", 0.2)) +
           "\n step type external field is applied to the dot\n" +
           ld(out_values("dedot =", kHbar * (0.2 / kHbar), "turn-off time =", 3.0))},
      {"level with spin, cosine converts the frequency", 2, 1,
       "$dfield3 dfieldtype = 2 dedot1 = 0.2 wdot1 = 3.0 $end\n",
       [](const Matmod& m) { EXPECT_DOUBLE_EQ(m.wdot1, 3.0 / kHbar); },
       "\n" + ld(out_values("evaluatepara: egate = ", 0.0)) + ld(out_values("evaluatepara: ton_gate = ", 0.1)) +
           ld(out_values("evaluatepara: toff_gate = ", 0.2)) + "\n cos(wt)-type filed is applied to the dot\n" +
           ld(out_values(" dedot1 =", kHbar * (0.2 / kHbar), " wdot1 =", kHbar * (3.0 / kHbar)))},
      {"two levels with spin, hopping and exchange", 2, 2,
       "$dfield3 dfieldtype = 2 dedot1 = 0.2 dedot2 = 0.1 wdot1 = 1.0 wdot2 = 2.0 tdot12 = 0.05 jdot12 = 0.01 $end\n",
       [](const Matmod& m) {
         // Hopping and exchange are energies and are converted like the level shifts; each nonzero
         // one adds its own pair of lines to the report.
         EXPECT_DOUBLE_EQ(m.tdot12, 0.05 / kHbar);
         EXPECT_DOUBLE_EQ(m.jdot12, 0.01 / kHbar);
         EXPECT_DOUBLE_EQ(m.wdot2, 2.0 / kHbar);
       },
       "\n * cos(wt)-type field is applied to the two dots \n" +
           ld(out_values(" dedot1 = ", kHbar * (0.2 / kHbar), " wdot1 = ", kHbar * (1.0 / kHbar))) +
           ld(out_values(" dedot2 = ", kHbar * (0.1 / kHbar), " wdot2 = ", kHbar * (2.0 / kHbar))) +
           "  interdot coupling tdot12 is turned on and kept as constant \n" +
           ld(out_values(" coupling strength tdot12 = ", kHbar * (0.05 / kHbar))) +
           "  interdot exchange jdot12 is turned on and kept as constant \n" +
           ld(out_values(" coupling strength jdot12 = ", kHbar * (0.01 / kHbar)))},
      {"three levels read no drive", 1, 3, "$dfield3 dfieldtype = 2 dedot1 = 0.2 $end\n",
       [](const Matmod& m) {
         // The deck does hold a dfield3 group with type 2 and a shift, yet both values stay zero
         // because three levels never reach it.
         EXPECT_EQ(m.dfieldtype, 0);
         EXPECT_EQ(m.dedot1, 0.0);
       },
       ""},
  };
  for (const Case& c : cases) {
    State s = field_state(c.nspin, c.norbs, c.deck);
    ReportCapture cap;
    read_field_groups(s);
    c.check(s.matmod);
    // None of these decks sets a gate, so the report starts with the zero gate lines. The marker
    // is then rewritten: a line starting " * sinusoidal" is compared as "  sinusoidal".
    std::string want = vgate_lines() + c.lines;
    // " * " marks a list-directed line whose text has a leading blank of its own.
    for (size_t p; (p = want.find("\n * ")) != std::string::npos;) want.replace(p, 4, "\n  ");
    EXPECT_EQ(cap.str(), want) << c.name;
  }
}

// Three levels are used so that no drive report mixes with the gate and magnetic field lines.
TEST(FieldGroups, GateAndMagneticField) {
  State s = field_state(1, 3,
                        "$vgate gatetype = 1 gpara1 = 0.1 gpara2 = 0.2 gpara3 = 0.3 gpara4 = 0.4 $end\n"
                        "$bfield lbfield = T dbfield = 0.6 tbfield = 2.5 $end\n"
                        "$spin3d lspin3d = F $end\n");
  ReportCapture cap;
  read_field_groups(s);
  const auto& m = s.matmod;
  // Gate type 1 converts gpara1 and gpara3, so 0.1 becomes about 0.1519, but leaves gpara4 alone.
  EXPECT_DOUBLE_EQ(m.gpara1, 0.1 / kHbar);
  EXPECT_DOUBLE_EQ(m.gpara3, 0.3 / kHbar);
  EXPECT_EQ(m.gpara4, 0.4);
  EXPECT_DOUBLE_EQ(m.dbfield, 0.6 / kHbar);
  // The report follows the order of reading, not that of the deck: the spin3d warning comes first
  // although its group stands last. The gate lines show the deck values, and tbfield is printed
  // unconverted.
  EXPECT_EQ(cap.str(), "\n evaluatepara: Warning! lspin3d=F used, spin-operators are absent \n" +
                           vgate_lines(1, 0.1, 0.2, 0.3, 0.4) +
                           "\n evaluatepara: effective B-field for transient dynamics \n"
                           " evaluatepara: H' = - dbfield * Sz                     \n" +
                           ld(out_values("evaluatepara: dbfield = ", kHbar * (0.6 / kHbar))) +
                           ld(out_values("evaluatepara: tbfield = ", 2.5)));
  // Another gate type keeps its parameters as read; the field is converted
  // even when it is off.
  State t = field_state(1, 3, "$vgate gatetype = 2 gpara1 = 0.1 $end\n$bfield dbfield = 0.6 $end\n");
  ReportCapture quiet;
  read_field_groups(t);
  // Only the conversion depends on the type here: with type 2 the value 0.1 is stored unchanged.
  EXPECT_EQ(t.matmod.gpara1, 0.1);
  EXPECT_DOUBLE_EQ(t.matmod.dbfield, 0.6 / kHbar);
}

// The zero-field splitting and the fourth gate parameter are stored as
// read; they are not energies that the drives convert.
TEST(FieldGroups, ZeroFieldSplittingAndGateParameterKeptAsRead) {
  State s = field_state(2, 2,
                        "$zfs lzfs = T d_xx = 0.1 d_yy = 0.2 d_zz = 0.3 d_xx_1 = 0.4 d_yy_1 = 0.5 "
                        "d_zz_1 = 0.6 d_xx_2 = 0.7 d_yy_2 = 0.8 d_zz_2 = 0.9 $end\n"
                        "$vgate gatetype = 1 gpara1 = 0.1 gpara4 = 0.4 $end\n");
  ReportCapture quiet;
  read_field_groups(s);
  const auto& m = s.matmod;
  EXPECT_TRUE(m.lzfs);
  // Nine different values, so that two keys swapped in the reader cannot go unnoticed.
  const double want[9] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  const double got[9] = {m.d_xx, m.d_yy, m.d_zz, m.d_xx_1, m.d_yy_1, m.d_zz_1, m.d_xx_2, m.d_yy_2, m.d_zz_2};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_DOUBLE_EQ(m.gpara1, 0.1 / kHbar);
  EXPECT_EQ(m.gpara4, 0.4);
}

// Two levels without spin: dfield4 has its own defaults (switch-off at 1.0,
// not at 1e10 as in dfield_hubbard) and divides the phase like an energy.
TEST(FieldGroups, TwoLevelDriveDefaultsAndPhase) {
  {
    // Without any group the two-level drive still reports that no field is applied, unlike the
    // one-level drive, which stays silent.
    State s = field_state(1, 2, "");
    ReportCapture cap;
    read_field_groups(s);
    const auto& m = s.matmod;
    EXPECT_EQ(m.tsoff, 1.0);
    EXPECT_EQ(m.tson, 0.0);
    EXPECT_EQ(m.pha, 0.0);
    // The default frequency 1.0 is converted here too, even with no drive switched on.
    EXPECT_DOUBLE_EQ(m.wdot2, 1.0 / kHbar);
    EXPECT_EQ(cap.str(), vgate_lines() + "\n  no external field is applied to the dot \n");
  }
  {
    // Only the type and the phase are given: 1.5 is stored as about 2.279, and tsoff keeps the
    // default of the group.
    State s = field_state(1, 2, "$dfield4 dfieldtype = 4 pha = 1.5 $end\n");
    ReportCapture quiet;
    read_field_groups(s);
    EXPECT_DOUBLE_EQ(s.matmod.pha, 1.5 / kHbar);
    EXPECT_EQ(s.matmod.tsoff, 1.0);
  }
}

// The deck also holds vgate and dfield3 groups with values that would show if they were read: a
// nonzero gpara1, a different dfieldtype and forcesteady.
TEST(FieldGroups, HubbardFieldSkipsTheOtherDrives) {
  State s = field_state(2, 2,
                        "$dfield_hubbard ldfield_hub = T dfieldtype = 1 dedot1 = 0.2 dedot2 = 0.3 "
                        "tson = 1.0 tsoff = 4.0 gamadot = 0.05 $end\n"
                        "$vgate gatetype = 1 gpara1 = 2.0 $end\n"
                        "$dfield3 dfieldtype = 2 forcesteady = T $end\n");
  ReportCapture cap;
  read_field_groups(s);
  const auto& m = s.matmod;
  EXPECT_DOUBLE_EQ(m.dedot1, 0.2 / kHbar);
  EXPECT_DOUBLE_EQ(m.gamadot, 0.05 / kHbar);
  // Type 1 comes from dfield_hubbard; a later read of dfield3 would have left 2.
  EXPECT_EQ(m.dfieldtype, 1);
  EXPECT_EQ(m.gpara1, 0.0);
  EXPECT_FALSE(m.forcesteady);
  // The whole report is compared, so the absence of the gate lines is checked as well. The
  // energies appear as in the deck although they are stored divided by hbar.
  EXPECT_EQ(cap.str(), " evaluatepara: parameters for field exerted on Hubbard system\n" +
                           ld(out_values("evaluatepara: dfieldtype = ", int32_t{1})) +
                           ld(out_values("evalautepara: dedot1  = ", 0.2)) +
                           ld(out_values("evalautepara: dedot2  = ", 0.3)) +
                           ld(out_values("evaluatepara: tson    = ", 1.0)) +
                           ld(out_values("evaluatepara: tsoff   = ", 4.0)) +
                           ld(out_values("evaluatepara: gamadot = ", 0.05)));
}

// Each deck must end the reading with StopRun, and the report must finish with the message for
// that case.
TEST(FieldGroups, Refusals) {
  struct Case {
    const char* name;
    int nspin, norbs;
    std::string deck, tail;
  };
  // Shared by most of the cases; the single level with spin prints its message without the outer
  // blanks and so spells it out below.
  const std::string unknown = " error! unknown dfieldtype read ";
  // The one-level deck needs its shift of 0.2, since an unknown type passes when the shift is
  // zero. Turning lspin3d off makes the level with spin read dfield1, where type 1 with tflip = 0
  // is refused with the same message as the unknown type 4.
  const std::vector<Case> cases = {
      {"Hubbard type", 2, 2, "$dfield_hubbard ldfield_hub = T dfieldtype = 2 $end\n",
       ld(out_values("evaluatepara: error! unknown dfieldtype = ", int32_t{2})) +
           " evaluatepara:        for Hubbard system   \n"},
      {"Hubbard switch order", 2, 2, "$dfield_hubbard ldfield_hub = T dfieldtype = 1 tson = 3 tsoff = 2 $end\n",
       ld(out_values("evaluatepara: error! tson > tsoff found ", 3.0, 2.0))},
      {"one level", 1, 1, "$dfield2 dfieldtype = 3 dedot = 0.2 $end\n", ld(out_values(unknown, int32_t{3}))},
      {"two levels", 1, 2, "$dfield4 dfieldtype = 1 $end\n", ld(out_values(unknown, int32_t{1}))},
      {"spin flip without amplitude", 2, 1, "$spin3d lspin3d = F $end\n$dfield1 dfieldtype = 1 tflip = 0 $end\n",
       ld(out_values(unknown, int32_t{1}))},
      {"spin flip type", 2, 1, "$spin3d lspin3d = F $end\n$dfield1 dfieldtype = 4 tflip = 1 $end\n",
       ld(out_values(unknown, int32_t{4}))},
      {"level with spin", 2, 1, "$dfield3 dfieldtype = 3 $end\n",
       ld(out_values("error! unknown dfieldtype read", int32_t{3}))},
      {"two levels with spin", 2, 2, "$dfield3 dfieldtype = 5 $end\n", ld(out_values(unknown, int32_t{5}))},
  };
  for (const Case& c : cases) {
    State s = field_state(c.nspin, c.norbs, c.deck);
    // Declared outside the throwing call, so that the text written before the stop can still be
    // read afterwards.
    ReportCapture cap;
    EXPECT_THROW(read_field_groups(s), StopRun) << c.name;
    const std::string out = cap.str();
    // Guards the unsigned subtraction in the next check: a report shorter than the tail would wrap
    // round to a huge start position and make substr throw. A failure here ends the test, so the
    // remaining cases are not run.
    ASSERT_GE(out.size(), c.tail.size()) << c.name << "\n" << out;
    // Only the end is compared, because gate lines or warnings may come before the message.
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.name << "\n" << out;
  }
}

}  // namespace
}  // namespace tirk
