// Fourth-order Runge-Kutta step of the whole hierarchy and its three work
// stores rho0 (start copy), rhotmp (argument) and rhorhs (derivative).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// istat: -1 on entry, 0 after success; a failure ends the run.
void allocate_rk4(State& s, int32_t& istat);
void free_rk4(State& s);

// One step of length dt from time t; rho ends at t + dt.  The energies and
// currents are those of the state at t (taken after the first right-hand
// side, so dhs belongs to t); with lrun_loc the local-temperature probe
// runs on the first stage.
void intstp(State& s, int32_t istep, double t, double& e1, double& e2, double& e3, double& j11,
            double& j12, double& j21, double& j22);

}  // namespace tirk
