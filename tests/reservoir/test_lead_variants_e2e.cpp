// tirk on small Anderson decks whose leads take one of the less common
// forms: spin-polarised couplings (lspcor) under the frequency-dispersed
// scheme and under a band of Lorentzians, and the scaled hierarchy (lscale)
// with a band whose centre lies off the Fermi level or with frequency
// terms.  Each form is held
// against a run that must give the same steady state: an equivalent plain
// deck, the Pade scheme at the same couplings, or the unscaled hierarchy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::run_program;

// The steady state as the report gives it.
struct Steady {
  double nup = 0.0, ndown = 0.0, jleft = 0.0, jleftu = 0.0, jleftd = 0.0, jrightu = 0.0, jrightd = 0.0;
};

double value_after(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label << "\n" << out;
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + label.size(), nullptr);
}

// `leads`: 1 for a deck of one lead (no jright lines; they stay 0).
Steady steady(const std::string& deck, int leads = 2) {
  const auto r = run_program(TIRK_BINARY, deck);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ended above crit"), std::string::npos) << r.out;
  Steady s;
  s.nup = value_after(r.out, " occupation, spin up = ");
  s.ndown = value_after(r.out, " down = ");
  s.jleft = value_after(r.out, " jleft  = ");
  s.jleftu = value_after(r.out, " jleftu = ");
  s.jleftd = value_after(r.out, " jleftd = ");
  if (leads == 2) {
    s.jrightu = value_after(r.out, " jrightu = ");
    s.jrightd = value_after(r.out, " jrightd = ");
  }
  return s;
}

// Relative agreement; a current that vanishes in both runs (a cut spin
// channel) is held to 1e-6 pA.
void expect_close(double a, double b, double rel, const char* what) {
  EXPECT_LE(std::abs(a - b), rel * std::max(std::abs(a), std::abs(b)) + 1e-6)
      << what << ": " << a << " vs " << b;
}

void expect_same(const Steady& a, const Steady& b, double rel) {
  expect_close(a.nup, b.nup, rel, "n up");
  expect_close(a.ndown, b.ndown, rel, "n down");
  expect_close(a.jleftu, b.jleftu, rel, "jleftu");
  expect_close(a.jleftd, b.jleftd, rel, "jleftd");
  expect_close(a.jrightu, b.jrightu, rel, "jrightu");
  expect_close(a.jrightd, b.jrightd, rel, "jrightd");
}

// One orbital, two spins, two biased leads, ntier 2: the frequency-
// dispersed scheme (three Matsubara poles and the coarse default grid) or
// the Pade scheme; `rows` are the lspcor rows (none: no group bathcorr).
std::string mfd_deck(bool mfd, const std::string& linewidths, const std::string& rows,
                     const std::string& jobkeys = "") {
  std::string d = "2\n2\n3\n1\n2\n2\n13.4 13.4\n" + linewidths +
                  "\n0.45 0.32\n0.43 0.43 0.53 0.07\n10.0\n0.01\n";
  d += std::string("&jobinfo ") + (mfd ? "psdjob = F mfdjob = T" : "psdjob = T") + jobkeys + " /\n";
  d += "&units funits = 1 /\n&para1 eup = -0.55 edown = -1.46 uu = 2.12 /\n";
  if (!rows.empty()) d += "&bathcorr lspcor = T /\n" + rows;
  if (mfd) d += "&wgrids nwfermi = 1 nwocc = 1 nwvir = 1 /\n";
  return d + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

// The frequency terms carry the spin-resolved linewidths as the pole terms
// do: rows equal for both spins reproduce the plain deck with those
// linewidths exactly, whatever the head's linewidths.
TEST(LeadVariants, FrequencyTermsTakeTheSpinResolvedLinewidths) {
  const Steady plain = steady(mfd_deck(true, "0.2 0.15", ""));
  const Steady rows = steady(mfd_deck(true, "0.322 0.298", "0.2 0.2\n0.15 0.15\n"));
  expect_same(rows, plain, 1e-7);
}

// Spin-resolved rows with the frequency-dispersed scheme: the currents of
// each spin agree with the Pade scheme at the same rows to the accuracy of
// the coarse grid (the two schemes differ by as much without lspcor: 1307
// and 1443 pA down, 818 and 788 pA up), and a spin channel that one lead
// does not couple to carries no current, with or without screening of the
// decoupled drawers.
TEST(LeadVariants, FrequencyDispersedSpinPolarisedCurrents) {
  const std::string head = "0.322 0.298";
  const std::string rows = "0.322 0.322\n0.298 0.1\n";
  const Steady mfd = steady(mfd_deck(true, head, rows));
  const Steady psd = steady(mfd_deck(false, head, rows));
  expect_close(mfd.jleftu, psd.jleftu, 0.15, "jleftu, MFD vs PSD");
  expect_close(mfd.jleftd, psd.jleftd, 0.15, "jleftd, MFD vs PSD");
  // Without lspcor the same tolerance holds between the schemes: the
  // measure of the grid's own accuracy.
  const Steady mfd0 = steady(mfd_deck(true, head, ""));
  const Steady psd0 = steady(mfd_deck(false, head, ""));
  expect_close(mfd0.jleftu, psd0.jleftu, 0.15, "jleftu, MFD vs PSD without lspcor");
  expect_close(mfd0.jleftd, psd0.jleftd, 0.15, "jleftd, MFD vs PSD without lspcor");

  const std::string cut = "0.322 0.322\n0.298 0.0\n";
  for (const char* keys : {"", " lscreen = T"}) {
    SCOPED_TRACE(keys);
    const Steady s = steady(mfd_deck(true, head, cut, keys));
    EXPECT_EQ(s.jrightd, 0.0);
    EXPECT_LT(std::abs(s.jleftd), 1e-3) << "spin-down current through a lead pair with one side cut";
    EXPECT_GT(std::abs(s.jleftu), 500.0);
  }
  expect_same(steady(mfd_deck(true, head, cut)), steady(mfd_deck(true, head, cut, " lscreen = T")), 1e-9);
}

// The expansion's own check against the exact correlation function sees
// the same expansion: the spin whose row differs from the head's linewidth
// is as close to its exact function as the other spin.
TEST(LeadVariants, FrequencyDispersedCheckOfEachSpin) {
  double percent[2] = {0.0, 0.0};
  for (int spin = 1; spin <= 2; ++spin) {
    std::string d = mfd_deck(true, "0.322 0.298", "0.322 0.322\n0.298 0.1\n");
    d.insert(d.find("&units"), "&specfunc chkalf = 2 chkspin = " + std::to_string(spin) + " chkcorr = T /\n");
    const auto r = run_program(TIRK_BINARY, d);
    EXPECT_EQ(r.status, 0) << r.out;
    percent[spin - 1] = value_after(r.out, "relative discrepancy to exact corrfunc ");
  }
  EXPECT_LT(percent[0], 10.0);
  EXPECT_NEAR(percent[1], percent[0], 1e-3);
}

// One orbital, two spins, two leads, ntier 3, PSD poles and a tight
// solve: either a band of one Lorentzian `band` (weight, width, centre) for
// every lead and spin, or the head's Lorentzian with the band's width, the
// weight folded into the linewidth and the centre read by leadpara.
std::string band_deck(const std::string& band, const std::string& rows, const std::string& jobkeys = "") {
  std::string d = "2\n3\n4\n1\n2\n2\n17.25 17.25\n0.315 0.315\n0.47 0.47\n0 0 0.26 0.07\n10.0\n0.01\n";
  d += "&jobinfo psdjob = T" + jobkeys + " /\n&units funits = 1 /\n&converge crit = 1e-12 /\n";
  d += "&para1 eup = 0.07 edown = 0.07 uu = 2.8 /\n";
  if (!rows.empty()) d += "&bathcorr lspcor = T /\n" + rows;
  d += "&band lband = T nband = 1 lband_same = T /\n" + band + "\n";
  return d + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}
std::string head_deck(double width, double linewidth, double centre, const std::string& rows,
                      const std::string& jobkeys = "") {
  const std::string w = std::to_string(width), g = std::to_string(linewidth), c = std::to_string(centre);
  std::string d = "2\n3\n4\n1\n2\n2\n" + w + " " + w + "\n" + g + " " + g +
                  "\n0.47 0.47\n0 0 0.26 0.07\n10.0\n0.01\n";
  d += "&jobinfo psdjob = T" + jobkeys + " /\n&units funits = 1 /\n&converge crit = 1e-12 /\n";
  d += "&para1 eup = 0.07 edown = 0.07 uu = 2.8 /\n";
  if (!rows.empty()) d += "&bathcorr lspcor = T /\n" + rows;
  d += "&leadpara lread_bcenter = T /\n" + c + " " + c + " " + c + " " + c + "\n";
  return d + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

// A band of Lorentzians takes the spin-resolved rows as the head's
// Lorentzian does: the band (0.81, 5.29, -0.54) with rows r is the head's
// Lorentzian of width 5.29 and centre -0.54 with rows 0.81 r, a cut spin
// channel included.
TEST(LeadVariants, BandOfLorentziansTakesTheSpinResolvedLinewidths) {
  struct Case {
    const char* what;
    std::string band_rows, head_rows;
  };
  const std::vector<Case> cases = {
      {"spin down weaker", "0.315 0.1\n0.315 0.2\n", "0.25515 0.081\n0.25515 0.162\n"},
      {"lead 2 spin down cut", "0.315 0.1\n0.315 0.0\n", "0.25515 0.081\n0.25515 0.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Steady band = steady(band_deck("0.81 5.29 -0.54", c.band_rows));
    const Steady head = steady(head_deck(5.29, 0.25515, -0.54, c.head_rows));
    expect_same(band, head, 1e-8);
  }
  // The rows matter: without them the band carries the head's 0.315.
  const Steady plain = steady(band_deck("0.81 5.29 -0.54", ""));
  const Steady rows = steady(band_deck("0.81 5.29 -0.54", cases[0].band_rows));
  EXPECT_GT(std::abs(plain.jleftd - rows.jleftd), 0.1 * std::abs(plain.jleftd));
}

// The scaled hierarchy is a similarity transform of the same equations:
// with a band centred off the Fermi level (where the two signs of a band
// term have different |cb|) the steady state is the unscaled one.  On the
// band decks the scaled runs moved by about 1% when each sign took its own
// factor.
TEST(LeadVariants, ScaledHierarchyWithOffCentreBands) {
  for (const char* band : {"0.81 5.29 -0.54", "1.3 3.1 0.8", "0.6 8.0 -1.7"}) {
    SCOPED_TRACE(band);
    const Steady plain = steady(band_deck(band, ""));
    const Steady scaled = steady(band_deck(band, "", " lscale = T"));
    expect_same(scaled, plain, 1e-8);
    expect_close(scaled.jleft, plain.jleft, 1e-8, "jleft");
  }
  // The head's Lorentzian with its centre read by leadpara, spin-resolved.
  const std::string rows = "0.25515 0.081\n0.25515 0.162\n";
  expect_same(steady(head_deck(5.29, 0.25515, -0.54, rows, " lscale = T")),
              steady(head_deck(5.29, 0.25515, -0.54, rows)), 1e-8);

  // Frequency terms: |cb| of the two signs differs at every node off the
  // Fermi level.  One lead at equilibrium, ntier 3 (the scaled run used to
  // end unconverged at an occupation far off).
  const std::string mfd =
      "2\n3\n1\n1\n2\n1\n6.0\n0.3\n0.45\n0.3 0.3\n10.0\n0.01\n&jobinfo psdjob = F mfdjob = T{} /\n"
      "&units funits = 1 /\n&para1 eup = -0.55 edown = -1.46 uu = 2.12 /\n"
      "&wgrids nwfermi = 1 nwocc = 1 nwvir = 1 /\n&field fieldtype = 0 /\n0.0 0.0\n";
  auto with = [&](const std::string& keys) {
    std::string d = mfd;
    return d.replace(d.find("{}"), 2, keys);
  };
  const Steady plain = steady(with(""), 1), scaled = steady(with(" lscale = T"), 1);
  expect_close(scaled.nup, plain.nup, 1e-8, "n up, mfdjob");
  expect_close(scaled.ndown, plain.ndown, 1e-8, "n down, mfdjob");
}

// Relative units (runits = 1) take their unit e*Gamma/hbar from the
// couplings in use: with lspcor the rows, whatever the head's linewidths (a
// lead coupled through its rows alone was refused as uncoupled).  Two
// spinless levels: the rows (0.3 0.2 / 0.25 0.35) as the head's
// linewidths give the same currents, in pA and in relative units, and the
// relative current is the one in pA over e*Gamma/hbar, Gamma = 0.3 + 0.35.
TEST(LeadVariants, RelativeUnitsTakeTheCouplingsOfTheRows) {
  auto deck = [](const std::string& linewidths, const std::string& rows) {
    std::string d = "2\n2\n4\n2\n1\n2\n5.0 5.0\n" + linewidths + "\n1.0 1.0\n0.5 -0.5\n10.0\n0.01\n";
    d += "&jobinfo lanahs = F psdjob = T /\n&spin3d lspin3d = F /\n&units runits = 1 /\n&converge crit = 1e-10 /\n";
    d += "&para3 engy01 = -0.3 engy02 = 0.4 u12 = 1.0 t12 = 0.1 /\n";
    if (!rows.empty()) d += "&bathcorr lspcor = T /\n" + rows;
    return d + "&field fieldtype = 0 /\n0.0 0.0\n";
  };
  struct Result {
    double pa = 0.0, relative = 0.0;
  };
  auto run = [](const std::string& d) {
    const auto r = run_program(TIRK_BINARY, d);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return Result{value_after(r.out, "               jleft  = "), value_after(r.out, "\n  jleft  = ")};
  };
  const Result head = run(deck("0.3 0.2 0.25 0.35", ""));
  EXPECT_NEAR(head.relative, head.pa * 6.241507648655548e-6 * 0.658211928 / 0.65, 1e-12);
  for (const char* linewidths : {"0 0 0 0", "1.0 1.0 1.0 1.0"}) {
    SCOPED_TRACE(linewidths);
    const Result rows = run(deck(linewidths, "0.3 0.2\n0.25 0.35\n"));
    expect_close(rows.pa, head.pa, 1e-9, "jleft (pA)");
    expect_close(rows.relative, head.relative, 1e-9, "jleft (e*Gamma/hbar)");
  }
}

}  // namespace
}  // namespace tirk
