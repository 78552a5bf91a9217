// What the time evolution calls of the impurity model.
#pragma once

#include "base/array.hpp"
#include "module/state.hpp"

namespace tirk {
void calchs(State& s, const Z2& rho1);
void calcdhs(State& s, double t);
void calcj(State& s, double& j11, double& j21, double& j12, double& j22);
void calcenergy(State& s, double& e1, double& e2, double& e3);
void calcocc(State& s, double& nup, double& ndn, cplx* occup, cplx* occdn);
}  // namespace tirk
