// Time-dependent increment dhs of the system Hamiltonian: H(t) = hs + dhs(t).
#pragma once

#include "module/state.hpp"

namespace tirk {

// Fills dhs at time t (deck time unit).  The increment depends on t alone:
// a call at any time (1e20 for a steady state included) changes nothing that
// a later call reads.  Works in cmtmp1..cmtmp8.
void calcdhs(State& s, double t);

}  // namespace tirk
