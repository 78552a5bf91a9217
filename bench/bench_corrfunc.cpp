// Correlation-function benchmark: one frequency point of the spectral
// function (two TFQMR solves of the pair hierarchy, ljw_dos) for an
// Anderson impurity at ntier 4 (nrho 4), on its stationary state, a run of
// the time mode (both pairs, 50 RK4 steps) from the same state, and one
// product of the pair alone.
//
//   bench/run.sh <build> --benchmark_filter=Corrfunc
// Threads: OMP_NUM_THREADS (the products run on nthreads_omp of the state).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "io/report.hpp"
#include "stationary/stat_state.hpp"

namespace {

using tirk::cplx;
using tirk::State;

const char* anderson_deck =
    "2\n4\n10\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    "$jobinfo psdjob = T $end\n$para1 eup = -0.6 edown = -1.2 uu = 2.0 $end\n"
    "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";

State& stationary() {
  static std::unique_ptr<State> s;
  if (!s) {
    s = tirk::testing::state_from_deck(anderson_deck, 0);
    tirk::testing::stationary_solve(*s, 1e-10);
  }
  return *s;
}

void CorrfuncFrequencyPoint(benchmark::State& st) {
  State& s = stationary();
  for (auto _ : st) {
    s.dos.iorbs_dos = 1;
    s.dos.ispin_dos = 1;
    s.dos.ljw_dos = true;
    s.dos.lfreq_dos = true;
    s.dos.freq_dos = 0.3;
    s.dos.maxit_dos = 10000;
    s.dos.crit_dos = 1e-8;
    tirk::ReportCapture quiet;
    tirk::corrfunc(s);
  }
  st.counters["nunk"] = static_cast<double>(s.info3.nunk);
}

// The time mode uses the ADO store as RK4 work storage: the stationary
// state is put back before each run, outside the timing.
void CorrfuncTimeMode(benchmark::State& st) {
  State& s = stationary();
  const auto& rho = s.matmod.rho;
  const std::vector<cplx> saved(rho.data(), rho.data() + rho.size());
  const auto deck = s.deck;
  tirk::testing::ScratchDir dir;  // dos.data
  s.deck = tirk::Deck::from_string(std::string(anderson_deck) + "$resumedos lresume_cf = F $end\n");
  const int nsteps = 50;
  for (auto _ : st) {
    st.PauseTiming();
    std::copy(saved.begin(), saved.end(), s.matmod.rho.data());
    s.dos.iorbs_dos = 1;
    s.dos.ispin_dos = 1;
    s.dos.ljw_dos = true;
    s.dos.lfreq_dos = false;
    s.dos.dt_dos = 0.02;
    s.dos.tmax_dos = (nsteps - 0.5) * s.dos.dt_dos;
    st.ResumeTiming();
    tirk::ReportCapture quiet;
    tirk::corrfunc(s);
  }
  std::copy(saved.begin(), saved.end(), s.matmod.rho.data());
  s.deck = deck;
  st.counters["steps"] = nsteps;
  // wall time of one RK4 step of both pairs (seconds, SI-prefixed)
  st.counters["per_step"] =
      benchmark::Counter(nsteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void CorrfuncProduct(benchmark::State& st) {
  State& s = stationary();
  tirk::corrfunc_hamiltonian(s, "bench");
  tirk::heom::Generator g;
  tirk::corrfunc_generator(s, g);
  tirk::CorrProduct p(s, g, -0.5, 0.5);
  std::vector<double> x(static_cast<size_t>(p.size())), y(x.size());
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : x) v = u(rng);
  for (auto _ : st) {
    p.apply(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
}

}  // namespace

BENCHMARK(CorrfuncProduct)->Unit(benchmark::kMicrosecond);
BENCHMARK(CorrfuncFrequencyPoint)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CorrfuncTimeMode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
