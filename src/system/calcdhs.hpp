// Time-dependent increment dhs of the system Hamiltonian: H(t) = hs + dhs(t).
#pragma once

#include "module/state.hpp"

namespace tirk {

// Fills dhs at time t (deck time unit).  The increment depends on t alone:
// a call at any time (1e20 for a steady state included) changes nothing that
// a later call reads.  Works in tmpmatmod.drive.
void calcdhs(State& s, double t);

// The support of the increment over all times, free of cancellation: out
// (nrho x nrho, reallocated) is the sum over every driving term that is
// nonzero at some time of the moduli of its elements, each scaled by a bound
// of the term's time profile (a window, a pulse or an oscillation counts
// whatever its timing).  Every element that dhs(t) can hold at any t is
// nonzero in out.  Zero with fixdot.  Works in tmpmatmod.drive.
void dhs_envelope(State& s, Z2& out);

}  // namespace tirk
