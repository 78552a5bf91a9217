// The hierarchy right-hand side (calcderiv_omp) on three hierarchies of
// growing size: time per evaluation, coupling entries per second, the bytes
// an evaluation must move at least (read every ADO once, write every
// derivative once) against the bandwidth of a copy of the same size measured
// in the same run, and the speed-up from 1 thread to all cores.
//
//   bench_rhs [--quick] [--case K]
//
// --case K runs the K-th case only (1-based), for profiling one hierarchy.
// The last two cases are one hierarchy without and with a screening that
// keeps every ADO: their times must agree.
//
// The thread counts are set by the program itself (nthreads_omp), so the
// OMP_NUM_THREADS that bench/run.sh exports does not limit it.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "td/calcderiv.hpp"
#include "heom/kernels.hpp"
#include "td/rk4.hpp"
#include "td/td_state.hpp"

namespace {

using tirk::cplx;
using tirk::State;

struct Case {
  const char* name;
  int ntier, nmats, norbs;
  const char* groups = "";  // added to the deck
};

std::string deck(const Case& c) {
  std::ostringstream d;
  d << "4\n" << c.ntier << "\n" << c.nmats << "\n" << c.norbs << "\n2\n2\n"
    << "4.0 4.0\n";
  for (int a = 0; a < 2; ++a)
    for (int o = 0; o < c.norbs; ++o) d << 0.3 + 0.1 * o << " ";
  d << "\n0.5 0.5\n0.3 0.3 -0.3 -0.3\n1.0\n0.01\n"
    << "&jobinfo psdjob = T /\n&specfunc skipcorr = T /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
  if (c.norbs == 1)
    d << "&para1 eup = -0.5 edown = -0.5 uu = 1.0 /\n";
  else
    d << "&para4 e1up = -0.5 e1down = -0.5 e2up = -0.3 e2down = -0.3 uu1 = 1.0 uu2 = 1.0 "
         "u12 = 0.5 t12 = 0.2 /\n";
  d << c.groups;
  return d.str();
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median of reps timings of f.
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

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int only = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--quick") == 0)
      quick = true;
    else if (std::strcmp(argv[a], "--case") == 0 && a + 1 < argc)
      only = std::atoi(argv[++a]);
    else {
      std::fprintf(stderr, "usage: bench_rhs [--quick] [--case K]\n");
      return 2;
    }
  }
  const int ncores = std::min(omp_get_num_procs(), 128);
  const Case cases[] = {
      {"Anderson nrho 4, ntier 4", 4, 4, 1},
      {"two-orbital nrho 16, ntier 3", 3, 2, 2},
      {"two-orbital nrho 16, ntier 4", 4, 2, 2},
      // screening decided at set-up: a lomit that omits nothing costs nothing
      {"Anderson nrho 4, ntier 5", 5, 2, 1},
      {"the same, lomit omitting none", 5, 2, 1, "&omitado lomit = T dfact_omit = 1e-300 /\n"},
  };
  std::printf("right-hand side of the hierarchy: 1 thread and %d threads (load average at start: ",
              ncores);
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) {
      buf[std::strcspn(buf, " ")] = '\0';
      std::printf("%s", buf);
    }
    std::fclose(f);
  }
  std::printf(")\n");
  std::printf("%-30s %8s %7s %10s %10s %9s %10s %10s %8s %9s %8s\n", "case", "nunk", "MB", "entries",
              "t1 [ms]", "tN [ms]", "Mentry/s", "copy GB/s", "floor", "tN/floor", "speedup");
  int k = 0;
  for (const auto& c : cases) {
    ++k;
    if (only != 0 && k != only) continue;
    if (quick && c.ntier == 4 && c.norbs == 2) continue;
    State s;
    {
      tirk::ReportCapture quiet;
      tirk::testing::build_state(s, deck(c));
      int32_t istat = 0;
      tirk::allocate_rk4(s, istat);
    }
    auto& m = s.matmod;
    std::mt19937_64 g(7);
    std::normal_distribution<double> nd;
    for (int64_t k = 0; k < m.rhotmp.size(); ++k) m.rhotmp.data()[k] = cplx(nd(g), nd(g));
    const int64_t nunk = s.info3.nunk;
    const double store = static_cast<double>(m.rhotmp.size()) * sizeof(cplx);
    // entries: the stored coupling entries plus the tier-2 sums of ADO 1
    const double entries =
        static_cast<double>(m.indexcoef.extent(1)) + static_cast<double>(m.nlast(2) - m.nfirst(2) + 1);
    const int reps = quick ? 3 : 7;
    auto eval = [&](int nt) {
      s.matmod_omp.nthreads_omp = nt;
      tirk::ReportCapture quiet;
      tirk::calcderiv_omp(s, 0.5);
    };
    // Each thread count is warmed up for a while before it is timed: cores
    // that sat idle (during the one-thread timing) wake up slowly, and a time
    // stepper keeps them busy.  The median is then taken over enough
    // evaluations to span a fixed time, so that short cases are not judged
    // on a handful of calls.
    const double warm = quick ? 0.02 : 0.1, span = quick ? 0.05 : 0.3;
    auto timed = [&](int nt) {
      const double a = now();
      int w = 0;
      while (w < 2 || now() - a < warm) {
        eval(nt);
        ++w;
      }
      const double per = (now() - a) / w;
      const int r = std::max(reps, std::min(1001, static_cast<int>(span / per)) | 1);
      return median_time(r, [&] { eval(nt); });
    };
    const double t1 = timed(1);
    const double tn = timed(ncores);
    // a copy of the same size with all cores: read one store, write another
    auto copy = [&] {
      const cplx* src = m.rhotmp.data();
      cplx* dst = m.rhorhs.data();
      const int64_t n = m.rhotmp.size();
#pragma omp parallel for schedule(static) num_threads(ncores)
      for (int64_t k = 0; k < n; ++k) dst[k] = src[k];
    };
    const double tc = median_time(std::max(reps, std::min(1001, static_cast<int>(span / (tn / 4))) | 1), copy);
    const double bw = 2.0 * store / tc;
    const double floor = 2.0 * store / bw;  // = tc: the bytes an evaluation must move
    std::printf("%-30s %8lld %7.1f %10.0f %10.3f %9.3f %10.1f %10.2f %8.3f %9.2f %8.2f\n", c.name,
                static_cast<long long>(nunk), store / 1048576.0, entries, t1 * 1e3, tn * 1e3,
                entries / tn / 1e6, bw / 1e9, floor * 1e3, tn / floor, t1 / tn);
    std::fflush(stdout);
  }
  std::printf("floor: time to move 2 x store (read argument, write derivative) at the copy bandwidth\n");
  // What the cores give together when nothing is shared but the cores
  // themselves: a complex operator kernel on a 4 KB matrix in each thread's
  // own cache, the same work per thread at 1 and at all threads.  Its ratio
  // bounds the speed-up of arithmetic-bound code on this machine (cores
  // that share execution units, or a clock that drops with load, show here).
  auto kernel_time = [&](int nt) {
    return median_time(quick ? 3 : 7, [&] {
#pragma omp parallel num_threads(nt)
      {
        alignas(64) cplx x[256], o[256];
        for (int k = 0; k < 256; ++k) {
          x[k] = cplx(1e-3 * k, 1.0);
          o[k] = cplx(0.0, 0.0);
        }
        for (int r = 0; r < 4000; ++r) tirk::heom::kern::axpy<16>(16, cplx(1e-9, 1e-9), x, o);
        if (o[7] == cplx(42.0, 42.0)) std::printf(" ");
      }
    });
  };
  kernel_time(ncores);
  const double k1 = kernel_time(1), kn = kernel_time(ncores);
  std::printf("compute ceiling: %d threads do %.2f times the in-cache arithmetic of one\n", ncores,
              ncores * k1 / kn);
  return 0;
}
