// The spectral function of a non-interacting level between Lorentzian leads
// from the frequency mode against the exact Green's function, in
// equilibrium and under bias: A = -Im G / pi, its lesser and greater parts
// from the same pole sum of the Fermi function, the interaction
// self-energy (zero at U = 0), the sum rules and the lead current spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "reservoir/poles.hpp"
#include "stationary/stat_state.hpp"
#include "support/landauer.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

using testing::ld;
using testing::observe;
using testing::state_from_deck;
using testing::stationary_solve;
using cd = std::complex<double>;

struct Level {
  double edot = 0.25;
  double g[2] = {0.4, 0.6}, w[2] = {5.0, 5.0}, v[2] = {0.3, -0.2}, kt[2] = {0.3, 0.5};
  int nmats = 8;
};

std::string level_deck(const Level& c, int ntier, const std::string& extra = "") {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n" << c.nmats << "\n1\n1\n2\n"
    << c.w[0] << " " << c.w[1] << "\n"
    << c.g[0] << " " << c.g[1] << "\n"
    << c.kt[0] << " " << c.kt[1] << "\n"
    << c.v[0] << " " << c.v[1] << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n"
    << "$para2 edot = " << c.edot << " $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n" << extra;
  return d.str();
}

landauer::Level reference(const Level& c) {
  landauer::Level l;
  l.e = c.edot;
  for (int a = 0; a < 2; ++a) l.leads.push_back({c.g[a], c.w[a], c.v[a], c.kt[a]});
  ZVec eigv, coef;
  ZMat pole;
  eigv.allocate(c.nmats);
  coef.allocate(c.nmats);
  pole.allocate(c.nmats, 2);
  {
    ReportCapture quiet;
    zpout_psd(c.nmats, 2, eigv, coef, pole);
  }
  for (int k = 1; k <= c.nmats; ++k) {
    l.fermi.c.push_back(coef(k));
    l.fermi.p.push_back(pole(k, 1));
  }
  return l;
}

// Exact retarded function and the lesser / greater spectral densities.
cd green(const landauer::Level& l, double e) {
  cd sig(0.0, 0.0);
  for (const auto& ld : l.leads) sig += 0.5 * ld.g * ld.w / (e - ld.v + cd(0.0, ld.w));
  return 1.0 / (e - l.e - sig);
}
double lesser(const landauer::Level& l, double e) {
  double s = 0.0;
  for (const auto& ld : l.leads) s += l.width(ld, e) * l.occ(ld, e);
  return std::norm(green(l, e)) * s / (2.0 * M_PI);
}
double greater(const landauer::Level& l, double e) {
  double s = 0.0;
  for (const auto& ld : l.leads) s += l.width(ld, e) * (1.0 - l.occ(ld, e));
  return std::norm(green(l, e)) * s / (2.0 * M_PI);
}

// Numbers of the tagged line of a report.
std::vector<double> tagged(const std::string& out, const std::string& tag) {
  std::vector<double> v;
  const size_t p = out.find(tag);
  if (p == std::string::npos) return v;
  std::istringstream in(out.substr(p + 15, out.find('\n', p) - p - 15));
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// One frequency of the job on the stationary state of s.
std::string frequency_point(State& s, double e, bool ljw = true) {
  s.dos.iorbs_dos = 1;
  s.dos.ispin_dos = 1;
  s.dos.ljw_dos = ljw;
  s.dos.lfreq_dos = true;
  s.dos.freq_dos = e;
  s.dos.maxit_dos = 10000;
  s.dos.crit_dos = 1e-10;
  ReportCapture cap;
  corrfunc(s);
  return cap.str();
}

struct Case {
  const char* name;
  bool bias;
};

class LevelSpectrum : public ::testing::TestWithParam<Case> {};

TEST_P(LevelSpectrum, MatchesTheExactGreensFunction) {
  Level c;
  if (!GetParam().bias) {
    c.v[0] = c.v[1] = 0.0;
    c.kt[1] = c.kt[0];
  }
  const landauer::Level ref = reference(c);
  auto s = state_from_deck(level_deck(c, 3));
  stationary_solve(*s);
  const double n = observe(*s).nup;
  // E = 0, the level (a Bohr frequency of the impurity), both band sides.
  for (double e : {0.0, c.edot, -0.7, 1.3, 3.0}) {
    const std::string out = frequency_point(*s, e);
    const auto aw = tagged(out, "CORRFUNC_ AW");
    ASSERT_EQ(aw.size(), 4u) << out;
    const double a = -green(ref, e).imag() / M_PI;
    EXPECT_NEAR(aw[0], e, 1e-12);
    EXPECT_LT(rel(aw[1], a), 4e-6) << "E " << e << " " << aw[1] << " " << a;
    EXPECT_LT(rel(aw[2], lesser(ref, e)), 4e-6) << "E " << e;
    EXPECT_LT(rel(aw[3], greater(ref, e)), 4e-6) << "E " << e;
    EXPECT_GE(aw[2], 0.0);
    EXPECT_GE(aw[3], 0.0);
    // Retarded function and the lead self-energy in the deck's unit.
    const auto gr = tagged(out, "CORRFUNC_ GRW");
    ASSERT_EQ(gr.size(), 5u);
    const cd g = green(ref, e);
    EXPECT_LT(std::abs(cd(gr[1], gr[2]) - g), 1e-5 * std::abs(g)) << "E " << e;
    const auto se = tagged(out, "CORRFUNC_ SELFW");
    ASSERT_EQ(se.size(), 5u);
    // Sigma_U = E - 1/g - Sigma_L = epsilon at U = 0.
    EXPECT_NEAR(se[1], c.edot, 1e-5) << "E " << e;
    EXPECT_NEAR(se[2], 0.0, 1e-5) << "E " << e;
    const cd sl = 1.0 / green(ref, e);
    EXPECT_NEAR(se[3], (e - c.edot - sl).real(), 1e-6);
    EXPECT_NEAR(se[4], (e - c.edot - sl).imag(), 1e-6);
    const auto iw = tagged(out, "CORRFUNC_ IW");
    ASSERT_EQ(iw.size(), 3u) << out;
    EXPECT_EQ(out.find("TFQMR stopped"), std::string::npos);
  }
  (void)n;
}

// Sum rules on a coarse grid E = s tan(theta): the spectral weight is 1,
// the lesser weight the stationary occupation, and the current spectrum of
// each lead integrates to the stationary current from that lead.
TEST(LevelSpectrumSums, WeightsOccupationAndCurrents) {
  const Level c;
  auto s = state_from_deck(level_deck(c, 3));
  stationary_solve(*s);
  const auto o = observe(*s);
  const int np = 120;
  const double sc = 2.0, h = M_PI / np;
  double wa = 0, w1 = 0, i1 = 0, i2 = 0;
  for (int k = 0; k < np; ++k) {
    const double th = -0.5 * M_PI + (k + 0.5) * h;
    const double e = sc * std::tan(th), jac = sc / (std::cos(th) * std::cos(th)) * h;
    const std::string out = frequency_point(*s, e);
    const auto aw = tagged(out, "CORRFUNC_ AW");
    const auto iw = tagged(out, "CORRFUNC_ IW");
    ASSERT_EQ(iw.size(), 3u);
    wa += aw[1] * jac;
    w1 += aw[2] * jac;
    i1 += iw[1] * jac;
    i2 += iw[2] * jac;
  }
  EXPECT_NEAR(wa, 1.0, 1e-3);
  EXPECT_NEAR(w1, o.nup, 1e-3);
  // the stationary currents in pA, the spectra in nA
  EXPECT_GT(std::abs(o.j11), 1e3);
  EXPECT_LT(rel(i1, 1e-3 * o.j11), 1e-3) << i1 << " " << o.j11;
  EXPECT_LT(rel(i2, 1e-3 * o.j21), 1e-3) << i2 << " " << o.j21;
}

INSTANTIATE_TEST_SUITE_P(Frequency, LevelSpectrum,
                         ::testing::Values(Case{"equilibrium", false}, Case{"bias", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// The job's refusals and reports: orbital and spin out of range end the
// run before any output of the job; a solve that the kernel refuses is
// reported as stopped, never as converged; a single CW line without ljw.
TEST(CorrfuncJob, ErrorsAndReports) {
  const Level c;
  auto s = state_from_deck(level_deck(c, 2));
  stationary_solve(*s);
  struct Bad {
    int32_t iorbs, ispin;
    const char* line;
  };
  for (const Bad& b : {Bad{0, 1, "corrfunc: error! invalid value of iorbs_dos "},
                       Bad{2, 1, "corrfunc: error! invalid value of iorbs_dos "},
                       Bad{1, 2, "corrfunc: error! invalid value of ispin_dos "}}) {
    s->dos.iorbs_dos = b.iorbs;
    s->dos.ispin_dos = b.ispin;
    s->dos.lfreq_dos = true;
    ReportCapture cap;
    EXPECT_THROW(corrfunc(*s), StopRun);
    EXPECT_NE(cap.str().find(b.line), std::string::npos) << cap.str();
    EXPECT_EQ(cap.str().find("allocate_cf"), std::string::npos);
  }
  {
    // maxit_dos = 1: no iteration allowed, the kernel refuses its input
    s->dos.iorbs_dos = 1;
    s->dos.ispin_dos = 1;
    s->dos.ljw_dos = false;
    s->dos.lfreq_dos = true;
    s->dos.freq_dos = 0.1;
    s->dos.maxit_dos = 1;
    s->dos.crit_dos = 1e-8;
    ReportCapture cap;
    corrfunc(*s);
    const std::string out = cap.str();
    EXPECT_EQ(out.find("TFQMR converged after"), std::string::npos) << out;
    // the count of the solve first, then the blank, the status and its line
    EXPECT_NE(out.find(ld("solve_cf_tfqmr: TFQMR stopped   after", 0, " iterations") + "\n\n" +
                       ld("solve_cf_tfqmr: ierr = ", 2) + "\n" +
                       ld("solve_cf_tfqmr: error! invalid input for TFQMR") + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(tagged(out, "CORRFUNC_ CW").size(), 2u) << out;
    EXPECT_EQ(out.find("CORRFUNC_ AW"), std::string::npos);
  }
  {
    const std::string out = frequency_point(*s, 0.1, false);
    EXPECT_NE(out.find("solve_cf_tfqmr: TFQMR converged after"), std::string::npos);
    const auto cw = tagged(out, "CORRFUNC_ CW");
    ASSERT_EQ(cw.size(), 2u);
    EXPECT_GT(cw[1], 0.0);
  }
}

// Group resumedos: a checkpoint interval that is not positive while the
// checkpoints are on would divide by zero in the time loop.
TEST(CorrfuncJob, ResumeGroupRefusesNonPositiveInterval) {
  struct Row {
    const char* group;
    bool ok;
  };
  for (const Row& r : {Row{"", true}, Row{"$resumedos nresume_cf = 10 $end\n", true},
                       Row{"$resumedos nresume_cf = 0 $end\n", false},
                       Row{"$resumedos nresume_cf = -3 $end\n", false},
                       Row{"$resumedos lresume_cf = F nresume_cf = 0 $end\n", true}}) {
    State s;
    s.deck = Deck::from_string(r.group);
    ReportCapture cap;
    if (r.ok) {
      EXPECT_NO_THROW(read_resumedos(s)) << r.group;
    } else {
      EXPECT_THROW(read_resumedos(s), StopRun) << r.group;
      EXPECT_NE(cap.str().find("nresume_cf must be positive"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

// The terminal-tier truncation of the correlation functions on an Anderson
// impurity (U > 0, biased): at ntier N the virtual next-tier pairs, relaxed
// at the frequency of the solve, bring the spectral function closer to the
// untruncated one at N + 1 than the plain cut does.
std::string anderson_deck(int ntier, bool trun) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T" << (trun ? " ltrun_der = T" : "") << " $end\n"
    << "$para1 eup = -0.6 edown = -0.6 uu = 1.5 $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

TEST(CorrfuncTruncation, CloserToTheNextTierThanThePlainCut) {
  auto plain = state_from_deck(anderson_deck(2, false));
  auto trun = state_from_deck(anderson_deck(2, true));
  auto next = state_from_deck(anderson_deck(3, false));
  ASSERT_TRUE(trun->jobinfo.ltrun_der);
  for (State* s : {plain.get(), trun.get(), next.get()}) stationary_solve(*s);
  for (double e : {0.0, -0.6, 0.9, 2.0}) {
    const auto an = tagged(frequency_point(*next, e), "CORRFUNC_ AW");
    const auto ap = tagged(frequency_point(*plain, e), "CORRFUNC_ AW");
    const std::string out = frequency_point(*trun, e);
    const auto at = tagged(out, "CORRFUNC_ AW");
    ASSERT_EQ(at.size(), 4u) << out;
    for (int k = 1; k <= 3; ++k)
      EXPECT_LT(std::abs(at[k] - an[k]), std::abs(ap[k] - an[k]))
          << "E " << e << " column " << k << ": " << at[k] << " " << ap[k] << " " << an[k];
  }
}

}  // namespace
}  // namespace tirk
