// Pole sets of the Fermi function: each scheme against an independent form
// of the same approximation, and against the Fermi function itself.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "reservoir/poles.hpp"

namespace tirk {
namespace {

using std::numbers::pi;

double exact_fermi(double x) { return 1.0 / (1.0 + std::exp(x)); }

// A state with one scheme switched on and nmats = n, poles built.
State scheme_state(const char* scheme, int n, std::string* out = nullptr) {
  State s;
  s.info1.nmats = n;
  s.info1.nsgn = 2;
  std::string sch(scheme);
  s.jobinfo.pfdjob = sch == "pfd";
  s.jobinfo.psdjob = sch == "psd";
  ReportCapture cap;
  build_pole_scheme(s);
  if (out) *out = cap.str();
  return s;
}

// [N-1/N] Pade approximant of the Fermi function by Lambert's continued
// fraction of tanh, 2N levels, evaluated bottom-up:
//   tanh z ~ z/(1 + z^2/(3 + z^2/(5 + ... + z^2/(4N-1)))),  f = (1 - tanh(x/2))/2.
cplx pade_by_continued_fraction(int n, cplx x) {
  const cplx z = 0.5 * x, z2 = z * z;
  cplx d = 4.0 * n - 1.0;
  for (int k = 2 * n - 1; k >= 1; --k) d = (2.0 * k - 1.0) + z2 / d;
  return 0.5 - 0.5 * z / d;
}

// Fermi function from the Taylor polynomial T of cosh(x/2) of degree 2N:
// f = 1/2 - d/dx ln cosh(x/2) ~ 1/2 - T'(x)/T(x), with h = x/2,
// T = sum_j h^(2j)/(2j)!  and  T' = sum_j j h^(2j-1)/(2j)!.
cplx pfd_by_polynomial(int n, cplx x) {
  cplx t(0.0, 0.0), dt(0.0, 0.0);
  const cplx h = 0.5 * x;
  double fact = 1.0;
  for (int j = 0; j <= n; ++j) {
    if (j > 0) fact *= (2.0 * j - 1.0) * (2.0 * j);
    t += std::pow(h, 2 * j) / fact;
    if (j > 0) dt += static_cast<double>(j) * std::pow(h, 2 * j - 1) / fact;
  }
  return 0.5 - dt / t;
}

TEST(PadePoles, AgreeWithTheContinuedFractionAtTenPoles) {
  std::string out;
  const State s = scheme_state("psd", 10, &out);
  const auto& m = s.matmod;
  // Poles on the imaginary axis, ascending, column 2 the conjugate.
  for (int j = 1; j <= 10; ++j) {
    EXPECT_EQ(m.cppole(j, 1).real(), 0.0);
    EXPECT_GT(m.cppole(j, 1).imag(), 0.0);
    EXPECT_EQ(m.cppole(j, 2), std::conj(m.cppole(j, 1)));
    EXPECT_NEAR(m.cpeigv(j).real(), std::norm(m.cppole(j, 1)), 1e-9 * m.cpeigv(j).real());
    if (j > 1) {
      EXPECT_GT(m.cppole(j, 1).imag(), m.cppole(j - 1, 1).imag());
    }
  }
  // The partial fractions are the same rational function as the continued
  // fraction: poles and residues both right.  Points on and off the axis.
  const std::vector<cplx> xs = {{0.3, 0.0},  {-2.5, 0.0}, {7.0, 0.0},  {25.0, 0.0},
                                {1.0, 1.0},  {-3.0, 4.0}, {0.0, 2.0},  {60.0, -5.0},
                                {10.0, 9.0}, {0.5, -0.2}, {-40.0, 0.0}, {0.0, 100.0}};
  for (cplx x : xs)
    for (int isgn = 1; isgn <= 2; ++isgn) {
      const cplx ref = pade_by_continued_fraction(10, x);
      const cplx got = fermifunc(s, isgn, 1, x);
      EXPECT_NEAR(std::abs(got - ref), 0.0, 1e-12 * std::max(1.0, std::abs(ref))) << x;
    }
  // The poles are where the continued fraction blows up.
  for (int j = 1; j <= 10; ++j) {
    const cplx p = m.cppole(j, 1);
    EXPECT_GT(std::abs(pade_by_continued_fraction(10, p * (1.0 + 1e-9))), 1e6) << j;
  }
  // One residue line per pole.
  EXPECT_EQ(out.find(" zpout_psd: show dcoefeta\n"), 0u);
  EXPECT_NE(out.find("zpout_psd: dcoefeta(  10) = "), std::string::npos);
}

TEST(PadePoles, SinglePoleClosedForm) {
  std::string out;
  const State s = scheme_state("psd", 1, &out);
  EXPECT_NEAR(s.matmod.cpeigv(1).real(), 12.0, 1e-12);
  EXPECT_NEAR(s.matmod.cppole(1, 1).imag(), 2.0 * std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(s.matmod.cpcoef(1).real(), -1.5, 1e-12);
  EXPECT_EQ(out, " zpout_psd: show dcoefeta\nzpout_psd: dcoefeta(   1) =  0.150000E+001\n");
}

TEST(PadePoles, FermiFunctionWithinItsAccuracy) {
  // [9/10] Pade: near-exact well inside the first pole pair, degrading
  // beyond |x| ~ 2 pi N.
  const State s = scheme_state("psd", 10);
  struct Case { double x, tol; };
  for (const Case c : {Case{0.0, 1e-15}, {0.5, 1e-14}, {-3.0, 1e-14}, {10.0, 1e-10},
                       {-20.0, 1e-7}, {30.0, 1e-5}, {45.0, 1e-3}}) {
    const cplx f = fermifunc(s, 1, 1, cplx(c.x, 0.0));
    EXPECT_NEAR(f.real(), exact_fermi(c.x), c.tol) << c.x;
    EXPECT_NEAR(f.imag(), 0.0, 1e-15) << c.x;
  }
  EXPECT_EQ(fermifunc(s, 2, 1, cplx(0.0, 0.0)), cplx(0.5, 0.0));
}

TEST(PfdPoles, AgreeWithTheTaylorPolynomialOfCosh) {
  const State s = scheme_state("pfd", 8);
  const auto& m = s.matmod;
  for (int k = 1; k <= 8; ++k) {
    EXPECT_GT(m.cppole(k, 1).imag(), 0.0);
    EXPECT_EQ(m.cppole(k, 2), std::conj(m.cppole(k, 1)));
    EXPECT_EQ(m.cpcoef(k), cplx(-1.0, 0.0));
  }
  for (cplx x : {cplx(0.7, 0.0), cplx(-4.0, 0.0), cplx(2.0, 3.0), cplx(-6.0, -1.0), cplx(12.0, 0.0)})
    EXPECT_NEAR(std::abs(fermifunc(s, 1, 1, x) - pfd_by_polynomial(8, x)), 0.0, 1e-10) << x;
  // Close to the Fermi function for small |x| (the first zeros of the
  // polynomial approach the Matsubara poles +-i pi, +-3 i pi).
  EXPECT_NEAR(fermifunc(s, 1, 1, cplx(1.0, 0.0)).real(), exact_fermi(1.0), 1e-9);
}

TEST(PfdPoles, OnePoleClosedForm) {
  const State s = scheme_state("pfd", 1);
  EXPECT_NEAR(std::abs(s.matmod.cppole(1, 1) - cplx(0.0, 2.0 * std::sqrt(2.0))), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(s.matmod.cppole(1, 2) - cplx(0.0, -2.0 * std::sqrt(2.0))), 0.0, 1e-14);
  EXPECT_NEAR(s.matmod.cpeigv(1).real(), -2.0, 1e-14);
}

TEST(MatsubaraPoles, ErrorIsTheTruncatedTailOfOrderOneOverN) {
  // No scheme: nothing allocated, the Matsubara poles (2k-1) i pi are used.
  const State s50 = scheme_state("msd", 50), s100 = scheme_state("msd", 100);
  EXPECT_FALSE(s50.matmod.cppole.allocated());
  for (double x : {0.5, 2.0, -5.0}) {
    const double e50 = fermifunc(s50, 1, 1, cplx(x, 0.0)).real() - exact_fermi(x);
    const double e100 = fermifunc(s100, 1, 1, cplx(x, 0.0)).real() - exact_fermi(x);
    // The omitted terms sum to about x/(2 pi^2 N), with the sign of x.
    EXPECT_NEAR(e50, x / (2.0 * pi * pi * 50.0), 0.02 * std::abs(x) / (pi * pi * 50.0)) << x;
    EXPECT_NEAR(e50 / e100, 2.0, 0.03) << x;
  }
  EXPECT_EQ(fermifunc(s50, 1, 1, cplx(0.0, 0.0)), cplx(0.5, 0.0));
}

TEST(FermiPoles, NoTermsGiveOneHalf) {
  State s;
  s.jobinfo.psdjob = true;
  s.info1.nmats = 0;
  EXPECT_EQ(fermifunc(s, 1, 1, cplx(3.0, 1.0)), cplx(0.5, 0.0));
}

TEST(RealFermiFunction, CutsOffBeyondTwoHundred) {
  EXPECT_DOUBLE_EQ(fermi(0.0, 0.0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(fermi(2.0, 1.0, 0.5), 1.0 / (1.0 + std::exp(2.0)));
  EXPECT_DOUBLE_EQ(fermi(200.0, 0.0, 1.0), 1.0 / (1.0 + std::exp(200.0)));
  EXPECT_GT(fermi(200.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(fermi(200.0001, 0.0, 1.0), 0.0);
  EXPECT_EQ(fermi(-200.0001, 0.0, 1.0), 1.0);
}

TEST(RealFermiFunction, RefusesATemperatureThatIsNotPositive) {
  for (double kT : {0.0, -1.0, std::nan("")}) {
    ReportCapture cap;
    EXPECT_THROW(fermi(1.0, 0.0, kT), StopRun);
    EXPECT_EQ(cap.str().rfind(" fermi: error! temperature kT must be positive, kT = ", 0), 0u)
        << cap.str();
  }
}

}  // namespace
}  // namespace tirk
