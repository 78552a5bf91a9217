// Lead spectral densities, occupations, the flux factor and the couplings
// of a band of Lorentzians.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "reservoir/flux.hpp"
#include "reservoir/specdens.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

using testing::kHbar;

// Two leads, two orbitals, one spin; linewidth matrices set by hand.
State two_leads() {
  // Couplings are stored twice, as linewidth(lead, orbital) and as the diagonal of zlwmat(orbital,
  // orbital, spin, lead). The off-diagonal elements are conjugates of each other, so each lead's
  // matrix is Hermitian. A test that changes a linewidth has to change both places.
  State s;
  s.info1.norbs = 2;
  s.info1.nspin = 1;
  s.info1.nalf = 2;
  s.matmod.nleads = 2;
  s.pararead.bandwidth = {10.0, 4.0};
  s.pararead.dinvbeta = {0.5, 2.0};
  s.pararead.bcenter(1, 1) = 1.0;
  s.pararead.bcenter(2, 1) = -2.0;
  s.pararead.linewidth(1, 1) = 0.3;
  s.pararead.linewidth(1, 2) = 0.1;
  s.pararead.linewidth(2, 1) = 0.2;
  s.pararead.linewidth(2, 2) = 0.4;
  s.matmod.zlwmat.allocate(2, 2, 1, 2);
  for (int a = 1; a <= 2; ++a) {
    s.matmod.zlwmat(1, 1, 1, a) = s.pararead.linewidth(a, 1);
    s.matmod.zlwmat(2, 2, 1, a) = s.pararead.linewidth(a, 2);
    s.matmod.zlwmat(1, 2, 1, a) = cplx(0.05, 0.02);
    s.matmod.zlwmat(2, 1, 1, a) = cplx(0.05, -0.02);
  }
  // Gaussian and sinc^2 bands take their widths from here, the left value for lead 1 and the right
  // one for lead 2, and not from bandwidth. All four differ, so a mix-up of leads or shapes
  // changes a result.
  s.matmod.egaul = 3.0;
  s.matmod.egaur = 6.0;
  s.matmod.esincl = 2.0;
  s.matmod.esincr = 5.0;
  return s;
}

TEST(SpecDens, OccupationHasNoOverflow) {
  State s = two_leads();
  for (int ialf = 1; ialf <= 2; ++ialf) {
    const double kt = s.pararead.dinvbeta[static_cast<size_t>(ialf - 1)];
    // The second argument selects the sign: 1 gives the occupation 1/(1 + e^(z/kT)) and 2 its
    // complement, the same function at -z. At zero energy both are exactly one half.
    EXPECT_EQ(foccfunc(s, 1, ialf, 0.0), cplx(0.5, 0.0));
    EXPECT_EQ(foccfunc(s, 2, ialf, 0.0), cplx(0.5, 0.0));
    // e^-40 is about 4e-18, far below the rounding error of numbers near 1. The tolerance of 1e-30
    // therefore demands that the tail is computed directly and not as a difference from 1.
    EXPECT_NEAR(std::abs(foccfunc(s, 1, ialf, 40.0 * kt) - std::exp(-40.0)), 0.0, 1e-30);
    EXPECT_NEAR(std::abs(foccfunc(s, 2, ialf, 40.0 * kt) - 1.0), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(foccfunc(s, 2, ialf, -40.0 * kt) - std::exp(-40.0)), 0.0, 1e-16);
    // e^800 exceeds the range of a double, which ends near e^709. The plain quotient in complex
    // arithmetic could then turn into inf/inf, so the function has to treat large arguments of
    // either sign without forming that exponential.
    for (double x : {800.0, -800.0, 1e6, -1e6}) {
      const cplx f = foccfunc(s, 1, ialf, cplx(x * kt, 0.3 * kt));
      EXPECT_TRUE(std::isfinite(f.real()) && std::isfinite(f.imag())) << x;
      EXPECT_NEAR(f.real(), x > 0 ? 0.0 : 1.0, 1e-15);
    }
    // f(z) + f(-z) = 1 at complex z, away from the poles.
    const cplx z(0.7 * kt, 1.3 * kt);
    EXPECT_NEAR(std::abs(foccfunc(s, 1, ialf, z) + foccfunc(s, 1, ialf, -z) - 1.0), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(foccfunc(s, 1, ialf, z) - 1.0 / (1.0 + std::exp(z / kt))), 0.0, 1e-14);
  }
}

TEST(SpecDens, BandShapesTable) {
  State s = two_leads();
  const cplx z(1.7, 0.4);
  struct Case {
    int ispectral, ialf, i, j;
    cplx expect;
  };
  // The shape is analytic in the complex energy: it uses u * u and not the squared modulus. With
  // centre 1 and width 10, lead 1 has u = (z - 1)/10.
  auto lor = [&](int a, cplx x) {
    const cplx u = (x - s.pararead.bcenter(a, 1)) / s.pararead.bandwidth[static_cast<size_t>(a - 1)];
    return 1.0 / (1.0 + u * u);
  };
  // This reference divides by u and cannot be used at zero, so the value there is checked
  // separately against the bare coupling.
  auto sinc2 = [](cplx u) { return (std::sin(u) / u) * (std::sin(u) / u); };
  // Each expected value is a coupling element times a shape. The Gaussian and sinc^2 entries take
  // z itself although the leads have centres 1 and -2, so bcenter shifts the Lorentzian alone. The
  // off-diagonal entries show that the complex element is carried through unchanged.
  const std::vector<Case> cases = {
      {0, 1, 1, 1, 0.3 * lor(1, z)},
      {0, 2, 1, 2, cplx(0.05, 0.02) * lor(2, z)},
      {1, 1, 2, 2, 0.1 * std::exp(-(z / 3.0) * (z / 3.0))},
      {1, 2, 2, 1, cplx(0.05, -0.02) * std::exp(-(z / 6.0) * (z / 6.0))},
      {2, 1, 1, 1, 0.3 * sinc2(z / 2.0)},
      {2, 2, 2, 2, 0.4 * sinc2(z / 5.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ispectral " + std::to_string(c.ispectral) + " lead " + std::to_string(c.ialf));
    s.matmod.ispectral = c.ispectral;
    EXPECT_NEAR(std::abs(specdensfunc(s, c.ialf, 1, c.i, c.j, z) - c.expect), 0.0, 1e-15);
  }
  // The Lorentzian equals the coupling at its centre; sinc^2 at zero.
  s.matmod.ispectral = 0;
  EXPECT_EQ(specdensfunc(s, 2, 1, 2, 2, -2.0), cplx(0.4, 0.0));
  s.matmod.ispectral = 2;
  // At zero sin(u)/u is 0/0, so the density must supply the limit 1 itself; the result is then
  // exactly the linewidth 0.3.
  EXPECT_EQ(specdensfunc(s, 1, 1, 1, 1, 0.0), cplx(0.3, 0.0));
  // Gaussian and sinc^2 bands exist for leads 1 and 2 only.
  s.pararead.linewidth(3, 1) = 1.0;
  s.matmod.zlwmat.deallocate();
  s.matmod.zlwmat.allocate(2, 2, 1, 3);
  // The third lead gets a nonzero coupling, so the zero expected below comes from the band shape
  // and not from the matrix.
  s.matmod.zlwmat(1, 1, 1, 3) = 1.0;
  for (int isp : {1, 2}) {
    s.matmod.ispectral = isp;
    EXPECT_EQ(specdensfunc(s, 3, 1, 1, 1, z), cplx(0.0, 0.0));
  }
}

// Spin-polarised coupling: the density carries dlw_sp instead of the head's
// linewidth, also where that linewidth is zero (then the shape is taken with
// unit coupling instead of dividing by zero).
TEST(SpecDens, SpinPolarisedCouplingWithZeroHeadLinewidth) {
  State s = two_leads();
  s.bathcorr.lspcor = true;
  // The indices are orbital, spin and lead. Both values belong to lead 1; lead 2 is not evaluated
  // in this test.
  s.matmod.dlw_sp.allocate(2, 1, 2);
  s.matmod.dlw_sp(1, 1, 1) = 0.25;
  s.matmod.dlw_sp(2, 1, 1) = 0.15;
  const cplx z(0.9, 0.2);
  for (int isp = 0; isp <= 2; ++isp) {
    SCOPED_TRACE("ispectral " + std::to_string(isp));
    s.matmod.ispectral = isp;
    s.pararead.linewidth(1, 1) = 0.3;
    s.matmod.zlwmat(1, 1, 1, 1) = 0.3;
    const cplx with = specdensfunc(s, 1, 1, 1, 1, z);
    // Both copies of the head's linewidth go to zero together. Dividing a density by this
    // linewidth to obtain the bare shape would now give 0/0, which the finiteness check would
    // catch.
    s.pararead.linewidth(1, 1) = 0.0;
    s.matmod.zlwmat(1, 1, 1, 1) = 0.0;
    const cplx without = specdensfunc(s, 1, 1, 1, 1, z);
    EXPECT_TRUE(std::isfinite(without.real()) && std::isfinite(without.imag()));
    EXPECT_NEAR(std::abs(with - without), 0.0, 1e-15 * std::abs(with));
    s.matmod.ispectral = 0;
  }
  s.matmod.ispectral = 0;
  const cplx u = (z - 1.0) / 10.0;
  // The loop compares two results with each other and would miss a common wrong factor. This check
  // fixes the scale: the head's linewidth is still zero here, so the 0.25 can come from dlw_sp
  // alone.
  EXPECT_NEAR(std::abs(specdensfunc(s, 1, 1, 1, 1, z) - 0.25 / (1.0 + u * u)), 0.0, 1e-15);
}

// The same through a whole deck: a Gaussian band with spin-polarised
// coupling gives the same expansion whether or not the head names a
// linewidth for the lead.
TEST(SpecDens, SpinPolarisedGaussianDeckWithZeroHeadLinewidth) {
  const std::string tail = "&jobinfo psdjob=F /\n&specfunc ispectral=1 egaul=30.0 skipcorr=T /\n"
                           "&field fieldtype=-1 /\n&bathcorr lspcor=T /\n0.25\n";
  testing::ScratchDir dir;
  // The two decks differ in one number, the linewidth of the head: 0.0 here and 0.6 in the next
  // one. Any difference in the coefficients would show that the head's value leaks into the
  // polarised coupling.
  auto a = testing::read_deck(testing::deck_head(2, 3, 1, 1, 1, "10\n0.0\n1\n0\n10\n0.01\n") + tail);
  auto b = testing::read_deck(testing::deck_head(2, 3, 1, 1, 1, "10\n0.6\n1\n0\n10\n0.01\n") + tail);
  for (int isgn = 1; isgn <= 2; ++isgn)
    for (int icor = 1; icor <= a->info1.ncor; ++icor) {
      const cplx ca = a->matmod.cb(1, 1, icor, 1, isgn), cbv = b->matmod.cb(1, 1, icor, 1, isgn);
      EXPECT_TRUE(std::isfinite(ca.real()) && std::isfinite(ca.imag()));
      EXPECT_NEAR(std::abs(ca - cbv), 0.0, 1e-12 * std::abs(cbv));
    }
  // The lead couples: no operator is decoupled.
  for (int iopr = 1; iopr <= a->info1.nopr; ++iopr) EXPECT_EQ(a->matmod.jomit(iopr), 0);
}

// Identical leads combined into one carry their summed coupling, for a
// Gaussian band as for the Lorentzian one.
TEST(SpecDens, CombinedLeadsCarryTheSummedCoupling) {
  const std::vector<std::string> shapes = {"&specfunc ispectral=1 egaul=30.0 skipcorr=T /\n&jobinfo psdjob=F /\n",
                                           "&specfunc ispectral=0 skipcorr=T /\n"};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape);
    testing::ScratchDir dir;
    const std::string rest = "&field fieldtype=-1 /\n" + shape;
    // Two leads with equal settings but linewidths 0.1 and 0.2 merge into one, which must match a
    // single lead of 0.3. The comparison would fail if the merged lead kept one of the two
    // linewidths or their mean.
    auto combined = testing::read_deck(testing::deck_head(2, 3, 1, 1, 2, "10 10\n0.1 0.2\n1 1\n0 0\n10\n0.01\n") +
                                       "&combineleads lequileads=T /\n" + rest);
    auto single = testing::read_deck(testing::deck_head(2, 3, 1, 1, 1, "10\n0.3\n1\n0\n10\n0.01\n") + rest);
    ASSERT_EQ(combined->info1.nalf, 1);
    // The coefficient arrays are compared index by index below, so unequal lengths have to end the
    // test here.
    ASSERT_EQ(combined->info1.ncor, single->info1.ncor);
    for (int isgn = 1; isgn <= 2; ++isgn)
      for (int icor = 1; icor <= single->info1.ncor; ++icor) {
        const cplx x = combined->matmod.cb(1, 1, icor, 1, isgn), y = single->matmod.cb(1, 1, icor, 1, isgn);
        EXPECT_NEAR(std::abs(x - y), 0.0, 1e-12 * std::abs(y));
      }
  }
}

TEST(SpecDens, BandOfLorentzians) {
  State s;
  s.matmod.nband = 2;
  s.matmod.band_coef.allocate(2, 1, 1);
  s.matmod.band_width.allocate(2, 1, 1);
  s.matmod.band_cent.allocate(2, 1, 1);
  s.matmod.band_coef(1, 1, 1) = 1.0;
  s.matmod.band_width(1, 1, 1) = 2.0;
  s.matmod.band_cent(1, 1, 1) = 0.5;
  s.matmod.band_coef(2, 1, 1) = 0.3;
  s.matmod.band_width(2, 1, 1) = 7.0;
  s.matmod.band_cent(2, 1, 1) = -1.0;
  const cplx z(0.2, 0.1);
  // Each term is c w^2/((z - e)^2 + w^2), so its height at its own centre is c whatever its width.
  // For the second term c = 0.3, w^2 = 49 and the centre -1 gives z + 1.
  const cplx expect = 1.0 * 4.0 / ((z - 0.5) * (z - 0.5) + 4.0) + 0.3 * 49.0 / ((z + 1.0) * (z + 1.0) + 49.0);
  EXPECT_NEAR(std::abs(calc_spectral_band(s, 1, 1, z) - expect), 0.0, 1e-15);
  // The count decides how many terms are summed: with nband = 0 the result is zero although the
  // arrays are still allocated and filled.
  s.matmod.nband = 0;
  EXPECT_EQ(calc_spectral_band(s, 1, 1, z), cplx(0.0, 0.0));
  // specdensfunc hands it the energy in internal units.
  s.matmod.nband = 2;
  s.matmod.lband = true;
  s.matmod.zlwmat.allocate(1, 1, 1, 1);
  s.matmod.zlwmat(1, 1, 1, 1) = 0.4;
  // Multiplying z by hbar here cancels the division inside specdensfunc, so the band is evaluated
  // at the same z as above. The result is then scaled by the matrix element 0.4.
  EXPECT_NEAR(std::abs(specdensfunc(s, 1, 1, 1, 1, z * kHbar) - 0.4 * expect), 0.0, 1e-15);
}

TEST(SpecDens, FluxFactorTable) {
  State s;
  s.flux0.megaflux = true;
  s.flux0.aoffl = 0.8;
  s.flux0.phioffl = 0.3;
  s.flux0.aoffr = 0.5;
  s.flux0.phioffr = -1.1;
  const cplx w(0.4, 0.2);
  const cplx i(0.0, 1.0);
  // Orbital pairs 1 and 4 are the diagonal ones and get the factor 1. Pairs 2 and 3 get the
  // amplitude with phases of opposite sign, so at real energy their factors are conjugates of each
  // other.
  EXPECT_EQ(crosscorr(s, 1, 1, w), cplx(1.0, 0.0));
  EXPECT_EQ(crosscorr(s, 1, 4, w), cplx(1.0, 0.0));
  EXPECT_NEAR(std::abs(crosscorr(s, 1, 2, w) - 0.8 * std::exp(-0.3 * i)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(crosscorr(s, 1, 3, w) - 0.8 * std::exp(0.3 * i)), 0.0, 1e-15);
  // Any lead but the first takes the right-lead settings.
  for (int ialf : {2, 3})
    EXPECT_NEAR(std::abs(crosscorr(s, ialf, 3, w) - 0.5 * std::exp(-1.1 * i)), 0.0, 1e-15);
  // Energy-dependent amplitude and phase.
  s.flux0.lafreq = true;
  s.flux0.natype = 1;
  s.flux0.anu = 2.0;
  s.flux0.aomega = 0.4;
  EXPECT_NEAR(std::abs(crosscorr(s, 1, 3, 0.4) - 0.8 * std::exp(0.3 * i)), 0.0, 1e-15);
  const cplx u = (w - 0.4) / 2.0;
  // Here u = 0.2i/2 = 0.1i, so the Gaussian factor is e^0.01, about 1.01: off the real axis the
  // amplitude grows beyond 0.8. Using the modulus of u would give e^-0.01 instead.
  EXPECT_NEAR(std::abs(crosscorr(s, 1, 3, w) - 0.8 * std::exp(-u * u) * std::exp(0.3 * i)), 0.0, 1e-15);
  s.flux0.lphifreq = true;
  s.flux0.nphitype = 1;
  s.flux0.phinu = 3.0;
  s.flux0.phiomega = 0.4;
  // At w = phiomega this phase is zero, and the Gaussian amplitude is 1 because aomega is 0.4 as
  // well, so the bare 0.8 remains. The constant phioffl no longer enters once the phase depends on
  // energy.
  EXPECT_NEAR(std::abs(crosscorr(s, 1, 2, 0.4) - 0.8), 0.0, 1e-15);
  s.flux0.nphitype = 2;
  const cplx d = 1.0 + (w / 3.0) * (w / 3.0);
  // The second phase type is phiomega/(1 + (w/phinu)^2)^2. For complex w the phase itself is
  // complex, so it changes the modulus of the factor too.
  EXPECT_NEAR(std::abs(crosscorr(s, 1, 2, w) - 0.8 * std::exp(-u * u) * std::exp(-i * 0.4 / (d * d))), 0.0, 1e-15);
}

TEST(SpecDens, FluxFactorRefusals) {
  struct Case {
    std::string name;
    std::function<void(State&)> set;
    int k;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no flux", [](State& s) { s.flux0.megaflux = false; }, 1,
       {"", list_directed(out_values(" error! wrong entry for crosscorr! "))}},
      {"natype", [](State& s) { s.flux0.lafreq = true; s.flux0.natype = 2; }, 4,
       {"", list_directed(out_values(" error! unknown natype used ", 2))}},
      {"nphitype", [](State& s) { s.flux0.lphifreq = true; s.flux0.nphitype = 3; }, 1,
       {"", list_directed(out_values(" error! unknown nphitype used ", 3))}},
      {"orbital pair", [](State&) {}, 5, {"", list_directed(out_values(" error! wrong iorbs in crosscorr ", 5))}},
      {"poles of the phase inside the line",
       [](State& s) {
         s.flux0.lphifreq = true;
         s.flux0.nphitype = 2;
         s.flux0.phinu = 10.0;
         s.jobinfo.mfdjob = true;
         s.wgrids2.yshift[0] = 9.99;
       },
       1,
       {list_directed(out_values(" error! in <crosscorr> ")),
        list_directed(out_values(" additional poles should be accounted for ", 10.0, 9.99))}},
  };
  // Each case starts from a valid flux state and applies its change last, so that change overrides
  // the defaults set here. The unknown types are tried with pairs 4 and 1, whose factor would be 1
  // anyway: the options are checked even where they would not be used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    s.flux0.megaflux = true;
    s.flux0.aoffl = 1.0;
    c.set(s);
    ReportCapture cap;
    EXPECT_THROW(crosscorr(s, 1, c.k, 0.5), StopRun);
    std::string block;
    // An empty entry in the list stands for the blank line that opens a message.
    for (const auto& l : c.lines) block += l + "\n";
    EXPECT_EQ(cap.str(), block);
  }
}

// Couplings of a band of Lorentzians: half the head's linewidths, or the
// matrices that follow group `coupling`.
TEST(SpecDens, HalfLinewidthCouplings) {
  // With lrcmplx a row holds its real parts first and then its imaginary parts: row 1 of lead 1
  // reads (0.4, 0.1) + i (0.0, 0.2). There are two rows per lead, lead 1 first.
  const std::string deck = "0\n&coupling readcp=T readmat=T lrcmplx=T /\n0.4 0.1 0.0 0.2\n0.1 0.6 -0.2 0.0\n"
                           "0.8 0.0 0.0 0.0\n0.0 0.2 0.0 0.0\n";
  State s;
  s.deck = Deck::from_string(deck);
  s.info1.norbs = 2;
  s.info1.nspin = 2;
  s.pararead.linewidth(1, 1) = 0.3;
  s.pararead.linewidth(1, 2) = 0.5;
  s.pararead.linewidth(2, 1) = 0.7;
  s.pararead.linewidth(2, 2) = 0.9;
  s.matmod.zxip.allocate(4, 2, 2);
  // The matrices in the deck are ignored while offcor is off. The first index is then simply the
  // orbital: orbital 2 of lead 2 gives 0.9/2 = 0.45.
  zxip_band(s, 2);
  EXPECT_EQ(s.matmod.zxip(1, 2, 1), cplx(0.15, 0.0));
  EXPECT_EQ(s.matmod.zxip(2, 1, 2), cplx(0.45, 0.0));

  s.bathcorr.offcor = true;
  zxip_band(s, 2);
  const auto& z = s.matmod.zxip;
  // With offcor the first index runs through the matrix by columns, so 3 is element (1, 2) and
  // holds (0.1 + 0.2i)/2. The deck names no spin, and both spins receive the same matrix.
  for (int ispin = 1; ispin <= 2; ++ispin) {
    EXPECT_EQ(z(1, ispin, 1), cplx(0.2, 0.0));
    EXPECT_EQ(z(3, ispin, 1), cplx(0.05, 0.1));   // element (1, 2)
    EXPECT_EQ(z(2, ispin, 1), cplx(0.05, -0.1));  // element (2, 1)
    EXPECT_EQ(z(4, ispin, 1), cplx(0.3, 0.0));
    EXPECT_EQ(z(1, ispin, 2), cplx(0.4, 0.0));
    EXPECT_EQ(z(4, ispin, 2), cplx(0.1, 0.0));
  }
  // Without readcp the diagonal defaults stay.
  s.deck = Deck::from_string("0\n&coupling readmat=T /\n");
  zxip_band(s, 2);
  // Element (2, 2) returns to half of linewidth 0.9, replacing the 0.1 that the previous call had
  // left, so the defaults are written anew on each call.
  EXPECT_EQ(z(4, 1, 2), cplx(0.45, 0.0));
  EXPECT_EQ(z(3, 1, 2), cplx(0.0, 0.0));
  // A short row names the lead and the row.
  s.deck = Deck::from_string("0\n&coupling readcp=T readmat=T /\n0.4 0.1\n0.1\n");
  ReportCapture cap;
  EXPECT_THROW(zxip_band(s, 2), StopRun);
  EXPECT_EQ(cap.str(), list_directed(out_values("zxip_band: error reading linewidth, ialf = ", 1, " iorbs = ", 2)) + "\n");
}

}  // namespace
}  // namespace tirk
