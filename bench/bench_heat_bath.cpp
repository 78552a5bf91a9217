// The stationary solve with and without the bosonic heat bath: an Anderson
// impurity (nrho 4) at ntier 3 (one product also at ntier 4), the bath a Drude mode with two Pade
// poles (2 x 3 bosonic indices: the vector grows sevenfold).  Each solve
// starts from the same state; counters: products, vector length, peak
// memory.  Also one whole product of each, per block of the vector.
//
//   bench/run.sh <build> --benchmark_filter=HeatBath
// Threads: OMP_NUM_THREADS (the products run on nthreads_omp of the state).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assembly/heat_bath.hpp"
#include "heat_bath/product.hpp"
#include "io/report.hpp"
#include "stationary/stat_state.hpp"

namespace {

using tirk::cplx;
using tirk::State;

std::string deck(int ntier, bool bath) {
  std::string d = "2\n" + std::to_string(ntier) +
                  "\n10\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
                  "$jobinfo psdjob = T $end\n$para1 eup = -0.6 edown = -1.2 uu = 2.0 $end\n"
                  "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  if (bath) d += "&heat_bath lhb = T dinvbeta_hb = 0.4 npade_hb = 2 ndrude_hb = 1 /\n1.0\n0.2\n";
  return d;
}

// Models: range (ntier, bath).
std::unique_ptr<State>& model(int ntier, bool bath) {
  static std::unique_ptr<State> m[2][2];
  auto& s = m[ntier - 3][bath ? 1 : 0];
  if (!s) s = tirk::testing::state_from_deck(deck(ntier, bath), 0);
  return s;
}

double peak_mb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void counters(benchmark::State& st, const State& s) {
  st.counters["nunk"] = static_cast<double>(s.info3.nunk);
  st.counters["blocks"] = s.hbmod.lhb ? s.hbmod.nbath_hb + 1 : 1;
  st.counters["threads"] = s.matmod_omp.nthreads_omp;
  st.counters["peak_MB"] = peak_mb();
}

void HeatBathSolve(benchmark::State& st) {
  State& s = *model(static_cast<int>(st.range(0)), st.range(1) != 0);
  int64_t products = 0;
  for (auto _ : st) {
    st.PauseTiming();
    s.matmod.rho.fill(cplx(0.0));
    for (int32_t k = 1; k <= s.info1.nrho; ++k) s.matmod.rho(k, k, 1) = 1.0 / s.info1.nrho;
    if (s.hbmod.lhb) s.hbmod.rho_hb.fill(cplx(0.0));
    const int64_t c0 = s.statmod.ncall_ax;
    st.ResumeTiming();
    tirk::testing::stationary_solve(s, 1e-8, 20000);
    products += s.statmod.ncall_ax - c0;
  }
  counters(st, s);
  st.counters["products"] = static_cast<double>(products) / static_cast<double>(st.iterations());
}

void HeatBathProduct(benchmark::State& st) {
  State& s = *model(static_cast<int>(st.range(0)), true);
  tirk::ReportCapture quiet;
  tirk::heom::HeatBathProduct p(s);
  const int64_t n = tirk::hb_layout(s).complex_length();
  std::vector<cplx> x(static_cast<size_t>(n)), y(x.size());
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& z : x) z = cplx(u(g), u(g));
  for (auto _ : st) {
    p.apply(reinterpret_cast<const double*>(x.data()), reinterpret_cast<double*>(y.data()));
    benchmark::ClobberMemory();
  }
  counters(st, s);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 * n * static_cast<int64_t>(sizeof(cplx)));
}

BENCHMARK(HeatBathProduct)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
// (At ntier 4 the solve with the bath takes minutes: 61k ADOs in 7 blocks;
// add ->Args({4, 0})->Args({4, 1}) to run it.)
BENCHMARK(HeatBathSolve)->Args({3, 0})->Args({3, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
