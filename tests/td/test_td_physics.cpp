// The time evolution of whole hierarchies against physics: the stationary
// current of a non-interacting level (Landauer), the particle-hole symmetry
// of the Anderson impurity, the order of the Runge-Kutta step, thread-count
// independence, and the Chebyshev propagator against RK4.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "io/textfile.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "system/observables.hpp"
#include "td/calcderiv.hpp"
#include "td/chebyshev.hpp"
#include "td/rk4.hpp"
#include "td_support.hpp"

namespace tirk {
namespace {

using testing::build_state;

// Spinless level between two leads; `extra` adds groups.
std::string level_deck(int ntier, int nmats, double edot, double bias, double tmax, double dt,
                       const std::string& extra = "") {
  std::ostringstream d;
  d << "4\n" << ntier << "\n" << nmats << "\n1\n1\n2\n"
    << "2.0 2.0\n0.5 0.3\n0.5 0.5\n"
    << bias << " " << -bias << "\n"
    << tmax << "\n" << dt << "\n"
    << "&jobinfo psdjob = T lanahs = F " << extra << " /\n"
    << "&specfunc skipcorr = T /\n&spin3d lspin3d = F /\n&field fieldtype = 0 /\n0.0 0.0\n"
    << "&para2 edot = " << edot << " /\n";
  return d.str();
}

// Spin-1/2 Anderson impurity with one or two leads.
std::string anderson_deck(int ntier, int nmats, double eup, double edown, double uu, double bias,
                          double dt, const std::string& jobinfo = "") {
  std::ostringstream d;
  d << "4\n" << ntier << "\n" << nmats << "\n1\n2\n2\n"
    << "4.0 4.0\n0.4 0.4\n0.6 0.6\n"
    << bias << " " << bias << " " << -bias << " " << -bias << "\n"
    << "2.0\n" << dt << "\n"
    << "&jobinfo psdjob = T " << jobinfo << " /\n"
    << "&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n"
    << "&para1 eup = " << eup << " edown = " << edown << " uu = " << uu << " /\n";
  return d.str();
}

void run_rk4(State& s, double t0, int nstep) {
  ReportCapture quiet;
  double e1, e2, e3, j11, j12, j21, j22;
  double t = t0;
  for (int k = 0; k < nstep; ++k) {
    intstp(s, k, t, e1, e2, e3, j11, j12, j21, j22);
    t += s.info2.dt;
  }
}

void start_rk4(State& s) {
  ReportCapture quiet;
  int32_t istat = 1;
  allocate_rk4(s, istat);
  ASSERT_EQ(istat, 0);
}

TEST(TdPhysics, BiasedLevelSettlesAtTheLandauerCurrentAndOccupation) {
  const double edot = 0.3, bias = 0.4, dt = 0.02;
  State s;
  {
    ReportCapture quiet;
    build_state(s, level_deck(3, 4, edot, bias, 20.0, dt));
  }
  start_rk4(s);
  run_rk4(s, 0.0, 1000);
  double j11 = 0, j21 = 0, j12 = 0, j22 = 0, nup = 0, ndn = 0;
  std::vector<cplx> occ(1), occd(1);
  calcj(s, j11, j21, j12, j22);
  calcocc(s, nup, ndn, occ.data(), occd.data());
  const auto ref = testing::landauer(s, edot, {{0.5, 2.0, 0.5, bias}, {0.3, 2.0, 0.5, -bias}});
  EXPECT_NEAR(nup, ref.occ, 1e-8 * std::fabs(ref.occ));
  EXPECT_NEAR(j11, ref.from_lead[0] * current_unit, 1e-8 * std::fabs(ref.from_lead[0] * current_unit));
  EXPECT_NEAR(j21, ref.from_lead[1] * current_unit, 1e-8 * std::fabs(ref.from_lead[1] * current_unit));
  // a real bias drives a real current
  EXPECT_GT(std::fabs(j11), 1e3);
}

TEST(TdPhysics, SymmetricAndersonImpurityStaysHalfFilledTracedAndHermitian) {
  const double uu = 2.0;
  State s;
  {
    ReportCapture quiet;
    build_state(s, anderson_deck(3, 2, -uu / 2, -uu / 2, uu, 0.0, 0.02));
  }
  start_rk4(s);
  // a symmetric start far from equilibrium: rho_1 = I/4, every other ADO 0
  auto& m = s.matmod;
  m.rho.fill(cplx(0.0, 0.0));
  for (int i = 1; i <= 4; ++i) m.rho(i, i, 1) = 0.25;
  std::vector<cplx> ou(1), od(1);
  double t = 0.0;
  for (int k = 0; k < 60; ++k) {
    run_rk4(s, t, 1);
    t += s.info2.dt;
    double nup = 0, ndn = 0;
    calcocc(s, nup, ndn, ou.data(), od.data());
    ASSERT_NEAR(nup, 0.5, 1e-12) << "step " << k;
    ASSERT_NEAR(ndn, 0.5, 1e-12) << "step " << k;
    cplx tr(0.0, 0.0);
    double herm = 0.0;
    for (int i = 1; i <= 4; ++i) {
      tr += m.rho(i, i, 1);
      for (int j = 1; j <= 4; ++j) herm = std::max(herm, std::abs(m.rho(i, j, 1) - std::conj(m.rho(j, i, 1))));
    }
    ASSERT_NEAR(tr.real(), 1.0, 1e-12);
    ASSERT_NEAR(tr.imag(), 0.0, 1e-12);
    ASSERT_LT(herm, 1e-12);
  }
  // the state has moved: the coupling has built tier-2 ADOs
  double t2 = 0.0;
  for (int64_t i = m.nfirst(2); i <= m.nlast(2); ++i)
    for (int a = 1; a <= 4; ++a)
      for (int b = 1; b <= 4; ++b) t2 = std::max(t2, std::abs(m.rho(a, b, i)));
  EXPECT_GT(t2, 1e-3);
}

// rho_1 after propagating the start state to t = 1 with step dt.
std::vector<cplx> transient(double dt, const std::string& extra = "") {
  State s;
  {
    ReportCapture quiet;
    build_state(s, anderson_deck(3, 2, -0.5, -0.3, 1.5, 0.6, dt, extra));
  }
  start_rk4(s);
  run_rk4(s, 0.0, static_cast<int>(std::lround(1.0 / dt)));
  const auto& m = s.matmod;
  return std::vector<cplx>(m.rho.data(), m.rho.data() + m.rho.size());
}

double maxdiff(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double d = 0.0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

TEST(TdPhysics, RungeKuttaErrorFallsSixteenfoldWhenTheStepHalves) {
  const auto ref = transient(0.005);
  const auto a = transient(0.05), b = transient(0.025);
  const double ea = maxdiff(a, ref), eb = maxdiff(b, ref);
  ASSERT_GT(eb, 0.0);
  const double ratio = ea / eb;
  EXPECT_GT(ratio, 12.0) << ea << " " << eb;
  EXPECT_LT(ratio, 20.0) << ea << " " << eb;
}

// The derivative of a random state with a given thread count and vector
// form (0 the widest the processor has, 1 the baseline).
std::vector<cplx> derivative(const std::string& deck, int nthreads, int simd = 1) {
  State s;
  {
    ReportCapture quiet;
    build_state(s, deck);
  }
  start_rk4(s);
  auto& m = s.matmod;
  std::mt19937_64 g(12345);
  std::normal_distribution<double> d;
  for (int64_t k = 0; k < m.rhotmp.size(); ++k) m.rhotmp.data()[k] = cplx(d(g), d(g));
  s.matmod_omp.nthreads_omp = nthreads;
  s.tdwork.simd = simd;
  {
    ReportCapture quiet;
    calcderiv_omp(s, 0.7);
  }
  return std::vector<cplx>(m.rhorhs.data(), m.rhorhs.data() + m.rhorhs.size());
}

// Neither the thread count nor the width of the vector registers changes a
// single bit of the derivative.
TEST(TdPhysics, DerivativeIsBitwiseTheSameForOneAndEightThreadsAndEveryVectorForm) {
  const std::string decks[] = {
      anderson_deck(4, 2, -0.5, -0.3, 1.5, 0.6, 0.01, "lscale = T"),
      anderson_deck(3, 2, -0.5, -0.3, 1.5, 0.6, 0.01, "ltrun_der = T"),
      level_deck(3, 3, 0.3, 0.4, 1.0, 0.01, "lscale = T"),
      // two orbitals with hopping: nrho 16
      "4\n3\n2\n2\n2\n1\n4.0\n0.3 0.4\n0.6\n0.2 0.2\n1.0\n0.01\n"
      "&jobinfo psdjob = T /\n&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0\n"
      "&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 uu2 = 1.0 u12 = 0.5 "
      "t12 = 0.2 /\n",
      // three orbitals: nrho 64, the size taken at run time
      "4\n2\n1\n3\n2\n1\n4.0\n0.3 0.4 0.5\n0.6\n0.2 0.2\n1.0\n0.01\n"
      "&jobinfo psdjob = T /\n&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0\n"
      "&para5 e1up = -0.2, e2up = 0.1, e3up = 0.3, e1down = -0.1, e3down = 0.2, u12 = 0.5, "
      "uu1 = 1, uu2 = 1.2, uu3 = 0.7, t13 = 0.15, t23 = -0.1 /\n",
  };
  for (const auto& deck : decks) {
    const auto a = derivative(deck, 1), b = derivative(deck, 8), c = derivative(deck, 8, 0);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)), 0) << "threads";
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(cplx)), 0) << "vector form";
    double big = 0.0;
    for (const auto& x : a) big = std::max(big, std::abs(x));
    EXPECT_GT(big, 0.1);
  }
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

// x := M^-1 b for a dense complex n x n matrix (column-major), partial pivoting.
std::vector<cplx> solve(std::vector<cplx> a, std::vector<cplx> b, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(a[r + c * n]) > std::abs(a[p + c * n])) p = r;
    for (int k = 0; k < n; ++k) std::swap(a[c + k * n], a[p + k * n]);
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < n; ++r) {
      const cplx f = a[r + c * n] / a[c + c * n];
      for (int k = c; k < n; ++k) a[r + k * n] -= f * a[c + k * n];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    for (int k = c + 1; k < n; ++k) b[c] -= a[c + k * n] * b[k];
    b[c] /= a[c + c * n];
  }
  return b;
}

TEST(TdPhysics, TruncatedTopTierActsAsTheStationaryTierAbove) {
  // B: two tiers with the truncation; A: three tiers whose third tier is set
  // to the stationary solution of its own equation.  The derivatives of
  // tiers 1 and 2 must agree.
  State a, b;
  {
    ReportCapture quiet;
    build_state(b, anderson_deck(2, 2, -0.5, -0.3, 1.5, 0.6, 0.02, "ltrun_der = T"));
    build_state(a, anderson_deck(3, 2, -0.5, -0.3, 1.5, 0.6, 0.02));
  }
  start_rk4(b);
  start_rk4(a);
  run_rk4(b, 0.0, 20);  // a physical state with nonzero tier-2 ADOs
  const int n = 4, nn = 16;
  const double t = 0.4;
  auto& ma = a.matmod;
  auto& mb = b.matmod;
  const int64_t n12 = mb.nlast(2) * nn;  // elements of tiers 1 and 2
  ASSERT_EQ(ma.nlast(2), mb.nlast(2));
  const int64_t f3 = ma.nfirst(3), l3 = ma.nlast(3), n3 = l3 - f3 + 1;
  ReportCapture quiet;
  // S_j: the lower-tier terms of every tier-3 ADO (its own part zero)
  ma.rhotmp.fill(cplx(0.0, 0.0));
  std::copy(mb.rho.data(), mb.rho.data() + n12, ma.rhotmp.data());
  calcderiv_omp(a, t);
  std::vector<cplx> sj(ma.rhorhs.data() + (f3 - 1) * nn, ma.rhorhs.data() + l3 * nn);
  // M_j: the own part of each tier-3 ADO's equation, column by column
  std::vector<cplx> mj(static_cast<size_t>(n3) * nn * nn);
  for (int k = 0; k < nn; ++k) {
    ma.rhotmp.fill(cplx(0.0, 0.0));
    for (int64_t j = f3; j <= l3; ++j) ma.rhotmp.data()[(j - 1) * nn + k] = 1.0;
    calcderiv_omp(a, t);
    for (int64_t j = 0; j < n3; ++j)
      for (int r = 0; r < nn; ++r) mj[j * nn * nn + r + k * nn] = ma.rhorhs.data()[(f3 - 1 + j) * nn + r];
  }
  // the stationary tier 3
  ma.rhotmp.fill(cplx(0.0, 0.0));
  std::copy(mb.rho.data(), mb.rho.data() + n12, ma.rhotmp.data());
  for (int64_t j = 0; j < n3; ++j) {
    std::vector<cplx> m(mj.begin() + j * nn * nn, mj.begin() + (j + 1) * nn * nn);
    std::vector<cplx> rhs(nn);
    for (int r = 0; r < nn; ++r) rhs[r] = -sj[j * nn + r];
    const auto x = solve(m, rhs, nn);
    std::copy(x.begin(), x.end(), ma.rhotmp.data() + (f3 - 1 + j) * nn);
  }
  calcderiv_omp(a, t);
  std::copy(mb.rho.data(), mb.rho.data() + mb.rho.size(), mb.rhotmp.data());
  calcderiv_omp(b, t);
  double d3 = 0.0, d12 = 0.0, big = 0.0;
  for (int64_t e = (f3 - 1) * nn; e < l3 * nn; ++e) d3 = std::max(d3, std::abs(ma.rhorhs.data()[e]));
  for (int64_t e = 0; e < n12; ++e) {
    d12 = std::max(d12, std::abs(ma.rhorhs.data()[e] - mb.rhorhs.data()[e]));
    big = std::max(big, std::abs(mb.rhorhs.data()[e]));
  }
  EXPECT_LT(d3, 1e-10);
  EXPECT_LT(d12, 1e-10 * big);
  EXPECT_GT(big, 1e-3);
  (void)n;
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

TEST(TdPhysics, ProbeStepEqualsThePlainStepAndReportsTheLocalTemperature) {
  State a, b;
  {
    ReportCapture quiet;
    build_state(a, anderson_deck(3, 2, -0.5, -0.3, 1.5, 0.6, 0.02));
    build_state(b, anderson_deck(3, 2, -0.5, -0.3, 1.5, 0.6, 0.02));
  }
  start_rk4(a);
  start_rk4(b);
  run_rk4(a, 0.0, 5);
  run_rk4(b, 0.0, 5);
  b.matmod.lrun_loc = true;
  b.matmod.dinfcom_loc = b.matmod.energy_loc = b.matmod.entropy_loc = -99.0;
  run_rk4(a, 0.1, 1);
  run_rk4(b, 0.1, 1);
  EXPECT_EQ(std::memcmp(a.matmod.rho.data(), b.matmod.rho.data(), a.matmod.rho.size() * sizeof(cplx)), 0);
  const auto& m = b.matmod;
  EXPECT_TRUE(std::isfinite(m.dinfcom_loc));
  EXPECT_NE(m.dinfcom_loc, -99.0);
  EXPECT_GT(m.entropy_loc, 0.0);
  EXPECT_LT(m.entropy_loc, std::log(4.0) + 1e-12);
  EXPECT_EQ(a.matmod.dinfcom_loc, 0.0);  // no probe: untouched
}

}  // namespace
}  // namespace tirk
