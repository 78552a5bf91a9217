// Pade poles at a reference temperature T0 = rfff*T plus a fixed Fano-
// function fit of the difference (fit table chosen by itype_fff).
#pragma once

#include "module/state.hpp"

namespace tirk {

// Fills nfff, rfff, mpfff, bfff, afff, numfff, npwfff, nfff1d, mfff1d,
// temfff, gfff, cfff, dfff, thefff and checks them.
void prelude_psdfff(State& s);

}  // namespace tirk
