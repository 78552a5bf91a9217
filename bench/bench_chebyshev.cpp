// The Chebyshev transient of an Anderson impurity between two biased leads
// (ntier 4, 3 poles per lead, 3,305 ADOs): the doubly occupied dot relaxes
// for 2 ps with a row every 0.01 ps.  Chebyshev steps of 0.5 ps (50 rows per
// step) against RK4 at 0.0025 ps: the set-up (hierarchy, then the scale and
// the number of terms), the time of each propagation and its right-hand-side
// evaluations, and the largest difference of the currents and occupations
// of every common row at full precision, and of all ADOs at the end.
//
//   bench_chebyshev [--dt DT] [--jcheby J] [--rk4-dt DT]
//
// Runs on the threads OMP_NUM_THREADS gives (bench/run.sh: one).
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "io/textfile.hpp"
#include "module/state.hpp"
#include "support/run_program.hpp"
#include "system/observables.hpp"
#include "td/chebyshev.hpp"
#include "td/rk4.hpp"
#include "td/td_state.hpp"

namespace {

using tirk::cplx;
using tirk::State;

std::string deck(double dt, int jcheby) {
  std::ostringstream d;
  d << "4\n4\n3\n1\n2\n2\n1.0 1.0\n0.01 0.01\n0.025851991 0.025851991\n0.05 0.05 -0.05 -0.05\n"
    << "2.0\n" << dt << "\n"
    << "&jobinfo psdjob = T /\n&units funits = 1 /\n&spin3d lspin3d = F /\n&guess0 lbzman = F /\n"
    << "&chebyshev jcheby = " << jcheby << ", cheby_dpre = 1.0E-08 /\n&resume lresume = F /\n"
    << "&para1 eup = 0.0, edown = 0.0, uu = 0.03 /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
  return d.str();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Row {
  double jl, jr, n;
};

}  // namespace

int main(int argc, char** argv) {
  double dt = 0.5, rk_dt = 0.0025;
  int jcheby = 50;
  for (int a = 1; a + 1 < argc; a += 2) {
    if (!std::strcmp(argv[a], "--dt")) dt = std::atof(argv[a + 1]);
    if (!std::strcmp(argv[a], "--jcheby")) jcheby = std::atoi(argv[a + 1]);
    if (!std::strcmp(argv[a], "--rk4-dt")) rk_dt = std::atof(argv[a + 1]);
  }
  const double row_dt = dt / jcheby;
  const auto key = [row_dt](double t) { return static_cast<long>(std::lround(t / row_dt)); };
  std::printf("Chebyshev transient, Anderson impurity ntier 4, 3 poles, tmax 2 ps, %d thread(s)\n",
              omp_get_max_threads());

  // Chebyshev
  State c;
  std::map<long, Row> cheb;
  double t_setup = 0, t_pre = 0, t_cheb = 0, dt0 = 0;
  {
    tirk::testing::ScratchDir dir;
    tirk::ReportCapture quiet;
    auto t0 = std::chrono::steady_clock::now();
    tirk::testing::build_state(c, deck(dt, jcheby));
    t_setup = seconds_since(t0);
    int32_t istat;
    tirk::allocate_rk4(c, istat);
    t0 = std::chrono::steady_clock::now();
    quiet.clear();
    tirk::prechebyshev(c);
    t_pre = seconds_since(t0);
    // the step the report recommends
    const std::string out = quiet.str();
    const auto at = out.find(" dt0 = ");
    if (at != std::string::npos) dt0 = std::atof(out.c_str() + at + 7);
    tirk::TextWriter curr("curr.data"), popu("popu.data");
    t0 = std::chrono::steady_clock::now();
    tirk::chebyshev(c, curr, popu, {}, [&](const State& st, double t, double nup, double ndn) {
      cheb[key(t)] = {st.matmod.jleads(1), st.matmod.jleads(2), nup + ndn};
    });
    t_cheb = seconds_since(t0);
  }
  const auto& m = c.matmod;
  const long nsteps = std::lround(std::ceil(2.0 / dt - 1e-9));
  std::printf("  ADOs %lld, hierarchy set-up %.3f s\n", static_cast<long long>(c.info3.nunk), t_setup);
  std::printf("  scale %.4f /ps, recommended dt %.4f ps, %lld terms per step of %.4g ps\n", m.cheby_delta,
              dt0, static_cast<long long>(m.ncheby), dt);
  std::printf("  chebyshev: set-up %.3f s, propagation %.3f s, %ld evaluations\n", t_pre, t_cheb,
              nsteps * (m.ncheby - 1));

  // RK4 at the small step, the rows at the Chebyshev row times
  State r;
  std::map<long, Row> rk;
  double t_rk = 0;
  const long nrk = std::lround(nsteps * dt / rk_dt);
  {
    tirk::testing::ScratchDir dir;
    tirk::ReportCapture quiet;
    tirk::testing::build_state(r, deck(rk_dt, jcheby));
    int32_t istat;
    tirk::allocate_rk4(r, istat);
    const auto t0 = std::chrono::steady_clock::now();
    double e1, e2, e3, j11, j12, j21, j22, t = 1e-12;
    std::vector<cplx> ou(r.info1.norbs), od(r.info1.norbs);
    for (long k = 0; k <= nrk; ++k) {
      const double tk = k * rk_dt;
      const bool row = k > 0 && std::abs(tk / row_dt - std::lround(tk / row_dt)) < 1e-6;
      if (row) {
        double nup = 0, ndn = 0;
        tirk::calcocc(r, nup, ndn, ou.data(), od.data());
        tirk::calcj(r, j11, j21, j12, j22);
        rk[key(tk)] = {r.matmod.jleads(1), r.matmod.jleads(2), nup + ndn};
      }
      if (k == nrk) break;
      tirk::intstp(r, static_cast<int32_t>(k), t, e1, e2, e3, j11, j12, j21, j22);
      t += rk_dt;
    }
    t_rk = seconds_since(t0);
  }
  std::printf("  rk4 at %.4g ps: propagation %.3f s, %ld evaluations\n", rk_dt, t_rk, 4 * nrk);

  double jbig = 0, dj = 0, dn = 0, jrel = 0;
  int common = 0;
  for (const auto& [k, a] : rk) {
    const auto it = cheb.find(k);
    if (it == cheb.end()) continue;
    ++common;
    jbig = std::max({jbig, std::abs(a.jl), std::abs(a.jr)});
    dj = std::max({dj, std::abs(a.jl - it->second.jl), std::abs(a.jr - it->second.jr)});
    for (const auto& [x, y] : {std::pair{a.jl, it->second.jl}, std::pair{a.jr, it->second.jr}})
      if (x != 0.0) jrel = std::max(jrel, std::abs(x - y) / std::abs(x));
    dn = std::max(dn, std::abs(a.n - it->second.n));
  }
  double ds = 0, big = 0;
  for (int64_t k = 0; k < r.matmod.rho.size(); ++k) {
    ds = std::max(ds, std::abs(r.matmod.rho.data()[k] - c.matmod.rho.data()[k]));
    big = std::max(big, std::abs(r.matmod.rho.data()[k]));
  }
  std::printf("  %d common rows: currents differ by %.2e of the largest (%.4g pA), by %.2e of their own"
              " value at most; occupation by %.2e\n",
              common, jbig > 0 ? dj / jbig : dj, jbig, jrel, dn);
  std::printf("  all ADOs at the end differ by %.2e of the largest\n", big > 0 ? ds / big : ds);
  std::printf("  speed-up of the propagation over rk4: %.1f\n", t_cheb > 0 ? t_rk / t_cheb : 0.0);
  return 0;
}
