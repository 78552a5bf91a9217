// Time-dependent energy shifts of the leads (bias per lead and spin).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// The deck reader's step for the shifts: divides the static shifts
// engyshift by hbar (the one place this happens), reads group `field`, its
// rows and, for fieldtype 2, checks the pulse blocks; fills amps, tchar,
// omegas, amps_dc, eleadinfty.
void read_energy_shifts(State& s);

// Energy shift of lead ialf, spin ispin at time t (deck time units), in
// internal units (energy/hbar).  Reads only the fields set above (and the
// deck's pulse blocks for fieldtype 2); safe to call from any thread.
double getengyshift(const State& s, double t, int32_t ialf, int32_t ispin);
// Switch-on 1 - exp(-t/tau) of a field with decay time tau; a tau of at most
// 1e-12 in magnitude is the instantaneous switch, a step that is 0 up to
// t = 0 and 1 after (never 0/0 at t = 0).
double switch_on(double t, double tau);

}  // namespace tirk
