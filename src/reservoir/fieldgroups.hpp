// Fields acting on the impurity itself: groups spin3d, zfs, dfield_hubbard,
// vgate, dfield1..dfield5 and bfield.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Reads, checks and reports the field groups of the impurity.  Energies of
// the drives are divided by hbar, with these exceptions kept as read: the
// zero-field splitting (zfs), gpara4 of vgate, and gpara1..gpara3 unless
// gatetype = 1.  pha of dfield4 is divided like an energy.  Times stay in
// the deck's time unit.
void read_field_groups(State& s);

}  // namespace tirk
