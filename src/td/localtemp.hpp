// Local-temperature probe: the ratio (dS/dt)/(dE/dt) of the von Neumann
// entropy S = -Tr(rho ln rho) and the energy E = Tr(H rho) of the reduced
// density matrix, from rho(:,:,1) and its derivative rhorhs(:,:,1).
#pragma once

#include <vector>

#include "module/state.hpp"

namespace tirk {

// dense storage with a time-independent Hamiltonian only (otherwise a
// refusal line and the outputs keep their values).  Returns whether the
// probe gave its values (false also for a state with a negative
// eigenvalue, which it skips).
bool calc_compress(State& s, double& dinfcom, double& energy, double& entropy);

// The row of "local_temp.data" after t: kT = hbar/dinfcom, dinfcom/hbar,
// E and S in the deck's units.  An undefined temperature (dinfcom set to 0
// by the probe) is written as the 0 the report gives, never as a value
// that is not a finite number.
std::vector<double> local_temp_values(double dinfcom, double energy, double entropy);

}  // namespace tirk
