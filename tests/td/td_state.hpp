// A whole state built from a deck, for the time-evolution tests and
// benchmarks (no test framework needed).
#pragma once

#include <string>

#include "main/tirk.hpp"
#include "module/state.hpp"
#include "support/run_program.hpp"

namespace tirk::testing {

// Everything of a run before its job (switches, expansion, hierarchy,
// operators, coupling table, initial state, Hamiltonian), in a scratch
// folder so that the coupling table's cache files stay out of the way.
inline void build_state(State& s, const std::string& deck) {
  ScratchDir dir;
  s.deck = Deck::from_string(deck);
  prepare_job(s);
}

}  // namespace tirk::testing
