// Thread scaling of the stationary solve and of the RK4 step on large
// hierarchies: an Anderson impurity between two leads (W = 1, Gamma = 0.01,
// kT = 0.0259, bias +-0.05, U = 0.03 meV, two PSD poles) at ntier 6 (and 7
// with --large).  For each hierarchy, on 1 thread and on all cores:
//   - one stationary product, against the bandwidth floor of the same run
//     (a copy of the bytes the product must move: read x, write y);
//   - one whole TFQMR solve to crit 1e-10 (products, restarts, and whether
//     the state has the same bits on both thread counts);
//   - one RK4 step of the same hierarchy;
//   - the TFQMR kernel's own vector work per iteration (with a diagonal
//     product that costs one pass), on vectors of the same length.
//
//   bench_solve [--large]
//
// The thread counts are set by the program itself, so the OMP_NUM_THREADS
// that bench/run.sh exports does not limit it.  Run it with
// OMP_WAIT_POLICY=passive, as tirk runs itself.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/stat_state.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "td/rk4.hpp"
#include "utility/tfqmr.hpp"

namespace {

using tirk::cplx;
using tirk::State;

std::string deck(int init, int ntier) {
  std::ostringstream d;
  d << init << "\n" << ntier << "\n2\n1\n2\n2\n1.0 1.0\n0.01 0.01\n0.0259 0.0259\n"
    << "0.05 0.05 -0.05 -0.05\n1.0\n0.01\n"
    << "$jobinfo psdjob = T $end\n$para1 eup = -0.015 edown = -0.015 uu = 0.03 $end\n"
    << "$field fieldtype = 0 $end\n0.0 0.0 0.0 0.0\n";
  return d.str();
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double median_time(int reps, F f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const double a = now();
    f();
    t.push_back(now() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void set_threads(State& s, int nt) {
  s.matmod_omp.nthreads_omp = nt;
  omp_set_num_threads(nt);
}

void start_state(State& s) {
  s.matmod.rho.fill(cplx(0.0));
  for (int32_t k = 1; k <= s.info1.nrho; ++k) s.matmod.rho(k, k, 1) = 1.0 / s.info1.nrho;
}

struct SolveRun {
  double time = 0;
  tirk::SolveResult res;
  std::vector<cplx> state;
};

SolveRun solve(State& s, int nt) {
  set_threads(s, nt);
  start_state(s);
  SolveRun r;
  tirk::ReportCapture quiet;
  try {
    int32_t istat = 0;
    tirk::TfqmrWork work = tirk::allocate_tfqmr(s, istat);
    s.converge.maxit0 = 40000;
    s.converge.crit = 1e-10;
    const double a = now();
    r.res = tirk::solve_tfqmr(s, work);
    r.time = now() - a;
    tirk::free_tfqmr(s, work);
  } catch (const tirk::StopRun&) {
    std::fprintf(stderr, "%s", quiet.str().c_str());
    throw;
  }
  r.state.assign(s.matmod.rho.data(), s.matmod.rho.data() + s.matmod.rho.size());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--large") == 0) {
      large = true;
    } else if (std::strncmp(argv[a], "--benchmark", 11) != 0) {  // those are for the others
      std::fprintf(stderr, "usage: bench_solve [--large]\n");
      return 2;
    }
  }
  const int ncores = std::min(omp_get_num_procs(), 128);
  std::printf("stationary solve and RK4 step, 1 thread and %d threads (load average at start: ", ncores);
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) {
      buf[std::strcspn(buf, " ")] = '\0';
      std::printf("%s", buf);
    }
    std::fclose(f);
  }
  std::printf(")\n");
  std::vector<int> tiers = {6};
  if (large) tiers.push_back(7);
  for (int ntier : tiers) {
    auto s = tirk::testing::state_from_deck(deck(2, ntier), 0);
    const int64_t n = 2 * static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * s->info3.nunk;
    std::printf("\nAnderson, two leads, two poles, ntier %d: %lld real unknowns (%.0f MB a vector)\n", ntier,
                static_cast<long long>(n), n * 8.0 / 1048576.0);

    // One product, and the floor: read x, write y at the copy bandwidth.
    std::vector<cplx> x(static_cast<size_t>(n / 2)), y(x.size());
    for (size_t k = 0; k < x.size(); ++k) x[k] = cplx(1e-3 * static_cast<double>(k % 97), 1.0);
    auto product = [&](int nt) {
      set_threads(*s, nt);
      tirk::ReportCapture quiet;
      tirk::calc_ax_tfqmr_omp(*s, s->info1.nrho, x.data(), y.data());
    };
    product(1);
    const double p1 = median_time(5, [&] { product(1); });
    product(ncores);
    const double pn = median_time(9, [&] { product(ncores); });
    auto copy = [&] {
      const cplx* src = x.data();
      cplx* dst = y.data();
      const int64_t m = static_cast<int64_t>(x.size());
#pragma omp parallel for schedule(static) num_threads(ncores)
      for (int64_t k = 0; k < m; ++k) dst[k] = src[k];
    };
    copy();
    const double floor = median_time(9, copy);
    std::printf("  product   1 thread %9.2f ms   %d threads %8.2f ms   speed-up %5.2f   floor %7.2f ms"
                "   product/floor %5.2f\n",
                p1 * 1e3, ncores, pn * 1e3, p1 / pn, floor * 1e3, pn / floor);
    std::fflush(stdout);

    // The kernel alone: its vector work per iteration, the product a cheap
    // diagonal scaling.
    auto kernel = [&](int nt) {
      set_threads(*s, nt);
      std::vector<double> w(static_cast<size_t>(9 * n), 0.0);
      for (int64_t i = 0; i < n; ++i) w[static_cast<size_t>(n + i)] = 1.0 + 1e-3 * static_cast<double>(i % 101);
      tirk::TfqmrState st;
      int32_t info[4] = {0, 0, 0, 0};
      int32_t maxiter = 40;
      double tol = 1e-300;
      const double a = now();
      for (;;) {
        tirk::dutfx(st, n, n, maxiter, w.data(), tol, info);
        if (info[1] != 1) break;
        const double* x = w.data() + (info[2] - 1) * n;
        double* y = w.data() + (info[3] - 1) * n;
#pragma omp parallel for schedule(static) num_threads(nt)
        for (int64_t i = 0; i < n; ++i) y[i] = (2.0 + 0.25 * static_cast<double>(i % 13)) * x[i];
      }
      return (now() - a) / std::max(maxiter, 1);
    };
    kernel(ncores);
    const double k1 = kernel(1), kn = kernel(ncores);
    std::printf("  kernel    1 thread %9.2f ms   %d threads %8.2f ms   speed-up %5.2f   (per iteration,"
                " without its two products)\n",
                k1 * 1e3, ncores, kn * 1e3, k1 / kn);
    std::fflush(stdout);

    // Whole solves.
    const SolveRun s1 = solve(*s, 1);
    const SolveRun sn = solve(*s, ncores);
    const bool same = s1.state.size() == sn.state.size() &&
                      std::memcmp(s1.state.data(), sn.state.data(), s1.state.size() * sizeof(cplx)) == 0;
    std::printf("  solve     1 thread %9.2f s    %d threads %8.2f s    speed-up %5.2f   products %d"
                " (restarts %d), residual %.2e, %s, same bits on both: %s\n",
                s1.time, ncores, sn.time, s1.time / sn.time, sn.res.iterations, sn.res.restarts,
                sn.res.error, sn.res.converged() ? "converged" : "NOT converged", same ? "yes" : "NO");
    std::fflush(stdout);

    // RK4 steps of the same hierarchy.
    {
      tirk::ReportCapture quiet;
      int32_t istat = 0;
      tirk::allocate_rk4(*s, istat);
      set_threads(*s, ncores);
    }
    auto step = [&](int nt) {
      set_threads(*s, nt);
      tirk::ReportCapture quiet;
      double e1, e2, e3, j11, j12, j21, j22;
      tirk::intstp(*s, 1, 0.0, e1, e2, e3, j11, j12, j21, j22);
    };
    step(1);
    const double r1 = median_time(3, [&] { step(1); });
    step(ncores);
    const double rn = median_time(5, [&] { step(ncores); });
    std::printf("  RK4 step  1 thread %9.2f ms   %d threads %8.2f ms   speed-up %5.2f\n", r1 * 1e3, ncores,
                rn * 1e3, r1 / rn);
    std::fflush(stdout);
    tirk::free_rk4(*s);
  }
  std::printf("\nfloor: a copy of x into y (the bytes one product must move) on all cores\n");
  return 0;
}
