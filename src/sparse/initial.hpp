// Values of the sparse store at the start of a job: a fresh initial state
// (ADO 1 from the default, a two-orbital spin state, a random matrix or the
// deck; every other ADO zero) or the restart from "rho_spa.sav".
//
// Both work on the pattern that the set-up found: an element that the
// pattern lacks cannot be set.  The fresh state counts the elements it sets
// against those it was asked to set, warns when some are missing, and
// refuses a reduced density matrix whose trace is zero on the pattern.  The
// restart compares the file's length with the length the present pattern
// (or, after a pattern change, the older one) gives before it reads a value,
// and refuses values that are not finite.
#pragma once

#include "module/state.hpp"

namespace tirk {

void initialize1_spa(State& s);
// nado_tier: the ADO counts of tiers 1..ntot.
void initialize2_spa(State& s, const L1& nado_tier);

}  // namespace tirk
