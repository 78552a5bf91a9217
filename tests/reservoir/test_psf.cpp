// Fixed pole tables: their shape, their accuracy against the exact Fermi
// function over the band, and the deck settings that go with them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "reservoir/poles.hpp"
#include "reservoir/psf.hpp"
#include "reservoir/psf_tables.hpp"

namespace tirk {
namespace {

using std::numbers::pi;
// ShapeOfEveryTable derives table entries from this value to within 1e-7, for instance
// -5/0.658211928 = -7.59633757, so a change in its sixth decimal already makes that test fail.
constexpr double kHbar = 0.658211928;

std::string ld(const OutValues& v) { return list_directed(v) + "\n"; }

// Row k - 1 describes table k, because the tables are numbered from 1. The values are compared
// with exact equality, so each literal must be written with the digits the table uses. Ratio times
// temperature gives about 5, the band width behind the tables: 1852 * 0.0027 = 5.0004.
struct Listed {
  int n;
  double rpsf, tpsf;
};
// Lengths, W/kT and temperatures of the 43 tables.
const Listed kListed[43] = {
    {13, 5000, 0.001},        {8, 500, 0.01},          {8, 250, 0.02},
    {19, 7812.5, 0.00064},    {9, 1000, 0.005},        {12, 2000, 0.0025},
    {12, 2500, 0.002},        {8, 200, 0.025},         {8, 208.333333, 0.024},
    {8, 227.272728, 0.022},   {8, 277.777778, 0.018},  {8, 312.5, 0.016},
    {8, 357.14286, 0.014},    {8, 416.666667, 0.012},  {8, 555.55556, 0.009},
    {9, 625, 0.008},          {9, 714.28571, 0.007},   {12, 833.33333, 0.006},
    {9, 1111.11111, 0.0045},  {9, 1250, 0.004},        {9, 1428.57143, 0.0035},
    {12, 1666.66667, 0.003},  {14, 2000, 0.0025},      {13, 2777.77778, 0.0018},
    {13, 3125, 0.0016},       {13, 3571.42857, 0.0014}, {13, 4166.66667, 0.0012},
    {13, 5555.5556, 0.0009},  {13, 6250, 0.0008},      {13, 7142.8571, 0.0007},
    {16, 8333.3333, 0.0006},  {15, 10000, 0.0005},     {21, 25000, 0.0002},
    {21, 50000, 0.0001},      {9, 166.666667, 0.03},   {9, 125, 0.04},
    {9, 83.333333, 0.06},     {8, 62.5, 0.08},         {8, 50, 0.1},
    {12, 1852, 0.0027},       {12, 2174, 0.0023},      {13, 4545, 0.0011},
    {13, 3846, 0.0013},
};

// Odd part of the Fermi function weighted by the band, u = energy/W, as the
// table's rows 2..n give it: -tanh(r u/2)/(2(1+u^2)) ~ (2/5) sum b u/(a^2+u^2)
// with b = hbar^2 coefi and a = -hbar gamar/5.
double table_odd_part(const PsfTable& t, double u) {
  double v = 0.0;
  // Starts at 1 because row 0 is the band's own term, whose coefi is zero. The stored gamar are
  // negative, so a is a positive rate in units of the band width: in table 2 the first one,
  // -70.46292459, gives a = 0.658211928 * 70.46292459 / 5 = 9.276.
  for (int k = 1; k < t.n; ++k) {
    const double a = -kHbar * t.gamar[k] / 5.0, b = kHbar * kHbar * t.coefi[k];
    v += 0.4 * b * u / (a * a + u * u);
  }
  return v;
}

TEST(PsfTables, ShapeOfEveryTable) {
  for (int k = 1; k <= npsf_tables; ++k) {
    const PsfTable& t = psf_table(k);
    const Listed& l = kListed[k - 1];
    SCOPED_TRACE("table " + std::to_string(k));
    EXPECT_EQ(t.n, l.n);
    EXPECT_EQ(t.rpsf, l.rpsf);
    EXPECT_EQ(t.tpsf, l.tpsf);
    EXPECT_NEAR(t.rpsf * t.tpsf, 5.0, 5e-4);
    // The band's own term, 1.25 e^{-W t/hbar} scaled: 1.25/hbar^2 at -5/hbar.
    EXPECT_EQ(t.coefr[0], 2.88521722);
    // The exact comparison above pins the stored digits; this one ties them to hbar, so the tables
    // and kHbar cannot drift apart unnoticed.
    EXPECT_NEAR(t.coefr[0], 1.25 / (kHbar * kHbar), 1e-7);
    EXPECT_EQ(t.gamar[0], -7.59633757);
    EXPECT_NEAR(t.gamar[0], -5.0 / kHbar, 1e-7);
    EXPECT_EQ(t.coefi[0], 0.0);
    EXPECT_EQ(t.gamai[0], 0.0);
    double sum = 0.0;
    for (int i = 1; i < t.n; ++i) {
      EXPECT_EQ(t.coefr[i], 0.0);
      EXPECT_EQ(t.gamai[i], 0.0);
      EXPECT_LT(t.gamar[i], 0.0);
      // The rates must shrink strictly from row 1 onwards. Row 0 stays out of the ordering: in
      // table 2 it has size 7.596 while the next row has 70.463.
      if (i > 1) {
        EXPECT_LT(std::abs(t.gamar[i]), std::abs(t.gamar[i - 1]));
      }
      // Leaving out row 0 changes nothing, as its coefi is zero. A vanishing sum also makes the
      // b/u tails of the terms in table_odd_part cancel at large u.
      sum += t.coefi[i];
    }
    // The correlation function is real at t = 0.
    EXPECT_NEAR(sum, 0.0, 2e-4);
  }
}

TEST(PsfTables, EveryTableFollowsTheFermiFunctionOverTheBand) {
  for (int k = 1; k <= npsf_tables; ++k) {
    const PsfTable& t = psf_table(k);
    const double r = t.rpsf;
    // Fine steps through the Fermi step (|u| < 20/r), then out to 50 W.
    double worst = 0.0;
    // Positive u is enough because both sides are odd in u, and both vanish at u = 0. For r = 5000
    // the first half advances by 2e-7 up to u = 0.004, the second by about 0.0025. Both branches
    // meet at 20/r, where tanh(10) is 1 to within 1e-8.
    for (int i = 1; i <= 40000; ++i) {
      const double u = (i <= 20000) ? (20.0 / r) * i / 20000.0
                                    : 20.0 / r + (50.0 - 20.0 / r) * (i - 20000) / 20000.0;
      const double exact = -std::tanh(0.5 * r * u) / (2.0 * (1.0 + u * u));
      worst = std::max(worst, std::abs(table_odd_part(t, u) - exact));
    }
    // Tables 1 and 2 as given; every other one was fitted to 3.5e-4.
    const double tol = (k == 1) ? 2e-3 : (k == 2 ? 5e-4 : 3.5e-4);
    EXPECT_LT(worst, tol) << "table " << k;
  }
}

TEST(PsfTables, TheCorrelationFunctionInTime) {
  // Imaginary part of the scaled correlation function by its poles (band
  // pole and Matsubara poles of the Fermi function), s = W t/hbar:
  //   h(s) = -1.25 tan(r/2) e^{-s} - (5/r) sum_k e^{-x_k s}/(1 - x_k^2),
  //   x_k = (2k-1) pi/r.
  for (int k : {1, 2, 3, 8, 24, 34, 39}) {
    const PsfTable& t = psf_table(k);
    const double r = t.rpsf;
    // The last three times follow the slowest Matsubara term, whose rate is x_1 = pi/r: at s =
    // r/pi it has fallen to e^-1 and at 3r/pi to e^-3. Fixed times alone would miss that tail for
    // large r.
    for (double s : {1.0, 4.0, 20.0, r / 10.0, r / pi, 3.0 * r / pi}) {
      // A ratio r equal to an odd multiple of pi would make both tan(r/2) and one 1/(1 - x^2)
      // diverge, so such a value cannot be added to the list of tables tested here.
      double h = -1.25 * std::tan(0.5 * r) * std::exp(-s);
      // The loop ends because s is positive and x grows with j. It stops once a term carries a
      // factor below e^-60, about 1e-26; for r = 50000 and s = 1 that takes roughly 480000 terms.
      for (int j = 1;; ++j) {
        const double x = (2.0 * j - 1.0) * pi / r;
        h -= (5.0 / r) * std::exp(-x * s) / (1.0 - x * x);
        if (x * s > 60.0) break;
      }
      double fit = 0.0;
      for (int i = 1; i < t.n; ++i)
        fit += kHbar * kHbar * t.coefi[i] * std::exp(kHbar * t.gamar[i] / 5.0 * s);
      // |h| peaks near 0.52; every table holds it to 0.1 %.
      EXPECT_NEAR(fit, h, 5e-4) << "table " << k << " s = " << s;
    }
  }
}

// The deck values differ from what a table supplies (nmats 40, width 99, centres 0.3 and -0.4), so
// an override that does not happen shows up. Lead a gets kT = 0.5 a, which gives the two leads
// different widths after scaling.
State psf_state(int32_t itype, int nalf) {
  State s;
  s.jobinfo.psfjob = true;
  s.jobinfo.psdjob = false;
  s.jobinfo.itype_psf = itype;
  s.info1.nalf = nalf;
  s.info1.nspin = 2;
  s.info1.nsgn = 2;
  s.info1.nmats = 40;
  for (int a = 1; a <= nalf; ++a) {
    s.pararead.bandwidth[a - 1] = 99.0;
    s.pararead.dinvbeta[a - 1] = 0.5 * a;
    s.pararead.bcenter(a, 1) = 0.3;
    s.pararead.bcenter(a, 2) = -0.4;
  }
  return s;
}

TEST(PsfSettings, OverrideTheDeckByTheTable) {
  State s = psf_state(24, 2);
  ReportCapture cap;
  psf_settings(s);
  EXPECT_EQ(s.info1.nmats, 13);
  // The width is kT times the table's ratio: lead 1 gets 0.5 * 2777.77778 = 1388.88889 and lead 2
  // twice that, whatever the deck said.
  EXPECT_EQ(s.pararead.bandwidth[0], 0.5 * 2777.77778);
  EXPECT_EQ(s.pararead.bandwidth[1], 1.0 * 2777.77778);
  for (int a = 1; a <= 2; ++a)
    for (int sp = 1; sp <= 2; ++sp) EXPECT_EQ(s.pararead.bcenter(a, sp), 0.0);
  EXPECT_EQ(psf_tpsf(s), 0.0018);
  // The trailing blanks belong to the expected text, and the table number appears inside the
  // labels as well, so both must follow any change of the report.
  EXPECT_EQ(cap.str(), " evaluatepara: set bcenter=0 for psfjob=T and \n"
                       " evaluatepara:     itype_psf=24                \n" +
                           ld(out_values("evaluatepara: set nmats = ", int32_t{13})) +
                           " evaluatepara: set bandwidth = dinvbeta * rpsf24 \n" +
                           ld(out_values("evaluatepara:     rpsf24 = ", 2777.77778)) +
                           ld(out_values("evaluatepara:     tpsf24 = ", 0.0018)));
}

TEST(PsfSettings, TableCopiedIntoThePoleArrays) {
  State s = psf_state(2, 1);
  {
    ReportCapture quiet;
    psf_settings(s);
    // The settings come first because they cut nmats from 40 to the 8 rows of table 2 that the
    // scheme is then checked for.
    build_pole_scheme(s);
  }
  const PsfTable& t = psf_table(2);
  ASSERT_EQ(s.matmod.cppole.extent(1), 8);
  // The pole arrays count from 1 and the table from 0, hence k - 1.
  for (int k = 1; k <= 8; ++k) {
    EXPECT_EQ(s.matmod.cpcoef(k), cplx(t.coefr[k - 1], t.coefi[k - 1]));
    EXPECT_EQ(s.matmod.cppole(k, 1), cplx(t.gamar[k - 1], t.gamai[k - 1]));
    EXPECT_EQ(s.matmod.cppole(k, 2), s.matmod.cppole(k, 1));  // no conjugation
  }
  // The loop compares the copy with the table itself, so it would pass if both changed; these
  // literals pin two entries of the table.
  EXPECT_EQ(s.matmod.cppole(2, 1), cplx(-70.46292459, 0.0));
  EXPECT_EQ(s.matmod.cpcoef(8), cplx(0.0, -0.02378595));
}

// The flag call_zpout chooses the function under test. The length n matters for zpout_psf alone,
// and the cases for psf_settings leave it at 0.
struct Refusal {
  const char* name;
  int32_t itype;
  double kT;
  bool call_zpout;
  bool psfjob;
  int n;
  std::string lines;
};

TEST(PsfSettings, Refusals) {
  const std::vector<Refusal> cases = {
      {"table 0", 0, 1.0, false, true, 0,
       ld(out_values("evaluatepara: error! unknown itype_psf= ", int32_t{0}))},
      {"table 44", 44, 1.0, false, true, 0,
       ld(out_values("evaluatepara: error! unknown itype_psf= ", int32_t{44}))},
      {"zero kT", 3, 0.0, false, true, 0,
       "\n" + ld(out_values("evaluatepara: error! dinvbeta must be positive for psfjob=T, ialf, dinvbeta ",
                            int32_t{1}, 0.0))},
      {"negative kT", 3, -2.0, false, true, 0,
       "\n" + ld(out_values("evaluatepara: error! dinvbeta must be positive for psfjob=T, ialf, dinvbeta ",
                            int32_t{1}, -2.0))},
      {"wrong length", 1, 1.0, true, true, 12,
       " zpout_psf: error! mpole != npsf1 found \n" + ld(out_values(int32_t{12}, int32_t{13}))},
      {"scheme off", 1, 1.0, true, false, 13, ld(out_values("zpout_psf: error! psfjob= ", false))},
  };
  for (const Refusal& c : cases) {
    State s = psf_state(c.itype, 1);
    s.pararead.dinvbeta[0] = c.kT;
    s.jobinfo.psfjob = c.psfjob;
    ReportCapture cap;
    // zpout_psf is called directly with arrays of the case's own length: 12 rows contradict table
    // 1, which has 13. The case with the scheme off uses the right length, so psfjob is its sole
    // cause of refusal.
    if (c.call_zpout) {
      ZVec coef;
      ZMat pole;
      coef.allocate(c.n);
      pole.allocate(c.n, 2);
      EXPECT_THROW(zpout_psf(s, c.n, 2, coef, pole), StopRun) << c.name;
    } else {
      EXPECT_THROW(psf_settings(s), StopRun) << c.name;
      EXPECT_EQ(s.pararead.bandwidth[0], 99.0) << c.name;  // nothing overridden
    }
    // The refusal must be the whole output, so the checks have to come before the settings report
    // their first override.
    EXPECT_EQ(cap.str(), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace tirk
