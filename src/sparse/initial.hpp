// Values of the sparse store at the start of a job: a fresh initial state
// (ADO 1 from the default, a two-orbital spin state, a random matrix or the
// deck; every other ADO zero) or the restart from "rho_spa.sav".
//
// Both work on the pattern that the set-up found: an element that the
// pattern lacks cannot be set.  The fresh state counts the elements it sets
// against those it was asked to set and warns when some are missing; a
// reduced density matrix whose trace is zero on the pattern is refused once
// the start is final (the Hamiltonian's analysis may still replace it by a
// Boltzmann state or an eigenstate).  The restart compares the file's length with the length the present pattern
// (or, after a pattern change, the older one) gives before it reads a value,
// and refuses values that are not finite.
#pragma once

#include "module/state.hpp"

namespace tirk {

void initialize1_spa(State& s);
// Ends the run when ADO 1 of the start has trace zero on the pattern.
void require_start_trace_spa(const State& s);
// nado_tier: the ADO counts of tiers 1..ntot.
void initialize2_spa(State& s, const L1& nado_tier);

}  // namespace tirk
