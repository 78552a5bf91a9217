// The time evolution of all ADOs: its set-up (every check first, then the
// time-series files), the start state (restart tape or the excitations at
// the start time), the RK4 loop with its observables, tapes and stop file,
// or the Chebyshev propagator, and what follows the propagation.
#pragma once

#include "module/state.hpp"

namespace tirk {

void time_evolution(State& s);

// N_up - N_down of the impurity as <Sz> and <Sz^2> of rhosys (nspin > 1).
void spin_z_moments(State& s, double& szav, double& sz2av);

}  // namespace tirk
