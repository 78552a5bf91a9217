// Check of the exponential expansion against the exact correlation
// function: a correct expansion passes, a broken one shows; the contour
// table; the file of expansion terms; and whole runs of tirk on one lead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "reservoir/corrcheck.hpp"
#include "reservoir/poles.hpp"
#include "support/run_program.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
constexpr double kHbar = 0.658211928;

std::string ld(const OutValues& v) { return list_directed(v) + "\n"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The percentage printed by the check, or -1 when it is missing.
double discrepancy(const std::string& out) {
  const std::string tag = "relative discrepancy to exact corrfunc ";
  const size_t at = out.find("\n" + tag);
  if (at == std::string::npos) return -1.0;
  return std::stod(out.substr(at + 1 + tag.size(), 12));
}

class InScratch : public ::testing::Test {
 protected:
  testing::ScratchDir scratch_;
};

// One lead, one orbital, no spin: Lorentzian band of half-width W about
// eps, linewidth gam, temperature kT, Pade poles.  The expansion is made
// here from the residues of J(e) f(e) in the half plane where e^{+-iet}
// decays: the band pole and the poles of the Pade Fermi function.
struct OneLead {
  double W = 8.0, gam = 0.3, kT = 0.5, eps = -0.4;
  int npade = 10;
};

State one_lead_state(const OneLead& p) {
  State s;
  auto& i1 = s.info1;
  auto& m = s.matmod;
  i1.nalf = 1;
  i1.norbs = 1;
  i1.nspin = 1;
  i1.nsgn = 2;
  i1.norbsx = 1;
  i1.nmats = p.npade;
  i1.ndrude = 1;
  i1.ncor = p.npade + 1;
  m.nleads = 1;
  s.jobinfo.psdjob = true;
  s.pararead.bandwidth[0] = p.W;
  s.pararead.dinvbeta[0] = p.kT;
  s.pararead.bcenter(1, 1) = p.eps;
  s.pararead.linewidth(1, 1) = p.gam;
  m.zlwmat.allocate(1, 1, 1, 1);
  m.zlwmat(1, 1, 1, 1) = p.gam;
  m.dpm.allocate(2);
  m.dpm(1) = 1.0;
  m.dpm(2) = -1.0;
  m.chkalf = m.chksgn = m.chkspin = m.chkorbs = m.chkorbsp = 1;
  {
    ReportCapture quiet;
    build_pole_scheme(s);
  }
  const int ncor = i1.ncor;
  m.cb.allocate(1, 1, ncor, 1, 2);
  m.cd.allocate(1, 1, ncor, 1, 2);
  m.cgama.allocate(1, 1, ncor, 1, 2);
  const cplx I(0.0, 1.0);
  const double T = p.kT, hb2 = kHbar * kHbar;
  auto J = [&](cplx e) { return p.gam * p.W * p.W / ((e - p.eps) * (e - p.eps) + p.W * p.W); };
  auto f = [&](cplx e) { return fermifunc(s, 1, 1, e / T); };
  // Band terms.
  m.cgama(1, 1, 1, 1, 1) = cplx(-p.W, p.eps) / kHbar;
  m.cb(1, 1, 1, 1, 1) = 0.5 * p.gam * p.W * f(cplx(p.eps, p.W)) / hb2;
  m.cgama(1, 1, 1, 1, 2) = cplx(-p.W, -p.eps) / kHbar;
  m.cb(1, 1, 1, 1, 2) = 0.5 * p.gam * p.W * (1.0 - f(cplx(p.eps, -p.W))) / hb2;
  // Fermi poles +-i xi_j with residue c_j (in units of kT).
  for (int j = 1; j <= p.npade; ++j) {
    const double xi = m.cppole(j, 1).imag();
    const cplx c = m.cpcoef(j);
    m.cgama(1, 1, j + 1, 1, 1) = m.cgama(1, 1, j + 1, 1, 2) = -T * xi / kHbar;
    m.cb(1, 1, j + 1, 1, 1) = I * T * c * J(cplx(0.0, T * xi)) / hb2;
    m.cb(1, 1, j + 1, 1, 2) = I * T * c * J(cplx(0.0, -T * xi)) / hb2;
  }
  for (int k = 1; k <= ncor; ++k) {
    m.cd(1, 1, k, 1, 1) = std::conj(m.cb(1, 1, k, 1, 2));
    m.cd(1, 1, k, 1, 2) = std::conj(m.cb(1, 1, k, 1, 1));
  }
  return s;
}

using ExpansionCheck = InScratch;

TEST_F(ExpansionCheck, CorrectExpansionAgreesForEitherSignAndAction) {
  struct Case { int sgn; bool cd; };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{1, true}, Case{2, true}}) {
    State s = one_lead_state(OneLead{});
    s.matmod.chksgn = c.sgn;
    s.matmod.chkcd = c.cd;
    ReportCapture cap;
    check_expansion(s);
    const std::string out = cap.str();
    SCOPED_TRACE("isgn " + std::to_string(c.sgn) + (c.cd ? " cd" : " cb"));
    // Ten Pade poles at W/kT = 16 miss 0.02 %; the exact function takes
    // the whole axis (cut at +-400 it missed 0.5 % of this band's weight).
    EXPECT_LT(discrepancy(out), 0.05) << out;
    EXPECT_GE(discrepancy(out), 0.0) << out;
    const auto rows = lines_of(testing::read_file("corr.data"));
    ASSERT_EQ(rows.size(), 2001u);
    EXPECT_EQ(rows.front().substr(0, 12), "    0.000000");
    EXPECT_EQ(rows.back().substr(0, 12), "    2.000000");
    EXPECT_EQ(rows[1000].size(), 12u + 4 * 15u);
    // First row: C(0) from the expansion against the exact one (fourth
    // column sign flipped for the right action).
    std::istringstream r0(rows.front());
    double t, ar, ai, er, ei;
    r0 >> t >> ar >> ai >> er >> ei;
    EXPECT_NEAR(ar, er, 1e-3 * std::abs(er));
    EXPECT_NEAR(ai, ei, 1e-3 * std::max(std::abs(er), std::abs(ei)));
    const std::string head = (c.cd ? "  checking C^{\\bar{\\sigma}}(t) \n" : "  checking C^\\sigma(t)         \n");
    EXPECT_NE(out.find("\n  C_{iorbs,iorbsp,ispin,ialf,isgn}(t) written to <corr.data> \n" + head +
                       " iorbs= 1   iorbsp= 1   ispin= 1   ialf= 1   isgn= " + std::to_string(c.sgn) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" exact,  exact - approximate "), std::string::npos);
  }
}

TEST_F(ExpansionCheck, BrokenExpansionShows) {
  // Without the band term, or with the Pade residues halved: the one is off
  // by more than the function itself and stops the run, the other is
  // warned of.
  for (int broken : {1, 2}) {
    State s = one_lead_state(OneLead{});
    auto& m = s.matmod;
    if (broken == 1) m.cb(1, 1, 1, 1, 1) = 0.0;
    if (broken == 2)
      for (int k = 2; k <= s.info1.ncor; ++k) m.cb(1, 1, k, 1, 1) *= 0.5;
    ReportCapture cap;
    bool stopped = false;
    try {
      check_expansion(s);
    } catch (const StopRun& e) {
      stopped = true;
      EXPECT_NE(e.status, 0);
    }
    EXPECT_GT(discrepancy(cap.str()), 5.0) << broken;
    EXPECT_EQ(stopped, broken == 1) << cap.str();
    const std::string line = broken == 1 ? " evaluatepara: error! lead  1: the pole expansion differs"
                                         : "evaluatepara: warning! lead  1: the pole expansion differs";
    EXPECT_NE(cap.str().find("\n" + line), std::string::npos) << cap.str();
  }
}

TEST_F(ExpansionCheck, SkippedAndStopped) {
  State s = one_lead_state(OneLead{});
  s.matmod.skipcorr = true;
  s.matmod.chkcorr = true;
  // Would be refused if it were read: only a check that ran reads it.
  s.deck = Deck::from_string("$pcontour lpcontour = T nypmax = 0 $end\n");
  ReportCapture cap;
  try {
    check_expansion(s);
    ADD_FAILURE() << "no stop";
  } catch (const StopRun& e) {
    EXPECT_EQ(e.status, 0);  // asked for: not a failure
  }
  EXPECT_EQ(cap.str(), "\n  checking of correlation function is skipped \n\n"
                       "  chkcorr=.true. found, program terminates after checking \n"
                       "  correlation functional expansion.                       \n");
  EXPECT_FALSE(fs::exists("corr.data"));
}

TEST_F(ExpansionCheck, RefusesAZeroTemperature) {
  OneLead p;
  State s = one_lead_state(p);
  s.pararead.dinvbeta[0] = 0.0;
  ReportCapture cap;
  EXPECT_THROW(check_expansion(s), StopRun);
  EXPECT_EQ(cap.str(), "\n" + ld(out_values("evaluatepara: error! check of corrfunc needs positive kT and band widths, eta = ",
                                            0.0)));
}

using ContourPlot = InScratch;

TEST_F(ContourPlot, UpperHalfPlaneTable) {
  OneLead p;
  p.eps = 0.0;
  State s = one_lead_state(p);
  s.deck = Deck::from_string("$pcontour lpcontour = T nxpmin = -3 nxpmax = 2 nypmin = -5 nypmax = 4 dpgrid = 0.25 $end\n");
  ReportCapture cap;
  check_expansion(s);
  const auto re = lines_of(testing::read_file("cwreal.data"));
  const auto im = lines_of(testing::read_file("cwimag.data"));
  ASSERT_EQ(re.size(), 6u * 5u);  // ix -3..2, iy 0..4 (no lower half plane)
  ASSERT_EQ(im.size(), re.size());
  // Row (ix, iy) = (2, 3): J(z) e^{i z/hbar} f(z) at z = (2 + 3i)/4.
  const cplx z = cplx(2.0, 3.0) * 0.25;
  const cplx J = p.gam / (1.0 + (z / p.W) * (z / p.W)) / kHbar;
  const cplx v = J * std::exp(cplx(0.0, 1.0) * z / kHbar) / (1.0 + std::exp(z / p.kT));
  const std::string row = format_write("(I4, 2x, I4, 2x, e21.6e3, 2x)", out_values(2, 3, v.real()));
  EXPECT_EQ(re[5 * 5 + 3] + "\n", row);
  EXPECT_EQ(im[5 * 5 + 3] + "\n", format_write("(I4, 2x, I4, 2x, e21.6e3, 2x)", out_values(2, 3, v.imag())));
  EXPECT_EQ(re[0].substr(0, 10), "  -3     0");
  EXPECT_NE(cap.str().find(ld(out_values(" (xmin, xmax) = ", -0.75, 0.5))), std::string::npos);
  EXPECT_NE(cap.str().find(ld(out_values(" (ymin, ymax) = ", 0.0, 1.0))), std::string::npos);
}

TEST_F(ContourPlot, Refusals) {
  struct Case {
    const char* name;
    double tour;
    int32_t nypmax;
    bool offcor, lband;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"tour", 0.0, 50, false, false, "\n" + ld(out_values("plotcorr: error! tour should be larger than zero ", 0.0))},
      {"range", 1.0, 0, false, false,
       "\n  error! wrong plotting range!   \n" +
           ld(out_values(" nxpmin, nxpmax, nypmin, nypmax ", int32_t{-200}, int32_t{200}, int32_t{0}, int32_t{0}))},
      {"offcor", 1.0, 50, true, false, "\n plotcorr: error! plotcorr for offcor not available \n"},
      {"lband", 1.0, 50, false, true, "\n plotcorr: error! plotcorr for lband not available \n"},
  };
  for (const Case& c : cases) {
    State s = one_lead_state(OneLead{});
    s.bathcorr.offcor = c.offcor;
    s.matmod.lband = c.lband;
    s.pcontour = {false, -200, 200, -50, c.nypmax, c.tour, 0.5};
    ReportCapture cap;
    EXPECT_THROW(plotcorr(s), StopRun) << c.name;
    EXPECT_EQ(cap.str(), c.tail) << c.name;
    EXPECT_FALSE(fs::exists("cwreal.data")) << c.name;
  }
}

using ExpansionTerms = InScratch;

TEST_F(ExpansionTerms, FileOfTheFirstLead) {
  for (int funits : {1, 2}) {
    State s = one_lead_state(OneLead{});
    s.units.funits = funits;
    outputcorr(s);
    const auto rows = lines_of(testing::read_file("res_corr.data"));
    ASSERT_EQ(rows.size(), 5u + 11u);
    EXPECT_EQ(rows[0] + "\n", ld(out_values(int32_t{2})));
    EXPECT_EQ(rows[2] + "\n", ld(out_values(int32_t{11})));
    const double f = funits == 2 ? kHbar : 1.0;
    const auto& m = s.matmod;
    for (int icor = 1; icor <= 11; ++icor) {
      const cplx b = m.cb(1, 1, icor, 1, 1), d = m.cd(1, 1, icor, 1, 1), g = m.cgama(1, 1, icor, 1, 1);
      EXPECT_EQ(rows[4 + icor] + "\n",
                format_write("(I3,1x,5(I3,1x),6(1x, f16.10),2I0)",
                             out_values(icor, 1, 1, icor, 1, 1, f * f * b.real(), f * f * b.imag(),
                                        f * f * d.real(), f * f * d.imag(), f * g.real(), f * g.imag(), 0)));
    }
    EXPECT_EQ(rows[5].substr(0, 20), "  1   1   1   1   1 ");
  }
}

// Whole runs of tirk on one lead, one orbital, each pole scheme: the check
// at the end of the deck reader reports the expansion's accuracy.
TEST(ExpansionCheckRun, EverySchemeOnOneLead) {
  struct Case { const char* deck; double max_percent; };
  for (const Case c : {Case{"scheme_psd_check.in", 0.2}, Case{"scheme_pfd_check.in", 0.3},
                       Case{"scheme_psf_check.in", 0.2}, Case{"scheme_matsubara_check.in", 0.2},
                       Case{"scheme_fano_check.in", 2.0}}) {
    const auto deck = testing::read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks" / c.deck);
    const auto r = testing::run_program(TIRK_BINARY, deck);
    EXPECT_EQ(r.status, 0) << c.deck << "\n" << r.out;
    const double pct = discrepancy(r.out);
    EXPECT_GE(pct, 0.0) << c.deck << "\n" << r.out;
    EXPECT_LT(pct, c.max_percent) << c.deck;
    EXPECT_EQ(lines_of(testing::read_file(r.dir / "corr.data")).size(), 2001u) << c.deck;
    EXPECT_NE(r.out.find("  chkcorr=.true. found, program terminates after checking \n"), std::string::npos);
    std::error_code ec;
    fs::remove_all(r.dir, ec);
  }
}

// The rows of <corr.data>: t, the expansion (re, im), the exact function
// (re, im).
std::vector<std::array<double, 5>> corr_rows(const fs::path& file) {
  std::vector<std::array<double, 5>> rows;
  std::istringstream in(testing::read_file(file));
  for (std::array<double, 5> r{}; in >> r[0] >> r[1] >> r[2] >> r[3] >> r[4];) rows.push_back(r);
  return rows;
}

// Equal at the four digits of <corr.data>'s e13.4 fields, on the scale of
// C(0).
void expect_corr(const std::array<double, 5>& row, cplx exact, double scale) {
  EXPECT_NEAR(row[3], exact.real(), 6e-4 * std::abs(exact) + 1e-4 * scale) << "t = " << row[0];
  EXPECT_NEAR(row[4], exact.imag(), 6e-4 * std::abs(exact) + 1e-4 * scale) << "t = " << row[0];
}

// Bands wider than the check's window of +-400 have tails beyond it (16 %
// of C(0) at W = 100): the check takes the whole axis, so that it warns of
// a lead only where its poles fall short, and what it calls exact is exact.
TEST(ExpansionCheckRun, WideBandsWarnedOnlyWherePolesFallShort) {
  struct Case {
    const char* what;
    std::string deck;
    std::vector<int> warned;  // leads
  };
  // One lead of W = 100, linewidth 0.2, kT = 0.5: its C(0) is
  // 0.2 * 100 / (4 hbar^2) (J is even and f(x) + f(-x) = 1).
  const std::string wide = testing::deck_head(2, 40, 1, 1, 1, "100.0\n0.2\n0.5\n0.0\n1.0\n0.01\n") +
                           "$jobinfo psdjob = T $end\n$specfunc chkcorr = T $end\n$field fieldtype = -1 $end\n";
  const std::vector<Case> cases = {
      {"W = 100 with 40 Pade poles", wide, {}},
      // W = kT * 50000 = 5000
      {"Prony table 34 on two leads",
       testing::deck_head(2, 10, 1, 2, 2, "8.0 8.0\n0.3 0.3\n0.1 0.1\n0.2 0.2 -0.2 -0.2\n1.0\n0.01\n") +
           "$jobinfo psfjob = T itype_psf = 34 $end\n$specfunc chkcorr = T $end\n$field fieldtype = -1 $end\n",
       {}},
      // W/kT = 1600 at lead 2 wants some 40 Pade poles
      {"lead 2 too cold for its 10 poles",
       testing::deck_head(2, 10, 1, 1, 2, "8.0 8.0\n0.3 0.3\n0.5 0.005\n0.5 -0.5\n1.0\n0.01\n") +
           "$jobinfo psdjob = T $end\n$specfunc chkcorr = T $end\n$field fieldtype = -1 $end\n",
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = testing::run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 0) << r.out;
    for (int alf = 1; alf <= 2; ++alf) {
      const std::string line = "evaluatepara: warning! lead  " + std::to_string(alf) + ": the pole expansion differs";
      const bool warned = std::find(c.warned.begin(), c.warned.end(), alf) != c.warned.end();
      EXPECT_EQ(r.out.find(line) != std::string::npos, warned) << alf << "\n" << r.out;
      EXPECT_EQ(r.err.find(line) != std::string::npos, warned) << alf << "\n" << r.err;
    }
    if (c.deck != wide) continue;
    const auto rows = corr_rows(r.dir / "corr.data");
    ASSERT_EQ(rows.size(), 2001u);
    const double c0 = 0.2 * 100.0 / (4.0 * kHbar * kHbar);
    EXPECT_NEAR(rows[0][3], c0, 6e-4 * c0);  // 9.741 with the axis cut at +-400
    // the rest of the times against the residues of J f
    const auto exact = testing::lorentzian_corr(0.2, 100.0, 0.0, 0.5, 1, 0.001, 2001);
    for (int n : {0, 1, 3, 10, 100, 1000, 2000}) expect_corr(rows[static_cast<size_t>(n)], exact[static_cast<size_t>(n)], c0);
    EXPECT_LT(discrepancy(r.out), 0.01);
  }
}

// The exact function of every band shape and of a band of Lorentzians,
// against a direct quadrature of J f on +-4000 with the 1/x^2 tail added.
// A Gaussian band reaches past the window of +-400 and is taken on a wider
// one (its tail would grow along a ray); the tails of a sinc^2 band are
// taken along rays of their own in each of its three exponential parts.
TEST(ExpansionCheckRun, ExactFunctionOfEveryBandShape) {
  testing::ScratchDir scratch;
  const double gam = 0.2, kT = 0.5;
  auto sinc2 = [=](double w) {
    return [=](double x) {
      const double u = x / w;
      return cplx(std::abs(u) < 1e-9 ? gam : gam * std::pow(std::sin(u) / u, 2), 0.0);
    };
  };
  struct Case {
    const char* what;
    std::string groups;
    std::function<cplx(double)> J;
    double tail;  // J ~ tail/x^2 on average
  };
  const std::vector<Case> cases = {
      {"sinc^2, w = 40", "$jobinfo psdjob = F $end\n$specfunc ispectral = 2 esincl = 40.0 chkcorr = T $end\n", sinc2(40.0), 0.5 * gam * 1600.0},
      {"Gaussian, w = 100", "$jobinfo psdjob = F $end\n$specfunc ispectral = 1 egaul = 100.0 chkcorr = T $end\n",
       [=](double x) { return cplx(gam * std::exp(-(x / 100.0) * (x / 100.0)), 0.0); }, 0.0},
      {"two Lorentzians of W = 80 at -+150", "$jobinfo psdjob = T $end\n$specfunc chkcorr = T $end\n"
       "$band lband = T nband = 2 $end\n0.5 80.0 -150.0\n0.5 80.0 150.0\n",
       [=](double x) {
         return cplx(0.5 * gam * (testing::lorentzian(1.0, 80.0, -150.0)(x) + testing::lorentzian(1.0, 80.0, 150.0)(x)),
                     0.0);
       },
       gam * 6400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string deck = testing::deck_head(2, 20, 1, 1, 1, "100.0\n0.2\n0.5\n0.0\n1.0\n0.01\n") + c.groups +
                             "$field fieldtype = -1 $end\n";
    const auto r = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto rows = corr_rows(r.dir / "corr.data");
    ASSERT_EQ(rows.size(), 2001u);
    const testing::ExactCorrelation exact(c.J, c.tail, kT, 4000.0, 0.5);
    const double c0 = std::abs(exact(1, 0.0));
    for (int n : {0, 1, 10, 100, 1000}) expect_corr(rows[static_cast<size_t>(n)], exact(1, n * 0.001), c0);
  }
}

// Pade poles plus Lorentzians fitted to what the poles miss, read from
// "psd_lor.data" in the working folder: the fit must beat the poles alone.
TEST(ExpansionCheckRun, LorentzianFitOnOneLead) {
  const fs::path dir = fs::path(TIRK_SOURCE_DIR) / "tests";
  const auto deck = testing::read_file(dir / "decks/scheme_psdlor_check.in");
  const auto fit = testing::read_file(dir / "reservoir/fixtures/psd_lor_one_lead.data");
  const auto with_fit = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=1",
                                             {{"psd_lor.data", fit}});
  EXPECT_EQ(with_fit.status, 0) << with_fit.out;
  EXPECT_NE(with_fit.out.find(" Pade with Lorentzian-Residue-Fitting Scheme is used "), std::string::npos);
  EXPECT_NE(with_fit.out.find(" prelude_psdlor: <psd_lor.data> read successfully! "), std::string::npos);
  // the same two Pade poles without the Lorentzians
  std::string plain = deck;
  plain.replace(plain.find("psdlor = T"), 10, "psdjob = T");
  const auto poles_only = testing::run_program(TIRK_BINARY, plain);
  EXPECT_EQ(poles_only.status, 0) << poles_only.out;
  const double fitted = discrepancy(with_fit.out), bare = discrepancy(poles_only.out);
  EXPECT_GE(fitted, 0.0) << with_fit.out;
  EXPECT_LT(fitted, 0.5 * bare) << with_fit.out;
  std::error_code ec;
  fs::remove_all(with_fit.dir, ec);
  fs::remove_all(poles_only.dir, ec);
}

// The static bias of the deck head, 0.5 meV, reaches the lead as 0.5/hbar
// per ps exactly once: reported back times hbar it is 0.5 again (a second
// division would show 0.76).
TEST(ExpansionCheckRun, BiasDividedByHbarOnce) {
  const auto deck = testing::read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks/scheme_psd_check.in");
  const auto r = testing::run_program(TIRK_BINARY, deck);
  EXPECT_NE(r.out.find(" evaluatepara: lead energy shift at t=infty: ialf, ispin, eshift\n" +
                       ld(out_values("evaluatepara: ", int32_t{1}, int32_t{1}, kHbar * (0.5 / kHbar)))),
            std::string::npos)
      << r.out;
  std::error_code ec;
  fs::remove_all(r.dir, ec);
}

}  // namespace
}  // namespace tirk
