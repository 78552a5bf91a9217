// Columns of the time-series rows for every number of spins and leads, the
// row layout, the relative units of "curr.data", and which files a run
// opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/timeseries.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::ScratchDir;

// A pass whose every quantity is a distinct number: j11 = 11, j12 = 12,
// j21 = 21, j22 = 22, occ1 = 0.1, occ2 = 0.2, cpu = 9, sh(l, k) = 100 l + k;
// jt(l, k) = 10 l + k and jleads(l) = the sum over spins.
struct Fixture {
  std::unique_ptr<State> s = std::make_unique<State>();
  TdPass p;
  // The arrays are sized to the spins and leads of the case, so a column builder that reads a lead
  // or spin the run does not have goes outside them.
  Fixture(int nspin, int nalf) {
    s->info1.nspin = nspin;
    s->info1.nalf = nalf;
    s->matmod.jt.allocate(nalf, nspin);
    s->matmod.jleads.allocate(nalf);
    for (int l = 1; l <= nalf; ++l) {
      for (int k = 1; k <= nspin; ++k) {
        s->matmod.jt(l, k) = 10 * l + k;
        // Adds to whatever allocate left there, so the expected sums hold only if a fresh array
        // starts at zero. With two spins, lead 1 gets 11 + 12 = 23 and lead 2 gets 21 + 22 = 43.
        s->matmod.jleads(l) += 10 * l + k;
        // The shifts sit in a plain 0-based array, while jt and jleads are indexed from 1.
        p.sh[l - 1][k - 1] = 100 * l + k;
      }
    }
    p.j11 = 11;
    // Quantities of an absent spin or lead are zero, so a column wrongly taken from one shows up
    // as a 0 in the row.
    p.j12 = nspin > 1 ? 12 : 0;
    p.j21 = nalf > 1 ? 21 : 0;
    p.j22 = nalf > 1 && nspin > 1 ? 22 : 0;
    p.occ1 = 0.1;
    p.occ2 = nspin > 1 ? 0.2 : 0;
    p.cpu = 9;
  }
};

// The distinct values identify the source of each column. With two spins and two leads the
// currents are summed over spin: 23 and 43 on stdout, then 46, 86 and their total 132 in
// "curr.data" after the factor 2. With two spins and one lead, the -2 is 2 * (11 - 12), the spin
// difference. With three leads the third lead's 31 and 32 can only come from jt, as the pass has
// no such value set.
TEST(TimeSeries, ColumnsFollowSpinsAndLeads) {
  const double jf = 2.0;  // current factor, to see which columns it scales
  struct Case {
    int nspin, nalf;
    std::vector<double> out, curr, popu;
  } cases[] = {
      {1, 1, {11, 0.1, 9}, {101, 22, 0.1}, {101, 0.1}},
      {1, 2, {11, 21, 32, 0.1, 9}, {101, 201, 22, 42, 64, 0.1}, {101, 201, 0.1}},
      {1, 3, {11, 21, 31, 0.1, 9}, {101, 201, 301, 22, 42, 62, 0.1}, {101, 201, 301, 0.1}},
      {2, 1, {11, 12, 23, 0.1, 0.2, 9}, {101, 22, 24, 46, -2, 0.1 + 0.2}, {101, 0.1, 0.2, 0.1 + 0.2}},
      {2, 2, {23, 43, 0.1, 0.2, 9}, {101, 201, 46, 86, 132, 0.1, 0.2, 0.1 + 0.2},
       {101, 201, 0.1, 0.2, 0.1 + 0.2}},
      {2, 3, {11, 12, 21, 22, 31, 32, 0.1, 0.2, 9},
       {101, 102, 201, 202, 301, 302, 22, 24, 42, 44, 62, 64, 0.1, 0.2, 0.1 + 0.2},
       {101, 102, 201, 202, 301, 302, 0.1, 0.2, 0.1 + 0.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nspin) + " spins, " + std::to_string(c.nalf) + " leads");
    Fixture f(c.nspin, c.nalf);
    // Whole vectors are compared exactly, so order and number of columns count too. The summed
    // occupation is therefore written 0.1 + 0.2 in the table: as doubles that differs from 0.3.
    EXPECT_EQ(td_stdout_values(*f.s, f.p), c.out);
    EXPECT_EQ(td_curr_values(*f.s, f.p, jf), c.curr);
    EXPECT_EQ(td_popu_values(*f.s, f.p), c.popu);
  }
}

TEST(TimeSeries, TdivLineListsShiftsThenCurrentsOfEveryLeadAndSpin) {
  Fixture f(2, 2);
  f.p.t = 3.5;
  EXPECT_EQ(tdiv_values(*f.s, f.p), (std::vector<double>{3.5, 101, 102, 201, 202, 11, 12, 21, 22}));
  ScratchDir dir;
  TextWriter w("tdiv.txt");
  w.f(tdiv_format, " TDIV  ", tdiv_values(*f.s, f.p));
  w.close();
  // The 7 characters of the label are followed by an 18-character field, with the mantissa below
  // one and a three-digit exponent: 3.5 becomes 0.350000E+001.
  EXPECT_EQ(lines_of(read_file("tdiv.txt"))[0].substr(0, 25), " TDIV      0.350000E+001 ");
}

TEST(TimeSeries, LongRowsContinueWithoutTheTimeField) {
  ScratchDir dir;
  // 40 values overflow one line: 32 fields of 16 characters follow the 14 of the time, and the
  // other 8 go on a second line that starts directly with value 33.
  std::vector<double> v(40);
  for (int k = 0; k < 40; ++k) v[k] = k + 1;
  TextWriter w("row.txt");
  td_row(w, 1.25, v);
  // A new call starts a new line with its own time, and 1e-300 checks that an exponent of three
  // digits still fits its field.
  td_row(w, -0.5, {1e-300});
  w.close();
  const auto l = lines_of(read_file("row.txt"));
  ASSERT_EQ(l.size(), 3u);
  // a blank that ends a line is not written
  EXPECT_EQ(l[0].size(), 14u + 32u * 16u - 1u);
  EXPECT_EQ(l[0].substr(0, 30), "      1.2500    0.100000E+001 ");
  EXPECT_EQ(l[1].size(), 8u * 16u - 1u);
  EXPECT_EQ(l[1].substr(0, 16), "  0.330000E+002 ");
  EXPECT_EQ(l[2], "     -0.5000    0.100000E-299");
}

TEST(TimeSeries, RelativeUnitsScaleByTheLeadLinewidths) {
  auto s = std::make_unique<State>();
  s->info1.nalf = 2;
  s->info1.norbs = 2;
  // Both start at 0, so the 1.0 expected below must have been written by the call.
  double tf = 0, jf = 0;
  td_factors(*s, tf, jf);
  EXPECT_EQ(tf, 1.0);
  EXPECT_EQ(jf, 1.0);
  s->units.runits = 1;
  s->pararead.linewidth(1, 1) = 1.0;
  s->pararead.linewidth(1, 2) = -0.5;  // the largest modulus of each lead counts
  s->pararead.linewidth(2, 1) = 0.25;
  s->pararead.linewidth(2, 2) = -2.0;
  td_factors(*s, tf, jf);
  // The largest moduli are 1.0 for lead 1 and 2.0 for lead 2, hence the 3.0. Taking the signed
  // maximum instead would give 1.0 + 0.25 = 1.25.
  const double g = 3.0 / 0.658211928;
  EXPECT_DOUBLE_EQ(tf, g);
  EXPECT_NEAR(jf * g * 160217.7, 1.0, 1e-12);  // the reciprocal of the pA factor
}

TEST(TimeSeries, RunOpensTheFilesItsSwitchesAskFor) {
  struct Case {
    const char* what;
    void (*set)(State&);
    std::vector<std::string> extra;
  } cases[] = {
      {"plain", [](State&) {}, {}},
      {"lbfield, one spin", [](State& s) { s.matmod.lbfield = true; }, {}},
      {"lbfield, two spins",
       [](State& s) {
         s.matmod.lbfield = true;
         s.info1.nspin = 2;
       },
       {"chi_loc.data"}},
      {"lspin3d", [](State& s) { s.matmod.lspin3d = true; }, {"sdot1.data"}},
      {"lspin3d, two orbitals with spin",
       [](State& s) {
         s.matmod.lspin3d = true;
         s.info1.norbs = 2;
         s.info1.nspin = 2;
       },
       {"sdot1.data", "sdot2.data", "spin_ddot.data"}},
      {"lchkado, linfcom",
       [](State& s) {
         s.debug.lchkado = true;
         s.matmod.linfcom = true;
       },
       {"ado.data", "local_temp.data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, since files left by the case before would be counted below.
    ScratchDir dir;
    auto s = std::make_unique<State>();
    s->info1.norbs = 1;
    s->info1.nspin = 1;
    // Applied after the defaults of one orbital and one spin, so that a case can override them.
    c.set(*s);
    TdFiles f;
    f.open(*s);
    // No row is written: opening alone has to create the files, and the listing below sees them
    // even when empty.
    f.close_all();
    std::vector<std::string> want = {"curr.data", "popu.data", "engy.data", "rhodiag.data",
                                     "rhotime.data", "poccdetail.data"};
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    // Each file found must be a wanted one, and the counts must match. As names in a directory are
    // unique, the two checks together also catch a wanted file that is missing.
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(".")) {
      ++n;
      EXPECT_NE(std::find(want.begin(), want.end(), e.path().filename().string()), want.end())
          << e.path();
    }
    EXPECT_EQ(n, want.size());
  }
}

}  // namespace
}  // namespace tirk
