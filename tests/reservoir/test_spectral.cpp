// Spectral options and the frequency grid of the frequency terms.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "io/fformat.hpp"
#include "reservoir/spectral.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

// Two leads of band width 10 and 5 at kT 0.5 and 1, with the groups given.
State grid_state(const std::string& groups, int nmats = 10, bool mfdjob = true) {
  // The deck starts with a plain 0 line before the groups; an empty string leaves all options at
  // their defaults. The lower kT belongs to the wider band, lead 1.
  State s;
  s.deck = Deck::from_string("0\n" + groups);
  s.info1.nsgn = 2;
  s.info1.norbs = 1;
  s.info1.nspin = 1;
  s.info1.nalf = 2;
  s.info1.nmats = nmats;
  s.matmod.nleads = 2;
  s.pararead.bandwidth = {10.0, 5.0};
  s.pararead.dinvbeta = {0.5, 1.0};
  s.jobinfo.mfdjob = mfdjob;
  return s;
}

TEST(FrequencyGrid, Defaults) {
  State s = grid_state("");
  std::string out;
  {
    ReportCapture cap;
    read_spectral_options(s, 2);
    out = cap.str();
  }
  const auto& g0 = s.wgrids0;
  const auto& g1 = s.wgrids;
  const auto& m = s.matmod;
  EXPECT_EQ(g0.nwgrid, 3);
  // One interval below the Fermi window, one across it and one above, each with eight points.
  EXPECT_EQ(s.info1.nfreq, 24);
  EXPECT_EQ(g1.wmin, -30.0);
  EXPECT_EQ(g1.wmax, 30.0);
  // The window ends where the occupation at kT = 0.5 reaches 0.999: 0.5 * ln(1/0.999 - 1) =
  // -3.4534, with the upper end at the mirror image.
  EXPECT_DOUBLE_EQ(g1.wfermid, -3.4533773893242325);
  EXPECT_DOUBLE_EQ(g1.wfermiu, 3.4533773893242325);
  EXPECT_EQ(m.wl0(1), -30.0);
  EXPECT_EQ(m.wl1(1), g1.wfermid);
  EXPECT_EQ(m.wl0(2), g1.wfermid);
  EXPECT_EQ(m.wl1(3), 30.0);
  // Midway between the last Matsubara frequency kept and the next one.
  EXPECT_DOUBLE_EQ(s.wgrids2.yshift[0], 0.5 * 20.0 * std::numbers::pi);
  // With ten frequencies at kT = 1 the last one kept is 19 pi and the next 21 pi, so the line lies
  // at 20 pi. Lead 1 has half the temperature and half the shift.
  EXPECT_DOUBLE_EQ(s.wgrids2.yshift[1], 20.0 * std::numbers::pi);
  // Eight ascending points per interval whose weights sum to its length.
  for (int k = 1; k <= 3; ++k) {
    const double a = m.wl0(k), b = m.wl1(k);
    double sum = 0.0;
    for (int j = 1; j <= 8; ++j) {
      // Points are stored interval after interval: the first point of interval 3 has number 17.
      const int p = 8 * (k - 1) + j;
      sum += m.dkln(p);
      if (j > 1) {
        EXPECT_GT(m.wkln(p), m.wkln(p - 1));
      }
    }
    EXPECT_NEAR(sum, b - a, 1e-7 * (b - a));
    // The first node of the eight-point Gauss-Legendre rule is expected with eight decimals. The
    // tolerance is tighter than that rounding, so using a more precise node would fail here.
    EXPECT_NEAR(m.wkln(8 * (k - 1) + 1), a + (b - a) * 0.01985507, 1e-12 * std::abs(b - a));
  }
  EXPECT_EQ(m.spectral.extent(6), 24);
  EXPECT_EQ(m.focc.extent(4), 24);
  EXPECT_TRUE(testing::has_lines(out, {"", list_directed(out_values(" partition of frequency domain: ")),
                                       "     1    -30.000000     -3.453377",
                                       "     2     -3.453377      3.453377"}))
      << out;
  EXPECT_NE(out.find(list_directed(out_values(" wmin      = ", -30.0)) + "\n"), std::string::npos) << out;
}

TEST(FrequencyGrid, KeysTable) {
  struct Case {
    std::string name, groups;
    int nmats;
    double wmin, wmax, wfermid, yshift1;
    int nwgrid;
  };
  // Energy below zero at which the occupation is 0.999 for kT = 0.5, the lower edge of the default
  // window.
  const double win = 0.5 * std::log(1.0 / 0.999 - 1.0);
  // Distance, in band widths, at which a Lorentzian has dropped to wrange: r^2 = 99 gives 1/(1 +
  // 99) = 0.01, so for width 10 the grid ends at about 99.5.
  const double r = std::sqrt(1.0 / 0.01 - 1.0);
  // Leaving out a side removes its interval and puts that end at 1e10 in size. Without pole terms
  // the line lies halfway to the first frequency, pi kT / 2. The last case counts 73 window
  // intervals plus one on each side.
  const std::vector<Case> cases = {
      {"ends from wrange", "&wgrids irange=0 wrange=0.01 /\n", 10, -r * 10.0, r * 10.0, win, 10.0 * std::numbers::pi, 3},
      {"no interval below", "&wgrids nwocc=0 /\n", 10, -1e10, 30.0, win, 10.0 * std::numbers::pi, 2},
      {"no interval above", "&wgrids nwvir=0 nwfermi=4 /\n", 10, -30.0, 1e10, win, 10.0 * std::numbers::pi, 5},
      {"window as read", "&wgrids ifmval=1 wfermid=-2.0 wfermiu=1.0 /\n", 10, -30.0, 30.0, -2.0,
       10.0 * std::numbers::pi, 3},
      {"shifted window", "&wgrids ebreak=0.009 /\n", 10, -30.0, 30.0, win + 0.009, 10.0 * std::numbers::pi, 3},
      {"no pole terms", "", 0, -30.0, 30.0, win, 0.5 * std::numbers::pi * 0.5, 3},
      {"75 intervals", "&wgrids nwfermi=73 /\n", 10, -30.0, 30.0, win, 10.0 * std::numbers::pi, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s = grid_state(c.groups, c.nmats);
    ReportCapture cap;
    read_spectral_options(s, 2);
    EXPECT_NEAR(s.wgrids.wmin, c.wmin, 1e-12 * std::abs(c.wmin));
    EXPECT_NEAR(s.wgrids.wmax, c.wmax, 1e-12 * std::abs(c.wmax));
    EXPECT_NEAR(s.wgrids.wfermid, c.wfermid, 1e-14);
    EXPECT_NEAR(s.wgrids2.yshift[0], c.yshift1, 1e-13);
    EXPECT_EQ(s.wgrids0.nwgrid, c.nwgrid);
    EXPECT_EQ(s.info1.nfreq, 8 * c.nwgrid);
    // The intervals tile the grid without gaps.
    for (int k = 2; k <= c.nwgrid; ++k) EXPECT_EQ(s.matmod.wl0(k), s.matmod.wl1(k - 1));
    // With no interval above the window the grid stops at wfermiu, although wmax is set to 1e10.
    EXPECT_EQ(s.matmod.wl1(c.nwgrid), s.wgrids.nwvir > 0 ? s.wgrids.wmax : s.wgrids.wfermiu);
    EXPECT_EQ(cap.str().find(" warning! ebreak possibly too large "), std::string::npos);
  }
}

TEST(FrequencyGrid, LargeShiftOfTheWindowWarns) {
  // With these temperatures 0.01 triggers the warning, while 0.009 in the table above does not.
  // The run goes on with the usual grid size.
  State s = grid_state("&wgrids ebreak=0.01 /\n");
  ReportCapture cap;
  read_spectral_options(s, 2);
  EXPECT_TRUE(testing::has_lines(cap.str(), {"", list_directed(out_values(" warning! ebreak possibly too large "))}));
  EXPECT_EQ(s.info1.nfreq, 24);
}

// Without frequency terms no grid exists and the line lies far away.
TEST(FrequencyGrid, NoneWithoutFrequencyTerms) {
  // With mfdjob off, nwfermi=0 passes without a message.
  State s = grid_state("&wgrids nwfermi=0 /\n", 10, false);
  ReportCapture cap;
  read_spectral_options(s, 2);
  EXPECT_EQ(s.info1.nfreq, 0);
  EXPECT_FALSE(s.matmod.wkln.allocated());
  EXPECT_FALSE(s.matmod.spectral.allocated());
  EXPECT_EQ(s.wgrids2.yshift[0], 1e10);
  EXPECT_EQ(s.wgrids2.yshift[1], 1e10);
  // The third entry belongs to no lead, as the state has two, and stays at zero.
  EXPECT_EQ(s.wgrids2.yshift[2], 0.0);
  EXPECT_EQ(cap.str(), "");
}

TEST(SpectralOptions, DefaultsAndSkippedIndexCheck) {
  State s = grid_state("&specfunc skipcorr=T chkalf=5 /\n", 10, false);
  ReportCapture cap;
  read_spectral_options(s, 2);
  const auto& m = s.matmod;
  EXPECT_EQ(m.ispectral, 0);
  EXPECT_EQ(m.egaul, 5.0);
  EXPECT_EQ(m.esincr, 5.0);
  EXPECT_FALSE(m.chkcd);
  EXPECT_TRUE(m.skipcorr);
  // Lead 5 does not exist here, yet it is accepted as read because chkcd is off and the index is
  // then not checked.
  EXPECT_EQ(m.chkalf, 5);
  EXPECT_EQ(m.chksgn, 1);
  EXPECT_EQ(m.chkorbsp, 1);
}

}  // namespace
}  // namespace tirk
