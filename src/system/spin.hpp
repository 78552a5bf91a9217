// Spin operators S_k(j) of every orbital of a spinful impurity (built from
// the verified annihilation operators), the 3-D magnetic field block of the
// deck, the zero-field-splitting constants, and the spin observables of a
// density matrix.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void buildspin3d(State& s);
// s3(k) = Re Tr(S_k(iorbs) rho), projected with cproj when it is built.
void calcspinmoment(State& s, int32_t iorbs, double* s3, const Z2& rho);
// s2(k) = Re Tr(T_k T_k rho), T_k the total spin component.
void calctotalspin2(State& s, double* s2, const Z2& rho);
// v = Re Tr(sum_k S_k(i) S_k(j) rho).
void calcspinproduct(State& s, int32_t i, int32_t j, double& v, const Z2& rho);

}  // namespace tirk
