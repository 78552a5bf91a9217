// The scale of the Chebyshev propagator: the bound of the scaled hierarchy
// whatever lscale is, still above the true spectral radius, long steps that
// the bound of the unscaled hierarchy refused agreeing with RK4 at a small
// step, and a scale too small for the generator stopping the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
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

// A level between two biased leads of different widths, spinful (an
// Anderson impurity) or spinless; `extra` goes into group jobinfo.
std::string scale_deck(int ntier, int nmats, double dt, double tmax, const std::string& extra,
                       const std::string& groups = "", int nspin = 2) {
  std::ostringstream d;
  d << "4\n" << ntier << "\n" << nmats << "\n1\n" << nspin << "\n2\n"
    << "1.0 0.8\n0.1 0.05\n0.1 0.08\n" << (nspin == 2 ? "0.1 0.1 -0.1 -0.1\n" : "0.1 -0.1\n")
    << tmax << "\n" << dt << "\n"
    << "&jobinfo psdjob = T " << (nspin == 2 ? "" : "lanahs = F ") << extra << " /\n"
    << "&specfunc skipcorr = T /\n&spin3d lspin3d = F /\n&field fieldtype = 0 /\n"
    << (nspin == 2 ? "0.0 0.0 0.0 0.0\n" : "0.0 0.0\n")
    << (nspin == 2 ? "&para1 eup = -0.05 edown = 0.02 uu = 0.2 /\n" : "&para2 edot = 0.1 /\n")
    << groups;
  return d.str();
}

// The largest modulus of the generator's eigenvalues, from its full real
// matrix (the generator is real-linear: real and imaginary unit vectors
// are applied).
double spectral_radius_of(State& s) {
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

TEST(ChebyshevScale, ScaledBoundWhateverLscaleAndAboveTheSpectralRadius) {
  // small enough for the full matrix of the generator
  struct Case {
    const char* name;
    int ntier, nmats, nspin;
    std::string extra = "";
  };
  const Case cases[] = {{"spinful, ntier 2", 2, 1, 2},
                        {"spinless, ntier 3", 3, 1, 1},
                        {"spinless, ntier 3, 2 poles", 3, 2, 1},
                        {"spinless, ntier 3, truncated", 3, 1, 1, "ltrun_der = T"}};
  for (const auto& c : cases) {
    State plain, scaled;
    {
      ReportCapture quiet;
      build_state(plain, scale_deck(c.ntier, c.nmats, 0.1, 1.0, "lscale = F " + c.extra, "", c.nspin));
      prechebyshev(plain);
      build_state(scaled, scale_deck(c.ntier, c.nmats, 0.1, 1.0, "lscale = T " + c.extra, "", c.nspin));
      prechebyshev(scaled);
    }
    const double dp = plain.matmod.cheby_delta, ds = scaled.matmod.cheby_delta;
    // one spectrum, one scale: the unscaled store takes the scaled bound
    EXPECT_NEAR(dp, ds, 1e-12 * ds) << c.name;
    const double radius = spectral_radius_of(plain);
    EXPECT_NEAR(spectral_radius_of(scaled), radius, 1e-9 * radius) << c.name;
    EXPECT_LE(radius, dp) << c.name;
    // and a tight one: with narrow leads the bound of the unscaled store is
    // several times larger
    const std::vector<cplx> h(plain.matmod.hs.data(), plain.matmod.hs.data() + plain.matmod.hs.size());
    const double loose = std::max(generator_bound(plain, h.data(), 1e-12, false),
                                  generator_bound(plain, h.data(), 1e20, false));
    EXPECT_LT(dp, 0.5 * loose) << c.name;
  }
}

// Currents and occupations of one time.
struct Obs {
  double t, j1, j2, n;
};

TEST(ChebyshevScale, StepTheUnscaledBoundRefusedAgreesWithRungeKutta) {
  const double dt = 2.0, tmax = 2.0;
  const int jc = 4, nrk = 400;
  // RK4 at a small step, the observables of every quarter step
  State r;
  std::vector<Obs> ref;
  {
    ReportCapture quiet;
    build_state(r, scale_deck(3, 2, tmax / nrk, tmax, "lscale = F"));
    int32_t istat;
    allocate_rk4(r, istat);
    double e1, e2, e3, j11, j12, j21, j22, t = 1e-12;
    for (int k = 0; k <= nrk; ++k) {
      if (k > 0 && k % (nrk / jc) == 0) {
        double nup = 0, ndn = 0;
        std::vector<cplx> ou(1), od(1);
        calcocc(r, nup, ndn, ou.data(), od.data());
        calcj(r, j11, j21, j12, j22);
        ref.push_back({t, r.matmod.jleads(1), r.matmod.jleads(2), nup + ndn});
      }
      if (k == nrk) break;
      intstp(r, k, t, e1, e2, e3, j11, j12, j21, j22);
      t += r.info2.dt;
    }
  }
  // Chebyshev in one step, rows at the same times
  State c;
  std::vector<Obs> got;
  testing::ScratchDir dir;
  double loose = 0.0;
  {
    ReportCapture quiet;
    build_state(c, scale_deck(3, 2, dt, tmax, "lscale = F", "&chebyshev jcheby = 4 /\n"));
    int32_t istat;
    allocate_rk4(c, istat);
    prechebyshev(c);
    const std::vector<cplx> h(c.matmod.hs.data(), c.matmod.hs.data() + c.matmod.hs.size());
    loose = generator_bound(c, h.data(), 1e20, false);
    TextWriter curr("curr.data"), popu("popu.data");
    chebyshev(c, curr, popu, {}, [&](const State& st, double t, double nup, double ndn) {
      got.push_back({t, st.matmod.jleads(1), st.matmod.jleads(2), nup + ndn});
    });
  }
  // the step is far beyond what the unscaled bound admitted: its partial
  // sums would grow past what double precision can cancel
  double growth = 0.0;
  cheby_terms(loose * dt, c.matmod.cheby_dpre, growth, false);
  EXPECT_GT(growth, 1e14);
  ASSERT_EQ(got.size(), ref.size());
  double jbig = 0.0;
  for (const auto& o : ref) jbig = std::max({jbig, std::abs(o.j1), std::abs(o.j2)});
  ASSERT_GT(jbig, 1.0);
  for (size_t k = 0; k < ref.size(); ++k) {
    EXPECT_NEAR(got[k].t, ref[k].t, 1e-9);
    EXPECT_NEAR(got[k].j1, ref[k].j1, 1e-9 * jbig) << ref[k].t;
    EXPECT_NEAR(got[k].j2, ref[k].j2, 1e-9 * jbig) << ref[k].t;
    EXPECT_NEAR(got[k].n, ref[k].n, 1e-10) << ref[k].t;
  }
  double d = 0.0, big = 0.0;
  for (int64_t k = 0; k < r.matmod.rho.size(); ++k) {
    d = std::max(d, std::abs(r.matmod.rho.data()[k] - c.matmod.rho.data()[k]));
    big = std::max(big, std::abs(r.matmod.rho.data()[k]));
  }
  EXPECT_LT(d, 1e-10 * big);
}

TEST(ChebyshevScale, ScaleTooSmallForTheGeneratorStopsTheRun) {
  // The count of terms follows the scale, so a scale far below the
  // spectrum leaves terms that still matter at the end of the expansion.
  // (A scale somewhat too small is not caught and need not be: the Bessel
  // values fall faster than the terms grow, and the sum still converges.)
  for (double factor : {0.01, 0.002}) {
    State s;
    testing::ScratchDir dir;
    {
      ReportCapture quiet;
      build_state(s, scale_deck(3, 1, 1.0, 2.0, "lscale = F"));
      int32_t istat;
      allocate_rk4(s, istat);
      prechebyshev(s);
      s.matmod.cheby_delta *= factor;
      double growth = 0.0;
      s.matmod.ncheby = cheby_terms(s.matmod.cheby_delta * s.info2.dt, s.matmod.cheby_dpre, growth, false);
    }
    TextWriter curr("curr.data"), popu("popu.data");
    testing::expect_stop([&] { chebyshev(s, curr, popu, {}); },
                         {"chebyshev: error! expansion not converged in the step from t = "});
  }
}

}  // namespace
}  // namespace tirk
