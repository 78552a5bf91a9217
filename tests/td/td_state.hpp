// A whole state built in-process from a deck, for the time-evolution tests
// and benchmarks (no test framework needed).
#pragma once

#include <string>

#include "hierarchy/coefindex.hpp"
#include "hierarchy/indextable.hpp"
#include "hierarchy/initialize.hpp"
#include "main/jobswitches.hpp"
#include "main/memory.hpp"
#include "main/omp_env.hpp"
#include "module/state.hpp"
#include "reservoir/evaluatepara.hpp"
#include "support/run_program.hpp"
#include "system/hamiltonian.hpp"
#include "system/operators.hpp"

namespace tirk::testing {

// Builds everything of a run before its job from the deck text: job
// switches, expansion, hierarchy, operators, coupling table, initial state
// and Hamiltonian.
inline void build_state(State& s, const std::string& deck) {
  ScratchDir dir;  // the coupling table's cache files stay out of the way
  s.deck = Deck::from_string(deck);
  read_jobinfo(s);
  get_omp_env(s);
  resolve_pole_scheme(s);
  check_jobinfo(s);
  read_units(s);
  read_resume(s);
  read_adiabatic(s);
  read_perturb(s);
  read_omitado(s);
  const int32_t init = evaluatepara(s);
  s.flagflow.igroundsteady = (init == 0 || init == 5) ? 0 : (init == 2 || init == 3 || init == 7) ? 1 : 2;
  L1 nado, nset;
  hierarchy_estimate(s, nado, nset);
  allocate_indextable(s);
  read_filter(s);
  build_indextable(s, nado, nset);
  allocatememory(s);
  buildoperator(s);
  checkanticomm(s);
  arrangeoperator(s);
  buildcoefindex(s);
  allocate_system(s);
  initialize1(s);
  calchs(s, s.matmod.rhosys);
}

}  // namespace tirk::testing
