// The main program of tirk: one job per run, read from the deck on standard
// input.
#pragma once

#include "module/state.hpp"

namespace tirk {

// The whole run on a state whose deck is already read.
void run_tirk(State& s);
// Reads the deck from standard input and runs.
void run_tirk();

}  // namespace tirk
