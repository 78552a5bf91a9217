// The exponential expansion of the lead correlation functions against the
// exact correlation function, computed independently by quadrature of the
// band times the Fermi function.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reservoir/specdens.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

using testing::ExactCorrelation;
using testing::expansion_sum;
using testing::kHbar;

// One lead, one orbital, one spin: W = 10, Gamma = 0.2, kT = 1, centre 0.5.
const std::string kLead = "10.0\n0.2\n1.0\n0.0\n10.0\n0.01\n";
const std::string kQuiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";
const std::string kCentre = "&leadpara lread_bcenter=T /\n0.5\n";

struct SchemeCase {
  std::string name;
  std::string deck;
  std::vector<double> times;
  double tol;  // relative to |C(0)|
  bool centred = true;
};

// Both signs of C(t) and the right-action coefficients: the cd of the other
// sign reproduce the conjugate, sum cd(s') exp(cgama(s') t) = conj C^s(t).
TEST(ExpansionVsExact, LorentzianBandEverySchemeTable) {
  const ExactCorrelation centred(testing::lorentzian(0.2, 10.0, 0.5), 0.2 * 100.0, 1.0);
  const ExactCorrelation plain(testing::lorentzian(0.2, 10.0, 0.0), 0.2 * 100.0, 1.0);
  // The Pade poles (N = 10) follow the Fermi function to some 60 kT: below
  // t ~ 0.03 the band's tail beyond that is seen; the Matsubara and PFD
  // sums converge only for later times.
  const std::vector<double> all = {0.0, 0.03, 0.1, 0.3, 0.7, 1.5};
  const std::vector<double> late = {0.1, 0.3, 0.7, 1.5};
  const std::vector<SchemeCase> cases = {
      {"PSD N=10", testing::deck_head(2, 10, 1, 1, 1, kLead) + kQuiet + kCentre, all, 5e-5},
      {"PFD N=10", testing::deck_head(2, 10, 1, 1, 1, kLead) + "&jobinfo pfdjob=T psdjob=F /\n" + kQuiet + kCentre,
       {0.3, 0.7, 1.5}, 1e-4},
      {"Matsubara N=40", testing::deck_head(2, 40, 1, 1, 1, kLead) + "&jobinfo psdjob=F /\n" + kQuiet + kCentre,
       late, 1e-6},
      {"band of one Lorentzian, PSD N=10",
       testing::deck_head(2, 10, 1, 1, 1, "99.0\n0.2\n1.0\n0.0\n10.0\n0.01\n") +
           "&band lband=T nband=1 /\n1.0 10.0 0.5\n" + kQuiet,
       all, 5e-5},
      // Pade poles at 1000 kT plus a fit of the rest of the Fermi function,
      // good to some 1e-3 (the band must be centred at zero).
      {"PSD_FFF N=10", testing::deck_head(2, 10, 1, 1, 1, kLead) + "&jobinfo psdfff=T itype_fff=1 /\n" + kQuiet,
       {0.0, 0.03, 0.1, 0.3, 1.0, 3.0}, 5e-3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    auto s = testing::read_deck(c.deck);
    const ExactCorrelation& exact = c.centred ? centred : plain;
    const double c0 = std::abs(exact(1, 0.0));
    for (double t : c.times)
      for (int isgn = 1; isgn <= 2; ++isgn) {
        SCOPED_TRACE("t = " + std::to_string(t) + " sign " + std::to_string(isgn));
        const cplx e = exact(isgn, t);
        const cplx a = expansion_sum(*s, s->matmod.cb, 1, 1, 1, isgn, t);
        const cplx d = expansion_sum(*s, s->matmod.cd, 1, 1, 1, 3 - isgn, t);
        EXPECT_LT(std::abs(a - e), c.tol * c0) << a << " vs " << e;
        EXPECT_LT(std::abs(d - std::conj(e)), c.tol * c0) << d << " vs " << std::conj(e);
      }
  }
}

// Every exponent decays, and the band term decays at the band width.
TEST(ExpansionVsExact, ExponentsDecay) {
  testing::ScratchDir dir;
  auto s = testing::read_deck(testing::deck_head(2, 10, 1, 1, 1, kLead) + kQuiet + kCentre);
  const auto& m = s->matmod;
  ASSERT_EQ(s->info1.ndrude, 1);
  for (int isgn = 1; isgn <= 2; ++isgn)
    for (int icor = 1; icor <= s->info1.ncor; ++icor) EXPECT_LT(m.cgama(1, 1, icor, 1, isgn).real(), 0.0);
  EXPECT_NEAR(m.cgama(1, 1, 1, 1, 1).real() * kHbar, -10.0, 1e-12);
  EXPECT_NEAR(m.cgama(1, 1, 1, 1, 1).imag() * kHbar, 0.5, 1e-12);
  EXPECT_NEAR(m.cgama(1, 1, 1, 1, 2).imag() * kHbar, -0.5, 1e-12);
}

// Frequency terms (mfdjob): the rest of the correlation function along a
// line above the last Matsubara pole, on a quadrature grid.  The band is
// centred away from zero, which the frequency terms must see as the band
// term does.
TEST(ExpansionVsExact, FrequencyTermsOfACentredBand) {
  testing::ScratchDir dir;
  const std::string grid = "&wgrids nwocc=30 nwfermi=15 nwvir=30 irange=0 wrange=1e-5 /\n";
  std::string out;
  auto s = testing::read_deck(testing::deck_head(2, 2, 1, 1, 1, kLead) + "&jobinfo psdjob=F mfdjob=T /\n" +
                              kQuiet + "&leadpara lread_bcenter=T /\n3.0\n" + grid,
                              &out);
  ASSERT_EQ(s->info1.nfreq, 600);
  // (the band-shape line abbreviates "spectral density function")
  EXPECT_NE(out.find("\n  Lorentzian func. is used for lead spe" "c. dens. func. \n"), std::string::npos);
  ASSERT_EQ(s->info1.ndrude, 1);
  const ExactCorrelation exact(testing::lorentzian(0.2, 10.0, 3.0), 0.2 * 100.0, 1.0);
  const double c0 = std::abs(exact(1, 0.0));
  for (double t : {0.0, 0.005, 0.02, 0.05})
    for (int isgn = 1; isgn <= 2; ++isgn) {
      SCOPED_TRACE("t = " + std::to_string(t) + " sign " + std::to_string(isgn));
      const cplx e = exact(isgn, t);
      const cplx a = expansion_sum(*s, s->matmod.cb, 1, 1, 1, isgn, t);
      EXPECT_LT(std::abs(a - e), 5e-3 * c0) << a << " vs " << e;
    }
  // The tabulated spectral function is the band's own density on the line.
  const auto& m = s->matmod;
  for (int isgn = 1; isgn <= 2; ++isgn)
    for (int k = 1; k <= s->info1.nfreq; k += 37) {
      const cplx z(m.wkln(k), m.dpm(isgn) * s->wgrids2.yshift[0]);
      const cplx j = specdensfunc(*s, 1, 1, 1, 1, z);
      EXPECT_LT(std::abs(m.spectral(isgn, 1, 1, 1, 1, k) - j), 1e-12 * std::abs(j));
    }
}

// A Gaussian band carried by frequency terms alone (no pole terms): the
// line runs at pi kT/2, below the first Matsubara pole.
TEST(ExpansionVsExact, GaussianBandWithFrequencyTerms) {
  testing::ScratchDir dir;
  const std::string grid = "&wgrids nwocc=30 nwfermi=15 nwvir=30 wmin=-60.0 wmax=60.0 /\n";
  std::string out;
  auto s = testing::read_deck(testing::deck_head(2, 0, 1, 1, 1, kLead) + "&jobinfo psdjob=F mfdjob=T /\n" +
                                  "&specfunc ispectral=1 egaul=4.0 skipcorr=T /\n&field fieldtype=-1 /\n" + grid,
                              &out);
  ASSERT_EQ(s->info1.ndrude, 0);
  EXPECT_NE(out.find("\n    Gaussian func. is used for lead spe" "c. dens. func. \n    egaul = "),
            std::string::npos);
  ASSERT_EQ(s->info1.ncor, 600);
  const ExactCorrelation exact([](double x) { return 0.2 * std::exp(-(x / 4.0) * (x / 4.0)); }, 0.0, 1.0, 60.0,
                               0.05);
  const double c0 = std::abs(exact(1, 0.0));
  for (double t : {0.0, 0.02, 0.1, 0.3, 1.0})
    for (int isgn = 1; isgn <= 2; ++isgn) {
      SCOPED_TRACE("t = " + std::to_string(t) + " sign " + std::to_string(isgn));
      const cplx e = exact(isgn, t);
      const cplx a = expansion_sum(*s, s->matmod.cb, 1, 1, 1, isgn, t);
      EXPECT_LT(std::abs(a - e), 1e-8 * c0) << a << " vs " << e;
    }
}

// Two orbitals coupled through a flux whose amplitude and phase depend on
// the energy: the cross correlation of the pair (2, 1) against the exact
// one, for the left action (cb) and the right action (cd of the other sign).
TEST(ExpansionVsExact, EnergyDependentFluxCoupling) {
  testing::ScratchDir dir;
  const std::string flux =
      "&bathcorr offcor=T /\n&flux0 megaflux=T aoffl=0.8 lafreq=T natype=1 anu=300.0 aomega=1.0 "
      "lphifreq=T nphitype=1 phinu=300.0 phiomega=0.5 /\n";
  auto s = testing::read_deck(testing::deck_head(2, 10, 2, 1, 1, "10.0\n0.2 0.2\n1.0\n0.0\n10.0\n0.01\n") + flux +
                              kQuiet);
  const cplx iu(0.0, 1.0);
  // J of the element (a, b): 1 on the diagonal, a(x) exp(+iq(x)) for (1, 2)
  // and a(x) exp(-iq(x)) for (2, 1).
  auto band = [](double x) { return 0.2 / (1.0 + (x / 10.0) * (x / 10.0)); };
  auto amp = [](double x) { return 0.8 * std::exp(-((x - 1.0) / 300.0) * ((x - 1.0) / 300.0)); };
  const ExactCorrelation e12([&](double x) { return band(x) * amp(x) * std::exp(iu * (x - 0.5) / 300.0); }, 0.0, 1.0);
  const ExactCorrelation e21([&](double x) { return band(x) * amp(x) * std::exp(-iu * (x - 0.5) / 300.0); }, 0.0, 1.0);
  const double c0 = std::abs(e12(1, 0.0));
  for (double t : {0.03, 0.1, 0.3, 0.7})
    for (int isgn = 1; isgn <= 2; ++isgn) {
      SCOPED_TRACE("t = " + std::to_string(t) + " sign " + std::to_string(isgn));
      // Pair k = 2 is the element (2, 1): sign 1 sees J(1, 2), sign 2 J(2, 1).
      const cplx e = isgn == 1 ? e12(1, t) : e21(2, t);
      const cplx a = expansion_sum(*s, s->matmod.cb, 2, 1, 1, isgn, t);
      const cplx d = expansion_sum(*s, s->matmod.cd, 2, 1, 1, 3 - isgn, t);
      EXPECT_LT(std::abs(a - e), 1e-4 * c0) << a << " vs " << e;
      EXPECT_LT(std::abs(d - std::conj(e)), 1e-4 * c0) << d << " vs " << std::conj(e);
    }
}

}  // namespace
}  // namespace tirk
