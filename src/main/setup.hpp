// The hierarchy set-up of a run, between the summary of the hierarchy sizes
// and the initial state: the estimate of every tier, the index table, group
// filter, the enumeration and screening of the ADOs, the tier tables, groups
// method and guess0, the operators, the coupling table, the job selector
// and the Hamiltonian arrays with group project.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void hierarchy_setup(State& s);

// The range of init and the kind of stationary problem.
void set_groundsteady(State& s);

}  // namespace tirk
