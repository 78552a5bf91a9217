// The main program of tirk: one job per run, read from the deck on standard
// input.
#pragma once

#include <string>

#include "module/state.hpp"

namespace tirk {

// Everything of a run before its job blocks, on a state whose deck is set:
// banner, switches, deck head and expansion, hierarchy set-up, operators,
// coupling table, initial state, Hamiltonian and its analysis, group debug.
void prepare_job(State& s);
// The whole run: prepare_job, the stationary block, the time evolution, the
// saved files and the end report.
void run_tirk(State& s);
// Runs the deck `deck_text` (standard input as read by the program).
void run_tirk(const std::string& deck_text);

}  // namespace tirk
