// Stationary solver benchmarks: one dense stationary product and one whole
// TFQMR solve, for an Anderson impurity at ntier 4 (nrho 4) and a spinful
// two-orbital impurity at ntier 3 (nrho 16).  Each product is set against
// the bandwidth floor of the same run: a copy of as many bytes as the
// product reads from x and writes to y.
//
//   bench/run.sh <build> --benchmark_filter=Stationary
// Threads: OMP_NUM_THREADS (the products run on nthreads_omp of the state).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/stat_state.hpp"
#include "stationary/tfqmr_solver.hpp"

namespace {

using tirk::cplx;
using tirk::State;

const char* anderson_deck =
    "2\n4\n10\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    "$jobinfo psdjob = T $end\n$para1 eup = -0.6 edown = -1.2 uu = 2.0 $end\n"
    "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
const char* twoorb_deck =
    "2\n3\n6\n2\n2\n2\n4.0 4.0\n0.5 0.5 0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    "$jobinfo psdjob = T $end\n$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";

struct Model {
  std::unique_ptr<State> s;
  std::vector<cplx> x, y;
};

Model& model(int which) {
  static Model m[2];
  Model& md = m[which];
  if (!md.s) {
    md.s = tirk::testing::state_from_deck(which == 0 ? anderson_deck : twoorb_deck, 0);
    const int64_t n = static_cast<int64_t>(md.s->info1.nrho) * md.s->info1.nrho * md.s->info3.nunk;
    md.x.resize(static_cast<size_t>(n));
    md.y.resize(static_cast<size_t>(n));
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& z : md.x) z = cplx(u(rng), u(rng));
  }
  return md;
}

double peak_mb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void set_sizes(benchmark::State& st, const State& s) {
  st.counters["nrho"] = s.info1.nrho;
  st.counters["nunk"] = static_cast<double>(s.info3.nunk);
  st.counters["threads"] = s.matmod_omp.nthreads_omp;
  // Coupling entries: each reads one partner ADO.
  st.counters["entries"] = static_cast<double>(s.info3.ncoef);
}

// Bandwidth floor: read x, write y, the bytes of one product's own vectors.
void StationaryCopyFloor(benchmark::State& st) {
  Model& md = model(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    std::memcpy(md.y.data(), md.x.data(), md.x.size() * sizeof(cplx));
    benchmark::ClobberMemory();
  }
  set_sizes(st, *md.s);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 * static_cast<int64_t>(md.x.size() * sizeof(cplx)));
}

void StationaryProduct(benchmark::State& st) {
  Model& md = model(static_cast<int>(st.range(0)));
  {
    tirk::ReportCapture quiet;
    tirk::calc_ax_tfqmr_omp(*md.s, md.s->info1.nrho, md.x.data(), md.y.data());
  }
  for (auto _ : st) {
    tirk::calc_ax_tfqmr_omp(*md.s, md.s->info1.nrho, md.x.data(), md.y.data());
    benchmark::ClobberMemory();
  }
  set_sizes(st, *md.s);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 * static_cast<int64_t>(md.x.size() * sizeof(cplx)));
  st.counters["peak_MB"] = peak_mb();
}

void StationarySolve(benchmark::State& st) {
  Model& md = model(static_cast<int>(st.range(0)));
  int64_t products = 0;
  for (auto _ : st) {
    st.PauseTiming();
    md.s->matmod.rho.fill(cplx(0.0));
    for (int32_t k = 1; k <= md.s->info1.nrho; ++k) md.s->matmod.rho(k, k, 1) = 1.0 / md.s->info1.nrho;
    const int64_t c0 = md.s->statmod.ncall_ax;
    st.ResumeTiming();
    tirk::testing::stationary_solve(*md.s, 1e-8, 20000);
    products += md.s->statmod.ncall_ax - c0;
  }
  set_sizes(st, *md.s);
  st.counters["products"] = static_cast<double>(products) / static_cast<double>(st.iterations());
  st.counters["peak_MB"] = peak_mb();
}

BENCHMARK(StationaryCopyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(StationaryProduct)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(StationarySolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
