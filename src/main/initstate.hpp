// The initial state of all ADOs by the job selector init, the system
// Hamiltonian with its eigen-analysis, and group debug.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Fills the ADO store for init and sets itdprop and lreadi.
void initial_state(State& s);
// Builds hs from the reduced density matrix (twice with a projector) and
// analyses its eigenstates.
void system_hamiltonian(State& s);

}  // namespace tirk
