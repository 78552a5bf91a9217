// The check of the pole expansion against the exact correlation function
// (check_expansion: the shown lead at 2001 times with <corr.data>, every
// lead's verdict), on the deck of problem A of the peer comparison (an
// Anderson impurity between two Lorentzian leads, three poles each), on the
// same leads with ten poles, and on two leads of a wide band.  Its cost is
// independent of the hierarchy, so it weighs most on small runs.
//
//   bench/run.sh <build> --benchmark_filter=CorrCheck
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "reservoir/corrcheck.hpp"
#include "stationary/stat_state.hpp"

namespace {

using tirk::State;

const char* deck_a =
    "2\n4\n3\n1\n2\n2\n1.0 1.0\n0.01 0.01\n0.025851991 0.025851991\n0.05 0.05 -0.05 -0.05\n1.0\n0.002\n"
    "$jobinfo psdjob = T $end\n$units funits = 1 $end\n$para1 eup = 0.0, edown = 0.0, uu = 0.03 $end\n"
    "$field fieldtype = 0 $end\n1.0E-08 1.0E-08 1.0E-08 1.0E-08\n$specfunc skipcorr = T $end\n";
// the same leads with ten poles each (ntier 2: the set-up stays small)
const char* deck_a10 =
    "2\n2\n10\n1\n2\n2\n1.0 1.0\n0.01 0.01\n0.025851991 0.025851991\n0.05 0.05 -0.05 -0.05\n1.0\n0.002\n"
    "$jobinfo psdjob = T $end\n$units funits = 1 $end\n$para1 eup = 0.0, edown = 0.0, uu = 0.03 $end\n"
    "$field fieldtype = 0 $end\n1.0E-08 1.0E-08 1.0E-08 1.0E-08\n$specfunc skipcorr = T $end\n";

// a Prony table of W/kT = 50000 at kT = 0.1: bands of W = 5000, most of
// whose weight lies beyond the window of +-400, on the check's rays
const char* deck_wide =
    "2\n2\n10\n1\n2\n2\n8.0 8.0\n0.3 0.3\n0.1 0.1\n0.2 0.2 -0.2 -0.2\n1.0\n0.002\n"
    "$jobinfo psfjob = T itype_psf = 34 $end\n$units funits = 1 $end\n$para1 eup = 0.0, edown = 0.0, uu = 0.03 $end\n"
    "$field fieldtype = 0 $end\n1.0E-08 1.0E-08 1.0E-08 1.0E-08\n$specfunc skipcorr = T $end\n";

void check(benchmark::State& st, const char* deck) {
  std::unique_ptr<State> s = tirk::testing::state_from_deck(deck, 1);
  s->matmod.skipcorr = false;
  s->deck = tirk::Deck::from_string("");  // no group pcontour
  const auto dir = std::filesystem::temp_directory_path() / ("bench_corrcheck." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (auto _ : st) {
    tirk::ReportCapture quiet;
    tirk::check_expansion(*s);
  }
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
}

void CorrCheckProblemA(benchmark::State& st) { check(st, deck_a); }
void CorrCheckProblemATenPoles(benchmark::State& st) { check(st, deck_a10); }
void CorrCheckWideBand(benchmark::State& st) { check(st, deck_wide); }
BENCHMARK(CorrCheckProblemA)->Unit(benchmark::kMillisecond);
BENCHMARK(CorrCheckProblemATenPoles)->Unit(benchmark::kMillisecond);
BENCHMARK(CorrCheckWideBand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
