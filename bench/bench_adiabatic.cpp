// The adiabatic hierarchy at ntier N against the plain hierarchy at N + 1,
// for an Anderson impurity between wide bands (the band term decays much
// faster than the slowest mode and is taken as fast), both in sparse
// storage with the stationary TFQMR solve.  The adiabatic run stops the
// hierarchy one tier lower and folds the fast tier in through its tables;
// the plain run at N + 1 is what it stands in for.
//
// For each run: the resident memory its set-up and its product's set-up
// (with the adiabatic tables) added (from /proc/self/statm before and
// after), the ADOs and stored elements, the work columns of the solve, the
// time of one stationary product and of a whole solve to 1e-8 (from the
// equal population start), and the current and occupation it gives.
//
//   bench/run.sh <build> --benchmark_filter=Adiabatic
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "io/report.hpp"
#include "stationary/sparse_problem.hpp"
#include "stationary/stat_state.hpp"

namespace {

using tirk::State;

// The runs: for N = 3 and 4, the adiabatic hierarchy at N with the tables
// in Liouville form (lcop_ad = T, the default) and in Hilbert form, and the
// plain hierarchy at N + 1.
struct Spec {
  int ntier;
  const char* adiabatic;
  const char* label;
};
const Spec kSpecs[] = {
    {3, "lad = T lad_fast = F ncor_fast = 1", "adiabatic ntier 3"},
    {3, "lad = T lad_fast = F ncor_fast = 1 lcop_ad = F", "adiabatic ntier 3, Hilbert tables"},
    {4, "lad = F", "plain ntier 4"},
    {4, "lad = T lad_fast = F ncor_fast = 1", "adiabatic ntier 4"},
    {4, "lad = T lad_fast = F ncor_fast = 1 lcop_ad = F", "adiabatic ntier 4, Hilbert tables"},
    {5, "lad = F", "plain ntier 5"},
};
constexpr int kRuns = static_cast<int>(std::size(kSpecs));

// An Anderson impurity between wide bands: the band term decays 15 times
// faster than the slowest mode (the Matsubara-like poles of two-pole
// expansion) and is the fast drawer.
std::string deck(const Spec& r) {
  std::string d = tirk::testing::ad_anderson_deck(r.ntier, r.adiabatic, "lsparse = T", 2);
  d.replace(d.find("4.0 4.0"), 7, "30.0 30.0");
  return d;
}

double resident_bytes() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, rss = 0;
  f >> pages >> rss;
  return static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct Run {
  std::unique_ptr<State> s;
  std::unique_ptr<tirk::SparseStationaryProduct> a;
  std::vector<double> x, y;
  double setup_bytes = 0;  // the state and the product (with the adiabatic tables)
};

Run& run(int k) {
  static Run r[kRuns];
  static bool warm = false;
  if (!warm) {
    // the first set-up of the process pays for its libraries and caches;
    // a throwaway one keeps that out of the figures
    auto w = tirk::testing::state_from_deck(deck(kSpecs[0]), 0);
    tirk::ReportCapture quiet;
    tirk::SparseStationaryProduct a(*w);
    warm = true;
  }
  Run& m = r[k];
  if (!m.s) {
    const double r0 = resident_bytes();
    m.s = tirk::testing::state_from_deck(deck(kSpecs[k]), 0);
    {
      tirk::ReportCapture quiet;
      m.a = std::make_unique<tirk::SparseStationaryProduct>(*m.s);
    }
    m.setup_bytes = resident_bytes() - r0;
    m.x.resize(static_cast<size_t>(m.a->size()));
    m.y.resize(m.x.size());
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& v : m.x) v = u(rng);
  }
  return m;
}

void memory_report() {
  const double mb = 1024.0 * 1024.0;
  std::printf("Adiabatic ntier N against plain ntier N + 1, Anderson impurity (nrho 4), sparse storage\n");
  std::printf("%-36s %10s %12s %12s %14s\n", "run", "nunk", "stored", "setup_MB", "solve_cols_MB");
  for (int k = 0; k < kRuns; ++k) {
    Run& m = run(k);
    // the TFQMR solve adds nine work columns of the vector's length
    const double cols = 9.0 * 8.0 * static_cast<double>(m.a->size());
    std::printf("%-36s %10lld %12lld %12.1f %14.1f\n", kSpecs[k].label, static_cast<long long>(m.s->info3.nunk),
                static_cast<long long>(m.s->sparsemod.lunk_spa), m.setup_bytes / mb, cols / mb);
  }
  std::fflush(stdout);
}

void AdiabaticVsPlainProduct(benchmark::State& st) {
  const int k = static_cast<int>(st.range(0));
  Run& m = run(k);
  {
    tirk::ReportCapture quiet;
    m.a->apply(m.x.data(), m.y.data());
    for (auto _ : st) {
      m.a->apply(m.x.data(), m.y.data());
      benchmark::ClobberMemory();
    }
  }
  st.SetLabel(kSpecs[k].label);
  st.counters["nunk"] = static_cast<double>(m.s->info3.nunk);
  st.counters["setup_MB"] = m.setup_bytes / (1024.0 * 1024.0);
  st.counters["threads"] = m.s->matmod_omp.nthreads_omp;
}

// The iterations of a solve, from its report.
double iterations(const std::string& out) {
  const std::string key = "TFQMR converged after";
  const size_t at = out.rfind(key);
  return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + key.size());
}

void AdiabaticVsPlainSolve(benchmark::State& st) {
  const int k = static_cast<int>(st.range(0));
  Run& m = run(k);
  double its = 0;
  for (auto _ : st) its = iterations(tirk::testing::stationary_solve(*m.s, 1e-8, 20000));
  const tirk::testing::Observed o = tirk::testing::observe(*m.s);
  st.SetLabel(kSpecs[k].label);
  st.counters["iterations"] = its;
  st.counters["current"] = o.j11;
  st.counters["n_up"] = o.nup;
  st.counters["threads"] = m.s->matmod_omp.nthreads_omp;
}

BENCHMARK(AdiabaticVsPlainProduct)->DenseRange(0, kRuns - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(AdiabaticVsPlainSolve)->DenseRange(0, kRuns - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  memory_report();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
