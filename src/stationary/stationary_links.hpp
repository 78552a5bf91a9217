// Routines of the impurity model and of the time evolution that the
// stationary products call, in one place.
#pragma once

#include "module/state.hpp"

namespace tirk {

void stationary_calchs(State& s, const Z2& rho1);
void stationary_calcdhs(State& s, double t);
void stationary_prelude_trun(State& s, const Z2& rho1);

}  // namespace tirk
