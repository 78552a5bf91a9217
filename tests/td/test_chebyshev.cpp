// The Chebyshev propagator: its number of terms on the complex unit disk,
// its scale against the brute-force spectrum of a small hierarchy, its
// agreement with RK4, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "io/report.hpp"
#include "io/textfile.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "td/bessel.hpp"
#include "td/calcderiv.hpp"
#include "td/chebyshev.hpp"
#include "td/rk4.hpp"
#include "td_support.hpp"

namespace tirk {
namespace {

using testing::build_state;

std::string deck(int ntier, int nmats, double dt, double tmax, const std::string& groups = "",
                 double eup = -0.5, double uu = 1.5) {
  std::ostringstream d;
  d << "4\n" << ntier << "\n" << nmats << "\n1\n2\n2\n"
    << "4.0 4.0\n0.4 0.4\n0.6 0.6\n0.6 0.6 -0.6 -0.6\n"
    << tmax << "\n" << dt << "\n"
    << "&jobinfo psdjob = T /\n"
    << "&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n"
    << "&para1 eup = " << eup << " edown = -0.3 uu = " << uu << " /\n"
    << groups;
  return d.str();
}

// exp(x z) from the expansion with n terms: p_0 = 1, p_1 = z,
// p_k = p_{k-2} + 2 z p_{k-1}.
std::complex<double> expand(double x, std::complex<double> z, int64_t n) {
  auto jk = [x](int64_t k) { return std::cyl_bessel_j(static_cast<double>(k), x); };
  std::complex<double> pm(1.0, 0.0), p = z, sum = jk(0);
  for (int64_t k = 1; k < n; ++k) {
    if (k > 1) {
      const auto q = pm + 2.0 * z * p;
      pm = p;
      p = q;
    }
    sum += 2.0 * jk(k) * p;
  }
  return sum;
}

TEST(Chebyshev, TermCountConvergesEverywhereOnTheUnitDisk) {
  const std::complex<double> zs[] = {{-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0},
                                     {-std::sqrt(0.5), std::sqrt(0.5)}, {0.3, -0.2}};
  for (double x : {2.0, 6.0, 10.0}) {
    ReportCapture quiet;
    double growth = 0.0;
    const int64_t n = cheby_terms(x, 1e-21, growth, false);
    for (const auto z : zs) {
      const auto exact = std::exp(x * z);
      EXPECT_LT(std::abs(expand(x, z, n) - exact), 1e-14 * growth) << x << " " << z;
    }
  }
  // Counting by |J_k| alone (42 terms at x = 10) is enough on the real
  // segment only: a purely damped mode is far off.
  EXPECT_LT(std::abs(expand(10.0, {0.0, 1.0}, 42) - std::exp(std::complex<double>(0.0, 10.0))), 1e-12);
  EXPECT_GT(std::abs(expand(10.0, {-1.0, 0.0}, 42) - std::exp(-10.0)), 1e-7);
}

// The spectral radius of the generator of a small hierarchy, from its full
// matrix (built column by column with the right-hand side; the generator is
// real-linear, so the real and imaginary unit vectors are both applied).
double brute_radius(State& s) {
  auto& m = s.matmod;
  const int64_t nv = m.rho.size();
  const int64_t n2 = 2 * nv;
  std::vector<cplx> a(static_cast<size_t>(n2 * n2));
  std::vector<cplx> x(nv), y(nv);
  ReportCapture quiet;
  rhs_prepare(s, 1.0, m.rho.data());
  for (int64_t c = 0; c < n2; ++c) {
    std::fill(x.begin(), x.end(), cplx(0.0, 0.0));
    x[c % nv] = c < nv ? cplx(1.0, 0.0) : cplx(0.0, 1.0);
    rhs_apply(s, x.data(), y.data());
    for (int64_t r = 0; r < nv; ++r) {
      a[r + c * n2] = y[r].real();
      a[r + nv + c * n2] = y[r].imag();
    }
  }
  std::vector<cplx> w(n2), work(4 * n2);
  std::vector<double> rwork(2 * n2);
  const int info = blas::zgeev('N', 'N', static_cast<int>(n2), a.data(), static_cast<int>(n2), w.data(),
                               nullptr, 1, nullptr, 1, work.data(), static_cast<int>(work.size()),
                               rwork.data());
  EXPECT_EQ(info, 0);
  double r = 0.0;
  for (const auto& v : w) r = std::max(r, std::abs(v));
  return r;
}

// A spinless level with one lead, its spacing well beyond the dampings.
std::string level_deck() {
  return "4\n3\n2\n1\n1\n1\n4.0\n0.4\n0.6\n0.3\n1.0\n0.05\n"
         "&jobinfo psdjob = T lscale = T lanahs = F /\n&spin3d lspin3d = F /\n&field fieldtype = 0 /\n0.0\n&para2 edot = 8.0 /\n";
}

TEST(Chebyshev, ScaleBoundsTheWholeGeneratorWhereTheDampingSpreadDoesNot) {
  State s;
  {
    ReportCapture quiet;
    build_state(s, level_deck());
    prechebyshev(s);
  }
  const double radius = brute_radius(s);
  EXPECT_LE(radius, s.matmod.cheby_delta);
  // the spread of the real dampings alone misses the oscillations
  ReportCapture cap;
  {
    State s2;
    build_state(s2, level_deck());
    prechebyshev(s2);
  }
  const std::string out = cap.str();
  const auto p = out.find(" drmax       = "), q = out.find(" drmin       = ");
  ASSERT_NE(p, std::string::npos);
  const double drmax = std::stod(out.substr(p + 15)), drmin = std::stod(out.substr(q + 15));
  EXPECT_LT(drmax - drmin, radius);
}

TEST(Chebyshev, AgreesWithRungeKuttaOnATransient) {
  const double tmax = 1.0;
  // RK4 at a small step
  State r;
  {
    ReportCapture quiet;
    build_state(r, deck(3, 2, 0.005, tmax));
    int32_t istat;
    allocate_rk4(r, istat);
    double e1, e2, e3, j11, j12, j21, j22, t = 1e-12;
    for (int k = 0; k < 200; ++k) {
      intstp(r, k, t, e1, e2, e3, j11, j12, j21, j22);
      t += r.info2.dt;
    }
  }
  // Chebyshev at the step its bound recommends (at most 0.1)
  State c;
  testing::ScratchDir dir;
  {
    ReportCapture quiet;
    build_state(c, deck(3, 2, 0.1, tmax));
    int32_t istat;
    allocate_rk4(c, istat);
    prechebyshev(c);
    TextWriter curr("curr.data"), popu("popu.data");
    chebyshev(c, curr, popu, {});
  }
  double d = 0.0, big = 0.0;
  for (int64_t k = 0; k < r.matmod.rho.size(); ++k) {
    d = std::max(d, std::abs(r.matmod.rho.data()[k] - c.matmod.rho.data()[k]));
    big = std::max(big, std::abs(r.matmod.rho.data()[k]));
  }
  EXPECT_LT(d, 1e-8 * big);
  EXPECT_GT(big, 0.1);
}

TEST(Chebyshev, RefusesBadGroupValuesAndStepsThatCannotConverge) {
  struct Case {
    std::string group;
    double dt;
    std::string message;
  };
  const Case cases[] = {
      {"&chebyshev jcheby = 0 /\n", 0.05, " error! jcheby <= 0 ! "},
      {"&chebyshev cheby_dpre = 2.0 /\n", 0.05, " error! cheby_dpre must lie in (0, 1] ! "},
      {"&chebyshev cheby_dpre = 0.0 /\n", 0.05, " error! cheby_dpre must lie in (0, 1] ! "},
      {"", 50.0, " error! time step too large for the Chebyshev expansion"},
  };
  for (const auto& c : cases) {
    State s;
    {
      ReportCapture quiet;
      // tmax at least one step: a shorter run is refused with the job's
      // set-up, before the propagator is looked at
      build_state(s, deck(2, 2, c.dt, std::max(1.0, c.dt), c.group));
    }
    testing::expect_stop([&] { prechebyshev(s); }, {c.message});
  }
}

TEST(Chebyshev, StopsWhenTheExpansionHasNotConverged) {
  State s;
  testing::ScratchDir dir;
  {
    ReportCapture quiet;
    build_state(s, deck(2, 2, 0.1, 6.0));
    int32_t istat;
    allocate_rk4(s, istat);
    prechebyshev(s);
  }
  // a step far longer than the one the expansion was counted for
  s.info2.dt = 3.0;
  TextWriter curr("curr.data"), popu("popu.data");
  testing::expect_stop([&] { chebyshev(s, curr, popu, {}); },
                       {"chebyshev: error! expansion not converged in the step from t = "});
}

TEST(Chebyshev, RowsOfTheTimeSeriesAtEverySubTime) {
  State s;
  testing::ScratchDir dir;
  {
    ReportCapture quiet;
    build_state(s, deck(2, 2, 0.1, 0.5, "&chebyshev jcheby = 3 /\n"));
    int32_t istat;
    allocate_rk4(s, istat);
    prechebyshev(s);
    TextWriter curr("curr.data"), popu("popu.data");
    chebyshev(s, curr, popu, {});
  }
  // the start row and three sub-time rows per step, five steps
  const auto lines = testing::lines_of(testing::slurp("curr.data"));
  EXPECT_EQ(lines.size(), 1u + 5u * 3u);
  const auto plines = testing::lines_of(testing::slurp("popu.data"));
  EXPECT_EQ(plines.size(), lines.size());
}

}  // namespace
}  // namespace tirk
