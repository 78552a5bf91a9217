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
    << "&jobinfo psdjob = T " << extra << " /\n"
    << "&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0\n"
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
  for (int64_t e = 0; e < 16; ++e) t2 = std::max(t2, std::abs(m.rho(1, 1, m.nfirst(2))) + std::abs((&m.rho(1, 1, m.nfirst(2)))[e]));
  EXPECT_GT(t2, 1e-6);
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
  const auto ref = transient(0.0125);
  const auto a = transient(0.1), b = transient(0.05);
  const double ea = maxdiff(a, ref), eb = maxdiff(b, ref);
  ASSERT_GT(eb, 0.0);
  const double ratio = ea / eb;
  EXPECT_GT(ratio, 12.0) << ea << " " << eb;
  EXPECT_LT(ratio, 20.0) << ea << " " << eb;
}

// The derivative of a random state with a given thread count.
std::vector<cplx> derivative(const std::string& deck, int nthreads) {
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
  {
    ReportCapture quiet;
    calcderiv_omp(s, 0.7);
  }
  return std::vector<cplx>(m.rhorhs.data(), m.rhorhs.data() + m.rhorhs.size());
}

TEST(TdPhysics, DerivativeIsBitwiseTheSameForOneAndEightThreads) {
  const std::string decks[] = {
      anderson_deck(4, 2, -0.5, -0.3, 1.5, 0.6, 0.01, "lscale = T"),
      anderson_deck(3, 2, -0.5, -0.3, 1.5, 0.6, 0.01, "ltrun_der = T"),
  };
  for (const auto& deck : decks) {
    const auto a = derivative(deck, 1), b = derivative(deck, 8);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)), 0);
    double big = 0.0;
    for (const auto& x : a) big = std::max(big, std::abs(x));
    EXPECT_GT(big, 0.1);
  }
}

}  // namespace
}  // namespace tirk
