// Fields acting on the impurity itself: groups spin3d, zfs, dfield_hubbard,
// vgate, dfield1..dfield5 and bfield.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Reads, checks, converts (energies divided by hbar) and reports the field
// groups of the impurity.
void read_field_groups(State& s);

}  // namespace tirk
