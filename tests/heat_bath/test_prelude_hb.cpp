// The bath set-up: its expansion of the correlation function against an
// independent quadrature, the counts of terms, the check file and the
// refusals of bad decks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "heat_bath/prelude_hb.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
// hbar in meV ps: dividing a deck energy in meV by it gives the internal unit 1/ps, so 3.0 meV
// becomes about 4.558.
constexpr double kHbar = 0.658211928;

// ---------------------------------------------------------------- the test's own quadrature

// n-point Gauss-Legendre nodes and weights on [-1, 1] (Newton on P_n).
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  // Both vectors are overwritten in full, so the caller may pass empty ones; the nodes come out in
  // ascending order.
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  // The roots of P_n are symmetric about 0, so only the upper half is searched and each root fills
  // two slots; for odd n the middle root writes the same slot twice.
  for (int i = 1; i <= (n + 1) / 2; ++i) {
    // This guess lies close enough to the i-th largest root for Newton to settle on that one: for
    // n = 20, i = 1 it gives 0.9934, and the root is 0.9931.
    double z = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5)), pp = 0.0, z1 = 0.0;
    do {
      double p1 = 1.0, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        // Three-term recurrence for the Legendre polynomials; after the loop p1 holds P_n(z) and
        // p2 holds P_(n-1)(z), which the derivative below needs.
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      // P_n'(z) from P_n and P_(n-1); the division is fine because the roots lie strictly inside
      // (-1, 1).
      pp = n * (z * p1 - p2) / (z * z - 1.0);
      z1 = z;
      z = z1 - p1 / pp;
    } while (std::abs(z - z1) > 1e-15);
    x[i - 1] = -z;
    x[n - i] = z;
    w[i - 1] = w[n - i] = 2.0 / ((1.0 - z * z) * pp * pp);
  }
}

// Evaluates 1 / (1 - e^(-z)) in two equivalent forms, chosen by the sign of Re z so that the
// exponential never grows: at Re z = -1000 the first form would overflow, while the second tends
// to 0. z = 0 is a pole and must not be passed in.
cplx bose(cplx z) {
  if (z.real() >= 0.0) return 1.0 / (1.0 - std::exp(-z));
  const cplx e = std::exp(z);
  return e / (e - 1.0);
}

// One spectral term in internal units.
struct Term {
  // Width, centre and strength of the term; only model 3 reads the centre. The test cases also
  // hold terms in deck units and divide all three by hbar before the quadrature.
  double omega, centre, gamma;
};

// Takes a complex w because the quadrature leaves the real axis. Each form is proportional to w
// near 0, which cancels the pole of bose there and keeps the integrand finite. A model other than
// 1, 2 or 3 gives 0.
cplx spectral(int model, const std::vector<Term>& terms, cplx w) {
  cplx j = 0.0;
  for (const auto& t : terms) {
    const cplx u = w / t.omega;
    if (model == 1) j += t.gamma / t.omega * w / (1.0 + u * u);
    if (model == 2) j += t.gamma / t.omega * w / ((1.0 + u * u) * (1.0 + u * u));
    if (model == 3) {
      const cplx a = (w - t.centre) / t.omega, b = (w + t.centre) / t.omega;
      j += t.gamma / t.omega * w * (1.0 / (1.0 + a * a) + 1.0 / (1.0 + b * b));
    }
  }
  return j;
}

// C(t) = (1/pi) Int J(w) b(beta w) e^(-i w t) dw on the real axis for
// |w| < x0, continued beyond on rays that dip into the lower half-plane
// (slope 1), where no pole lies and e^(-i w t) decays.
cplx quadrature_corr(int model, const std::vector<Term>& terms, double beta, double t) {
  std::vector<double> gx, gw;
  gauss_legendre(20, gx, gw);
  // On the rays the integrand falls as e^(-dip t), and the dip reaches 45 / t at the ends, so what
  // is cut off is of order e^(-45), about 3e-20. t must be positive. For the times used in these
  // tests 45 / t is a multiple of h, which puts the kinks at +-x0 and the point w = 0 on panel
  // edges, where Gauss-Legendre has no node and keeps its accuracy.
  const double x0 = 60.0, len = x0 + 45.0 / t, h = 0.25;
  const cplx I(0.0, 1.0);
  cplx sum = 0.0;
  // The small margin keeps rounding in a from adding a panel beyond +len.
  for (double a = -len; a < len - 1e-12; a += h) {
    for (size_t k = 0; k < gx.size(); ++k) {
      // Maps the node from [-1, 1] to the panel [a, a + h]; the weight is scaled by the same h /
      // 2.
      const double x = a + h * (gx[k] + 1.0) / 2.0, wt = h * gw[k] / 2.0;
      const double dip = std::max(0.0, std::abs(x) - x0);
      const cplx w(x, -dip);
      // dw/dx along the path: 1 on the real axis, 1 - i on the right ray and 1 + i on the left
      // one, since the dip grows with |x| on both sides.
      const cplx dw(1.0, std::abs(x) > x0 ? -(x > 0 ? 1.0 : -1.0) : 0.0);
      sum += wt * dw * spectral(model, terms, w) * bose(beta * w) * std::exp(-I * w * t);
    }
  }
  return sum / std::numbers::pi;
}

// ---------------------------------------------------------------- set-up of a bath

std::unique_ptr<State> bath_state(int norbs, const std::string& deck, bool quiet = true) {
  auto s = std::make_unique<State>();
  s->info1.norbs = norbs;
  s->info1.nspin = 1;
  // One spin state makes each orbital empty or occupied, hence 2^norbs many-body states: 2 for one
  // orbital, 4 for two.
  s->info1.nrho = 1 << norbs;
  s->deck = Deck::from_string(deck);
  // With quiet the report is swallowed by a capture that ends with this block; without it the
  // report goes to the capture that the caller set up beforehand.
  if (quiet) {
    ReportCapture cap;
    prelude_hb(*s);
  } else {
    prelude_hb(*s);
  }
  return s;
}

// Each bath is described twice, as deck rows for prelude_hb and as terms for the quadrature, so
// the two sides share no code for the spectral density. A change to one description must be made
// in the other.
TEST(HeatBathExpansion, ReproducesTheQuadratureOfEveryModel) {
  testing::ScratchDir dir;
  // Must equal dinvbeta_hb in the deck string below.
  const double kt = 1.0;  // meV
  struct Case {
    int model;
    // One row of widths, then for model 3 one row of centres, then one row of strengths for each
    // mode; the modes share the widths and centres.
    std::string rows;                        // deck rows after the group
    std::vector<std::vector<Term>> modes;    // deck units
  } cases[] = {
      {1, "3.0 0.8\n0.5 0.2\n", {{{3.0, 0.0, 0.5}, {0.8, 0.0, 0.2}}}},
      {2, "2.0\n0.4\n", {{{2.0, 0.0, 0.4}}}},
      // two orbitals: the second mode has its own strengths
      {3, "0.5 1.0\n4.0 2.5\n0.3 0.1\n0.6 0.0\n",
       {{{0.5, 4.0, 0.3}, {1.0, 2.5, 0.1}}, {{0.5, 4.0, 0.6}, {1.0, 2.5, 0.0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model));
    const int ndrude = static_cast<int>(c.modes[0].size()), norbs = static_cast<int>(c.modes.size());
    const std::string deck = "&heat_bath lhb = T, itype_hb = " + std::to_string(c.model) +
                             ", npade_hb = 12, ndrude_hb = " + std::to_string(ndrude) +
                             ", dinvbeta_hb = 1.0 /\n" + c.rows;
    const auto s = bath_state(norbs, deck);
    const auto& hb = s->hbmod;
    EXPECT_DOUBLE_EQ(hb.dbeta_hb, kHbar / kt);
    for (int m = 1; m <= norbs; ++m) {
      std::vector<Term> internal;
      for (const auto& t : c.modes[m - 1]) internal.push_back({t.omega / kHbar, t.centre / kHbar, t.gamma / kHbar});
      for (double t : {0.15, 0.4, 1.0, 1.8}) {
        const cplx q = quadrature_corr(c.model, internal, kHbar / kt, t);
        const cplx e = corr_hb_expansion(hb, m, t);
        // Relative tolerance where |q| exceeds 1, absolute below that, so a small value at late
        // times does not demand more digits than the quadrature gives.
        EXPECT_LE(std::abs(e - q), 1e-7 * std::max(1.0, std::abs(q)))
            << "mode " << m << " t " << t << " expansion " << e << " quadrature " << q;
      }
    }
  }
}

TEST(HeatBathExpansion, CheckFileHasTheExactFunctionAtEveryTime) {
  testing::ScratchDir dir;
  ReportCapture cap;
  const auto s = bath_state(1, "&heat_bath lhb = T, itype_hb = 1, dinvbeta_hb = 2.0 /\n3.0\n0.5\n", false);
  const auto rows = lines_of(testing::slurp("corr_hb.data"));
  // Times 0 to 2 with both ends included, hence 2001 rows and not 2000.
  ASSERT_EQ(rows.size(), 2001u);
  EXPECT_EQ(rows[0].substr(0, 12), "    0.000000");
  EXPECT_EQ(rows.back().substr(0, 12), "    2.000000");
  // the exact column (4 digits) against the test's quadrature
  // The check integrates over |w| <= X = 4000 meV only: the Drude density
  // falls off as Gamma Omega / w, which leaves the oscillating tail
  // Gamma Omega / (pi X t) out.
  const double g = 0.5 / kHbar, om = 3.0 / kHbar, X = 4000.0 / kHbar;
  const std::vector<Term> terms{{om, 0.0, g}};
  for (size_t n : {100u, 500u, 1500u}) {
    // Columns: time, then real and imaginary part of the expansion, then real and imaginary part
    // of the exact function.
    std::istringstream in(rows[n]);
    double t, ar, ai, er, ei;
    in >> t >> ar >> ai >> er >> ei;
    const cplx q = quadrature_corr(1, terms, kHbar / 2.0, t);
    // Twice the size of the missing tail: at t = 0.1 this is about 3.6e-3, and it shrinks as 1 /
    // t. Only the exact column gets this allowance, because the expansion has no frequency
    // cut-off.
    const double tol = 2.0 * g * om / (std::numbers::pi * X * t);
    EXPECT_NEAR(er, q.real(), tol + 5e-4 * std::abs(q)) << rows[n];
    EXPECT_NEAR(ei, q.imag(), tol + 5e-4 * std::abs(q)) << rows[n];
    EXPECT_NEAR(ar, q.real(), 5e-4 * std::abs(q)) << rows[n];
    EXPECT_NEAR(ai, q.imag(), 5e-4 * std::abs(q)) << rows[n];
  }
  // the report's summary of the comparison
  const std::string out = cap.str();
  const auto at = out.find(" prelude_hb: relative discrepancy to exact corrfunc");
  ASSERT_NE(at, std::string::npos) << out;
  // The label is 51 characters long; the number is read from the ten characters that start two
  // places after it, so this breaks if the report's format changes.
  const double percent = std::stod(out.substr(at + 53, 10));
  EXPECT_LT(percent, 0.5) << out.substr(at, 80);
  EXPECT_NE(out.find(" prelude_hb: exact,  exact - approximate "), std::string::npos);
}

TEST(HeatBathSetUp, CountsOfTermsAndIndices) {
  testing::ScratchDir dir;
  // N = 8, one term, one orbital: 18, 20 and 20 bosonic indices
  const struct {
    int model;
    std::string rows;
    // nkp = nn + np + 2 nk and nbath = 2 nkp per mode. For model 3 the 8 poles stay in nn and the
    // single term counts as one conjugate pair, so ncor = 8 + 2 = 10 and nbath = 20.
    int ncor, nn, nk, np, nkp, nbath;
  } cases[] = {
      {1, "1.0\n0.1\n", 9, 9, 0, 0, 9, 18},
      {2, "1.0\n0.1\n", 9, 9, 0, 1, 10, 20},
      {3, "1.0\n2.0\n0.1\n", 10, 8, 1, 0, 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const auto s = bath_state(1, "&heat_bath lhb = T, itype_hb = " + std::to_string(c.model) + " /\n" + c.rows);
    const auto& hb = s->hbmod;
    EXPECT_EQ(hb.ncor_hb, c.ncor);
    EXPECT_EQ(hb.nn_hb, c.nn);
    EXPECT_EQ(hb.nk_hb, c.nk);
    EXPECT_EQ(hb.np_hb, c.np);
    EXPECT_EQ(hb.nkp_hb, c.nkp);
    EXPECT_EQ(hb.nbath_hb, c.nbath);
    EXPECT_EQ(hb.cb_hb.extent(1), c.ncor);
    // One row per spectral term, whether or not the model has t-exponential terms.
    EXPECT_EQ(hb.cd_hb.extent(1), 1);
    // Pade and Drude exponents are real and negative; Einstein exponents
    // come as a conjugate pair -Omega -+ i w
    for (int icor = 1; icor <= hb.ncor_hb; ++icor) EXPECT_LT(hb.cgamma_hb(icor, 1).real(), 0.0);
    if (c.model == 3) {
      // The Einstein pair follows the 8 Pade terms, so it sits at 9 and 10; the partner must be
      // the exact conjugate, not just a close one.
      EXPECT_NEAR(hb.cgamma_hb(9, 1).imag(), -2.0 / kHbar, 1e-12);
      EXPECT_EQ(hb.cgamma_hb(10, 1), std::conj(hb.cgamma_hb(9, 1)));
    } else {
      for (int icor = 1; icor <= hb.ncor_hb; ++icor) EXPECT_EQ(hb.cgamma_hb(icor, 1).imag(), 0.0);
    }
  }
}

TEST(HeatBathSetUp, ReportShowsTheModelInDeckUnits) {
  testing::ScratchDir dir;
  ReportCapture cap;
  bath_state(2, "&heat_bath lhb = T, itype_hb = 3, ndrude_hb = 1, npade_hb = 2, dinvbeta_hb = 0.5 /\n"
                "1.5\n4.0\n0.25\n0.125\n",
             false);
  const std::string out = cap.str();
  // Looks for each line on its own, so the order is not checked. In the table row the last two
  // numbers are the strengths of modes 1 and 2 for the same term.
  for (const std::string l :
       {"\n prelude_hb: Consider a heat bath coupled to the impurity \n",
        " prelude_hb: the Einstein phonon model is adopted for heat bath    \n",
        " prelude_hb:          1 / [1 + ((w + w_i)/Omega_i)**2] }           \n",
        " prelude_hb: [N-1/N] Pade approximation is used \n",
        " prelude_hb: number of  Pade poles               2\n",
        " prelude_hb: number of coupling modes            2\n",
        " prelude_hb: imode, Omega_i, w_i, Gamma_i \n",
        "  1         1.500000       4.000000       0.250000       0.125000\n",
        "\n prelude_hb: icor, cb, gamma for imode = 1\n"}) {
    EXPECT_NE(out.find(l), std::string::npos) << "missing: " << l << "\n" << out;
  }
  EXPECT_NE(out.find(" prelude_hb: temperature of heat bath:   0.5"), std::string::npos) << out;
  // one table row per term of mode 1: 2 Pade and 2 Einstein exponentials
  const auto at = out.find("icor, cb, gamma for imode = 1\n");
  const auto rows = lines_of(out.substr(at));
  // rows[0] is the rest of the header, so rows[4] is the fourth term; the empty line after it
  // shows that the table stops there.
  EXPECT_EQ(rows[4].substr(0, 4), "   4");
  EXPECT_EQ(rows[5], "");
}

TEST(HeatBathSetUp, BathOffReadsOnlyTheGroup) {
  testing::ScratchDir dir;
  // The second deck has an unknown model, no poles and an unreadable row, each of which would be
  // refused with the bath on; a silent return shows that none of them is looked at. The mode count
  // is still set from the orbitals.
  for (const std::string deck : {"", "&heat_bath lhb = F, itype_hb = 9, npade_hb = 0 /\nnot a number\n"}) {
    auto s = std::make_unique<State>();
    s->info1.norbs = 3;
    s->deck = Deck::from_string(deck);
    ReportCapture cap;
    prelude_hb(*s);
    EXPECT_EQ(cap.str(), "");
    EXPECT_EQ(s->hbmod.nmode_hb, 3);
    EXPECT_FALSE(s->hbmod.lhb);
    EXPECT_FALSE(s->hbmod.cb_hb.allocated());
    EXPECT_FALSE(std::filesystem::exists("corr_hb.data"));
  }
}

TEST(HeatBathSetUp, BadDecksAreRefused) {
  testing::ScratchDir dir;
  const auto run = [](const std::string& deck, bool lscale = false) {
    // Captures by value: the closure runs later, when the arguments of run no longer exist.
    return [deck, lscale] {
      auto s = std::make_unique<State>();
      s->info1.norbs = 1;
      s->info1.nrho = 2;
      s->jobinfo.lscale = lscale;
      s->deck = Deck::from_string(deck);
      prelude_hb(*s);
    };
  };
  // Printed before the deck values are checked, so it precedes every refusal here except the one
  // for lscale, which comes first.
  const std::string consider = "\n prelude_hb: Consider a heat bath coupled to the impurity \n";
  testing::expect_refusals({
      {"lscale", run("&heat_bath lhb = T /\n1.0\n1.0\n", true),
       " prelude_hb: error! lscale=.true. unavailable for heat bath yet \n"},
      {"no terms", run("&heat_bath lhb = T, ndrude_hb = 0 /\n"),
       consider + testing::report_line(false, "prelude_hb: error input! ndrude_hb, npade_hb ", 0, 8)},
      {"no poles", run("&heat_bath lhb = T, npade_hb = 0 /\n"),
       consider + testing::report_line(false, "prelude_hb: error input! ndrude_hb, npade_hb ", 1, 0)},
      {"model", run("&heat_bath lhb = T, itype_hb = 4 /\n"),
       consider + testing::report_line(false, "prelude_hb: error! unknown itype_hb ", 4)},
      {"temperature", run("&heat_bath lhb = T, dinvbeta_hb = 0.0 /\n1.0\n1.0\n"),
       consider + testing::report_line(false, "prelude_hb: error input! dinvbeta_hb must be positive ", 0.0)},
      {"width", run("&heat_bath lhb = T /\n0.0\n1.0\n"),
       consider + testing::report_line(false, "prelude_hb: error input! Omega_i must be positive, i, Omega_i ", 1, 0.0)},
      {"missing strengths", run("&heat_bath lhb = T, ndrude_hb = 2 /\n1.0 2.0\n0.5\n"),
       consider + testing::report_line(false, "prelude_hb: error! cannot read the strengths Gamma_i of mode 1 after group heat_bath, deck line ", int64_t{3})},
  });
  // A refused deck must stop before the check file is created.
  EXPECT_FALSE(std::filesystem::exists("corr_hb.data"));
}

TEST(HeatBathSetUp, SpectralDensityOfAnUnknownModelStops) {
  // Calls the function directly, because prelude_hb already refuses an unknown model and would not
  // get this far.
  Hbmod hb;
  testing::expect_refusal([&] { calc_spectral_hb(hb, 0, 1, cplx(1.0)); }, false,
                          "calc_spectral_hb: error! unknown itype ", {"0"});
}

}  // namespace
}  // namespace tirk
