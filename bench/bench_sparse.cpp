// Dense against sparse storage of the ADOs for a spinful two-orbital
// impurity (nrho 16) at ntier 3 and 4: the memory of each storage and the
// time of one stationary product, and the largest hierarchy whose
// stationary TFQMR solve fits in 16 GB in each storage.
//
// Memory.  For every state the resident memory its set-up added (read from
// /proc/self/statm before and after) is measured; the solve adds its nine
// work columns of n reals (n = 2 nrho^2 nunk dense, 2 lunk_spa + 2
// sparse).  The bytes per ADO of the deepest tier come from the difference
// of the ntier 4 and ntier 3 set-ups (both pay the same fixed cost), and in
// sparse storage the stored elements per ADO of that tier from the
// pattern.  Deeper tiers are taken to cost the same per ADO (the stored
// elements per ADO fall with the tier, so the sparse figure is on the safe
// side); their ADO counts are the set-up's own count of every tier before
// screening, an upper bound (printed beside the built hierarchies).
//
//   bench/run.sh <build> --benchmark_filter=Sparse
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/omp_env.hpp"
#include "base/stop.hpp"
#include "hierarchy/indextable.hpp"
#include "io/deck.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "reservoir/evaluatepara.hpp"
#include "stationary/sparse_problem.hpp"
#include "stationary/stat_state.hpp"
#include "stationary/stationary_problem.hpp"

namespace {

using tirk::State;

std::string twoorb_deck(int ntier, bool sparse) {
  return "2\n" + std::to_string(ntier) +
         "\n6\n2\n2\n2\n4.0 4.0\n0.5 0.5 0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
         "$jobinfo psdjob = T" +
         std::string(sparse ? " lsparse = T" : "") +
         " $end\n$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
}

double resident_bytes() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, rss = 0;
  f >> pages >> rss;
  return static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct Built {
  std::unique_ptr<State> s;
  std::unique_ptr<tirk::RealOperator> a;
  std::vector<double> x, y;
  double setup_bytes = 0;  // resident memory the set-up added
};

// Index: 2 (ntier - 3) + sparse.
Built& built(int k) {
  static Built b[4];
  Built& m = b[k];
  if (!m.s) {
    const double r0 = resident_bytes();
    m.s = tirk::testing::state_from_deck(twoorb_deck(3 + k / 2, k % 2 == 1), 0);
    m.setup_bytes = resident_bytes() - r0;
    tirk::ReportCapture quiet;
    if (k % 2 == 1)
      m.a = std::make_unique<tirk::SparseStationaryProduct>(*m.s);
    else
      m.a = std::make_unique<tirk::DenseStationaryProduct>(*m.s);
    m.x.resize(static_cast<size_t>(m.a->size()));
    m.y.resize(m.x.size());
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& v : m.x) v = u(rng);
  }
  return m;
}

// Stored elements of the ADOs of the last tier.
double last_tier_elements(const State& s) {
  const auto& sp = s.sparsemod;
  const int32_t t = s.adiabatic1.ntot;
  double e = 0;
  for (int64_t j = s.matmod.nfirst(t); j <= s.matmod.nlast(t); ++j) e += sp.nnz_spa(j);
  return e;
}

// ADOs of the hierarchy of the two-orbital deck at ntier tiers, from the
// set-up's own count of every tier (the deck read and the reservoir
// expanded, nothing enumerated); 0 when the set-up refuses the size.
double ados(int ntier) {
  auto s = std::make_unique<State>();
  s->deck = tirk::Deck::from_string(twoorb_deck(ntier, false));
  tirk::ReportCapture quiet;
  try {
    tirk::read_jobinfo(*s);
    tirk::get_omp_env(*s);
    tirk::resolve_pole_scheme(*s);
    tirk::check_jobinfo(*s);
    tirk::read_units(*s);
    tirk::read_resume(*s);
    tirk::read_adiabatic(*s);
    tirk::read_perturb(*s);
    tirk::read_omitado(*s);
    s->mainvars.init = tirk::evaluatepara(*s);
    tirk::L1 nado, nset;
    tirk::hierarchy_estimate(*s, nado, nset);
    double n = 0;
    for (int t = 1; t <= s->adiabatic1.ntot; ++t) n += static_cast<double>(nado(t));
    return n;
  } catch (const tirk::StopRun&) {
    return 0;
  }
}

void memory_report() {
  const double gb16 = 16.0 * 1024 * 1024 * 1024, mb = 1024.0 * 1024.0;
  std::printf("Dense vs sparse storage, two-orbital spinful impurity (nrho 16)\n");
  std::printf("%-7s %-6s %10s %12s %12s %12s %14s %14s\n", "storage", "ntier", "nunk", "stored", "store_MB",
              "setup_MB", "work_cols_MB", "solve_MB");
  for (int k = 0; k < 4; ++k) {
    Built& m = built(k);
    const State& s = *m.s;
    const double nrho2 = static_cast<double>(s.info1.nrho) * s.info1.nrho;
    const double stored = k % 2 ? static_cast<double>(s.sparsemod.lunk_spa) : nrho2 * static_cast<double>(s.info3.nunk);
    const double store = k % 2 ? 16.0 * stored + 8.0 * stored + 12.0 * static_cast<double>(s.info3.nunk) : 16.0 * stored;
    const double work = 9.0 * 8.0 * static_cast<double>(m.a->size());
    std::printf("%-7s %-6d %10lld %12.0f %12.1f %12.1f %14.1f %14.1f\n", k % 2 ? "sparse" : "dense", 3 + k / 2,
                static_cast<long long>(s.info3.nunk), stored, store / mb, m.setup_bytes / mb, work / mb,
                (m.setup_bytes + work) / mb);
  }
  {
    const State& s = *built(3).s;
    std::printf("sparse, ntier 4: stored elements per ADO by tier:");
    for (int32_t t = 1; t <= s.adiabatic1.ntot; ++t) {
      double e = 0;
      for (int64_t j = s.matmod.nfirst(t); j <= s.matmod.nlast(t); ++j) e += s.sparsemod.nnz_spa(j);
      std::printf(" %.2f", e / static_cast<double>(s.matmod.nlast(t) - s.matmod.nfirst(t) + 1));
    }
    std::printf(" (of %d)\n", s.info1.nrho * s.info1.nrho);
  }
  for (int sparse = 0; sparse < 2; ++sparse) {
    Built &m3 = built(sparse), &m4 = built(2 + sparse);
    const State& s4 = *m4.s;
    const double n3 = static_cast<double>(m3.s->info3.nunk), n4 = static_cast<double>(s4.info3.nunk);
    const double per_ado_setup = (m4.setup_bytes - m3.setup_bytes) / (n4 - n3);
    const double nrho2 = static_cast<double>(s4.info1.nrho) * s4.info1.nrho;
    const int32_t t4 = s4.adiabatic1.ntot;
    const double tier_ados = static_cast<double>(s4.matmod.nlast(t4) - s4.matmod.nfirst(t4) + 1);
    const double per_ado_values = sparse ? last_tier_elements(s4) / tier_ados : nrho2;
    const double per_ado = per_ado_setup + 9.0 * 8.0 * 2.0 * per_ado_values;
    const double base = m4.setup_bytes + 9.0 * 8.0 * static_cast<double>(m4.a->size());
    std::printf("%s: ADOs %.0f (ntier 3) and %.0f (ntier 4) built, %.0f and %.0f counted before screening\n",
                sparse ? "sparse" : "dense", n3, n4, ados(3), ados(4));
    std::printf("%s: per ADO of the last tier: set-up %.0f B, stored elements %.1f, solve %.0f B\n",
                sparse ? "sparse" : "dense", per_ado_setup, per_ado_values, per_ado);
    int best = 4;
    double best_nunk = n4, best_bytes = base, next_nunk = 0, next_bytes = 0;
    for (int nt = 5; nt <= 12; ++nt) {
      const double count = ados(nt);
      const double need = base + per_ado * (count - n4);
      if (count <= 0 || need > gb16) {
        next_nunk = count;
        next_bytes = need;
        break;
      }
      best = nt;
      best_nunk = count;
      best_bytes = need;
    }
    const double max_ados = n4 + (gb16 - base) / per_ado;
    std::printf("%s: 16 GB hold a solve of %.3g ADOs: largest ntier %d (%.0f ADOs, %.1f GB); ntier %d: %.3g ADOs, %.1f GB\n",
                sparse ? "sparse" : "dense", max_ados, best, best_nunk, best_bytes / (1024.0 * mb), best + 1,
                next_nunk, next_bytes / (1024.0 * mb));
  }
  std::fflush(stdout);
}

void SparseVsDenseProduct(benchmark::State& st) {
  Built& m = built(static_cast<int>(st.range(0)));
  {
    tirk::ReportCapture quiet;
    m.a->apply(m.x.data(), m.y.data());
    for (auto _ : st) {
      m.a->apply(m.x.data(), m.y.data());
      benchmark::ClobberMemory();
    }
  }
  const State& s = *m.s;
  st.SetLabel(std::string(st.range(0) % 2 ? "sparse" : "dense") + " ntier " + std::to_string(3 + st.range(0) / 2));
  st.counters["nunk"] = static_cast<double>(s.info3.nunk);
  st.counters["n"] = static_cast<double>(m.a->size());
  st.counters["threads"] = s.matmod_omp.nthreads_omp;
}

BENCHMARK(SparseVsDenseProduct)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  memory_report();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
