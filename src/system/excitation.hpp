// Sudden excitations at the start time of a time evolution: a delta kick of
// the impurity (every ADO transformed by the commutator series of the kick)
// and a delta voltage pulse or bias step on the leads (every ADO with
// drawers scaled by a factor built from the pulse its drawers see).
#pragma once

#include "module/state.hpp"

namespace tirk {

// The kick's group of the model (inifield1, 2 or 3) read and its strengths
// bounded, without a line: the job's early checks.
void check_kick_group(const State& s);
void modinisystem(State& s);
void modinileads(State& s);
void modinileads_deltav(State& s);
void modinileads_spa(State& s);
void modinileads_deltav_spa(State& s);

}  // namespace tirk
