// Pade poles at a raised temperature plus a fixed Fano-function fit: the
// tables, the Fermi function they describe, and the residues against a
// direct quadrature of the correlation function.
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
#include "reservoir/psdfff.hpp"

namespace tirk {
namespace {

using std::numbers::pi;
constexpr double kHbar = 0.658211928;

std::string ld(const OutValues& v) { return list_directed(v) + "\n"; }

State fff_state(int itype, std::vector<double> kT, double W, int nmats = 10, int nspin = 1) {
  State s;
  s.jobinfo.psdfff = true;
  s.jobinfo.itype_fff = itype;
  s.info1.nalf = static_cast<int>(kT.size());
  s.info1.nspin = nspin;
  s.info1.nsgn = 2;
  s.info1.nmats = nmats;
  for (size_t a = 0; a < kT.size(); ++a) {
    s.pararead.dinvbeta[a] = kT[a];
    s.pararead.bandwidth[a] = W;
  }
  return s;
}

// The fit term n added to the Fermi function: b_n y/(1+y^2)^(p_n+1) with
// y = A_n e/hbar, so that f(e/kT) ~ f_pade(e/kT0) + sum_n of them.
double fano_terms(const State& s, int ialf, double e) {
  const auto& m = s.matmod;
  double v = 0.0;
  for (int n = 1; n <= m.nfff; ++n) {
    const double y = m.afff(n, ialf) * e / kHbar;
    v += m.bfff(n) * y / std::pow(1.0 + y * y, m.mpfff(n) + 1);
  }
  return v;
}

TEST(FanoFit, FermiFunctionFromPadeAtRaisedTemperaturePlusFit) {
  // The Pade set at T0 = 100 T or 1000 T alone is off by up to 1/2 within a
  // few kT; the fixed fits carry the difference to about one per cent.
  struct Case { int itype; double tol; };
  for (const Case c : {Case{1, 0.0100}, Case{2, 0.0160}, Case{3, 0.0110}}) {
    State s = fff_state(c.itype, {0.1}, 10.0, 10);
    {
      ReportCapture quiet;
      prelude_psdfff(s);
      build_pole_scheme(s);
    }
    const double kT = 0.1, kT0 = s.matmod.temfff(1);
    double worst = 0.0, worst_pade = 0.0;
    for (double x = -60.0; x <= 60.0; x += 0.01) {
      const double e = x * kT, exact = 1.0 / (1.0 + std::exp(x));
      const double pade = fermifunc(s, 1, 1, cplx(e / kT0, 0.0)).real();
      worst = std::max(worst, std::abs(pade + fano_terms(s, 1, e) - exact));
      worst_pade = std::max(worst_pade, std::abs(pade - exact));
    }
    EXPECT_LT(worst, c.tol) << "itype_fff " << c.itype;
    EXPECT_GT(worst_pade, 0.3) << "itype_fff " << c.itype;
  }
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton on P_n.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5)), pp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p1 = 1.0, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      pp = n * (z * p1 - p2) / (z * z - 1.0);
      const double dz = p1 / pp;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    x[i] = z;
    w[i] = 2.0 / ((1.0 - z * z) * pp * pp);
  }
}

// Correlation function of sign 1 carried by fit term n of lead 1, Gamma = 1:
//   C_n(t) = 1/(2 pi hbar^2) Int de J(e) b_n phi_n(A e/hbar) e^{i e t/hbar},
// J(e) = W^2/(e^2 + W^2), by quadrature in e = W tan(theta).
cplx fano_corr_by_quadrature(const State& s, int n, double W, double t) {
  static std::vector<double> gx, gw;
  if (gx.empty()) gauss_legendre(16, gx, gw);
  const auto& m = s.matmod;
  const double A = m.afff(n, 1), b = m.bfff(n);
  const int p = m.mpfff(n);
  const int npan = 20000;
  const double h = pi / npan;
  cplx sum(0.0, 0.0);
  for (int k = 0; k < npan; ++k) {
    const double lo = -0.5 * pi + k * h;
    for (size_t j = 0; j < gx.size(); ++j) {
      const double th = lo + 0.5 * h * (gx[j] + 1.0);
      const double e = W * std::tan(th);
      const double y = A * e / kHbar;
      const double phi = y / std::pow(1.0 + y * y, p + 1);
      // J de = W dtheta
      sum += 0.5 * h * gw[j] * W * b * phi * std::exp(cplx(0.0, e * t / kHbar));
    }
  }
  return sum / (2.0 * pi * kHbar * kHbar);
}

TEST(FanoFit, ResiduesAgainstQuadrature) {
  // Each fit term's share of the correlation function, by residues (its
  // monomial-exponentials at the rate 1/A and its correction of the band
  // term) and by direct quadrature.  With the band centred at zero both
  // signs carry the same function.
  const double W = 10.0, zx = W * W / 2.0, hb3 = kHbar * kHbar * kHbar;
  const cplx I(0.0, 1.0);
  for (int itype : {1, 2, 3}) {
    State s = fff_state(itype, {0.1}, W);
    {
      ReportCapture quiet;
      prelude_psdfff(s);
    }
    const auto& m = s.matmod;
    for (int n = 1; n <= m.nfff; ++n)
      for (double t : {0.0, 0.05, 0.2}) {
        const cplx q = fano_corr_by_quadrature(s, n, W, t);
        for (int isgn = 1; isgn <= 2; ++isgn) {
          cplx c = I * m.bfff(n) * m.dfff(n, 1, 1, isgn) * zx * std::exp(-W * t / kHbar) / hb3;
          for (int k = 1; k <= m.mpfff(n) + 1; ++k)
            c += I * m.bfff(n) * zx * m.cfff(k, n, 1, 1, isgn) * std::pow(t, k - 1) *
                 std::exp(-t / m.afff(n, 1)) / hb3;
          EXPECT_NEAR(std::abs(c - q), 0.0, 1e-6 * std::max(1.0, std::abs(q)))
              << "itype " << itype << " n " << n << " t " << t << " isgn " << isgn;
        }
      }
  }
}

TEST(FanoFit, TablesOfTheSecondFit) {
  // Two leads at kT 0.1 and 0.2: T0/T = 100, three fit terms of powers 0, 1, 2.
  State s = fff_state(2, {0.1, 0.2}, 10.0);
  ReportCapture cap;
  prelude_psdfff(s);
  const auto& m = s.matmod;
  EXPECT_EQ(m.nfff, 3);
  EXPECT_EQ(m.rfff, 100.0);
  EXPECT_EQ(m.numfff, 6);
  EXPECT_EQ(m.npwfff, 3);
  const int nfff1d[6] = {1, 2, 2, 3, 3, 3}, mfff1d[6] = {1, 1, 2, 1, 2, 3};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(m.nfff1d(k), nfff1d[k - 1]);
    EXPECT_EQ(m.mfff1d(k), mfff1d[k - 1]);
  }
  const double num[3] = {7.75799, 21.2761, 0.614312};
  for (int a = 1; a <= 2; ++a) {
    const double kT = 0.1 * a;
    EXPECT_DOUBLE_EQ(m.temfff(a), 100.0 * kT);
    for (int n = 1; n <= 3; ++n) EXPECT_DOUBLE_EQ(m.afff(n, a), num[n - 1] / (kT / kHbar * 100.0));
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(m.gfff(k, a), 1.0 / m.afff(nfff1d[k - 1], a));
  }
  // Zero band centre: the second sign repeats the first; chain weights
  // vanish for the first monomial.
  for (int a = 1; a <= 2; ++a)
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(m.dfff(n, 1, a, 2), m.dfff(n, 1, a, 1));
      EXPECT_EQ(m.thefff(1, n, 1, a, 1), cplx(0.0, 0.0));
      for (int k = 1; k <= m.mpfff(n) + 1; ++k) EXPECT_EQ(m.cfff(k, n, 1, a, 2), m.cfff(k, n, 1, a, 1));
      for (int k = 1; k <= m.mpfff(n); ++k)
        EXPECT_NEAR(std::abs(m.thefff(k + 1, n, 1, a, 1) -
                             double(k) * m.cfff(k + 1, n, 1, a, 1) / m.cfff(k, n, 1, a, 1)),
                    0.0, 1e-12 * std::abs(m.thefff(k + 1, n, 1, a, 1)));
    }
  const std::string head =
      "\n prelude_psdfff: parameters adopted in the FFF scheme \n" +
      ld(out_values("prelude_psdfff: itype_fff = ", int32_t{2})) +
      ld(out_values("prelude_psdfff: T0 / T = ", 100.0, " nfff = ", int32_t{3})) +
      " prelude_psdfff: powers of monomials: \n"
      "    0    1    2\n"
      " prelude_psdfff: i, a(i,ialf), b(i) \n"
      "   1      0.77579900      0.38789950     -0.77366400\n"
      "   2      2.12761000      1.06380500     -0.82195500\n"
      "   3      0.06143120      0.03071560     -0.77169700\n"
      "\n" +
      ld(out_values("prelude_psdfff: number of monomial-exponentials: ", int32_t{6})) +
      ld(out_values("prelude_psdfff: highest order of monomial:       ", int32_t{2})) +
      ld(out_values("prelude_psdfff: T0 = ", 10.0, 20.0));
  EXPECT_EQ(cap.str().substr(0, head.size()), head);
  EXPECT_NE(cap.str().find(" prelude_psdfff: max(thefff) = "), std::string::npos);
  EXPECT_NE(cap.str().find(" prelude_psdfff: min(cfff)   = "), std::string::npos);
}

TEST(FanoFit, Refusals) {
  struct Case {
    const char* name;
    bool on;
    int itype;
    double kT, W;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"scheme off", false, 1, 0.1, 10.0, "\n" + ld(out_values("prelude_psdfff: error! psdfff = ", false))},
      {"table 0", true, 0, 0.1, 10.0, "\n" + ld(out_values("prelude_psdfff: error! unknown itype_fff ", int32_t{0}))},
      {"table 4", true, 4, 0.1, 10.0, "\n" + ld(out_values("prelude_psdfff: error! unknown itype_fff ", int32_t{4}))},
      {"zero kT", true, 1, 0.0, 10.0,
       "\n" + ld(out_values("prelude_psdfff: error! dinvbeta must be positive, ialf, dinvbeta ", int32_t{1}, 0.0))},
      {"negative kT", true, 1, -0.1, 10.0,
       "\n" + ld(out_values("prelude_psdfff: error! dinvbeta must be positive, ialf, dinvbeta ", int32_t{1}, -0.1))},
      {"zero width", true, 1, 0.1, 0.0,
       "\n" + ld(out_values("prelude_psdfff: error! bandwidth must be positive, ialf, bandwidth ", int32_t{1}, 0.0))},
  };
  for (const Case& c : cases) {
    State s = fff_state(c.itype, {c.kT}, c.W);
    s.jobinfo.psdfff = c.on;
    ReportCapture cap;
    EXPECT_THROW(prelude_psdfff(s), StopRun) << c.name;
    EXPECT_EQ(cap.str(), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace tirk
