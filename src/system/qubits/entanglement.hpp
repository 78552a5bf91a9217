// Entanglement of the two orbital spins of a two-orbital spinful impurity:
// an estimate from the spin correlation and the weight of the singly
// occupied sector, and the Wootters concurrence of the singly occupied
// 4 x 4 block (basis states 6, 7, 10, 11).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void calcc12(State& s, double& v, const Z2& rho);
void calcc12p(State& s, double& v, const Z2& rho);
// Wootters concurrence of the n x n density matrix rho4 (n = 4).
void calcconcurr(int32_t n, const cplx* rho4, double& conc);

}  // namespace tirk
