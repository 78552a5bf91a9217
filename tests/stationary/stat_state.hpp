// A whole state built from a deck the way a run builds it before its job
// blocks, and the stationary solve on it, for the tests and benchmarks of
// the stationary solvers.
#pragma once

#include <omp.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "io/deck.hpp"
#include "io/report.hpp"
#include "main/tirk.hpp"
#include "base/stop.hpp"
#include "support/run_program.hpp"
#include "module/state.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "system/observables.hpp"

namespace tirk::testing {

// max_threads > 0 caps the thread count of the products (the tests use 2:
// the result is the same for any count, and the machine is shared).
inline std::unique_ptr<State> state_from_deck(const std::string& deck, int32_t max_threads = 2) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  ReportCapture quiet;
  ScratchDir dir;  // the set-up leaves its cache files here
  try {
    prepare_job(*s);
  } catch (const StopRun&) {
    std::cerr << "set-up stopped:\n" << quiet.str();
    throw;
  }
  if (max_threads > 0) {
    s->matmod_omp.nthreads_omp = std::min(s->matmod_omp.nthreads_omp, max_threads);
    omp_set_num_threads(s->matmod_omp.nthreads_omp);
  }
  return s;
}

// allocate_tfqmr + solve_tfqmr + free_tfqmr with the given criterion;
// returns the report of the solve.
inline std::string stationary_solve(State& s, double crit = 1e-12, int32_t maxit0 = 40000) {
  s.converge.maxit0 = maxit0;
  s.converge.crit = crit;
  ReportCapture cap;
  int32_t ierr = 0;
  TfqmrWork work = allocate_tfqmr(s, ierr);
  solve_tfqmr(s, work);
  free_tfqmr(s, work);
  return cap.str();
}

struct Observed {
  double j11 = 0, j21 = 0, j12 = 0, j22 = 0, nup = 0, ndn = 0;
};

inline Observed observe(State& s) {
  Observed o;
  calcj(s, o.j11, o.j21, o.j12, o.j22);
  std::vector<cplx> up(static_cast<size_t>(s.info1.norbs)), dn(static_cast<size_t>(s.info1.norbs));
  calcocc(s, o.nup, o.ndn, up.data(), dn.data());
  return o;
}

}  // namespace tirk::testing
