// ADO 1 of a fresh start as the model names it, before a random draw
// (grandom) or group readini replaces it: the fully occupied state, or for
// two spinful orbitals the spin state of iguess.  The initial-state routines
// start from it, and a mean field frozen by lfixhs is always taken from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "module/state.hpp"

namespace tirk {

// Fills a (nrho x nrho, column-major) and returns the report lines that name
// the state (none for the fully occupied one); nothing for an unknown iguess
// (a then holds the fully occupied state).
std::optional<std::vector<std::string>> model_start(const State& s, cplx* a);

}  // namespace tirk
