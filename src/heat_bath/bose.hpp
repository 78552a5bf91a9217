// The Bose function b(x) = 1/(1 - e^(-x)) and its [N-1/N] Pade spectrum
// decomposition
//
//   b(x) ~ 1/x + 1/2 + sum_j 2 eta_j x / (x^2 + xi_j^2),
//
// whose poles -i xi_j (lower half-plane, xi_j increasing) turn the bath
// correlation function into a finite sum of exponentials.  The first poles
// lie close to the Matsubara frequencies 2 pi k with residues close to 1;
// the last one gathers the rest of the Matsubara series.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// The N poles and residues: peigv(j) = xi_j^2, peta(j) = eta_j,
// ppole(j) = -i xi_j (imaginary parts of the first two zero).  The three
// arrays must hold n elements.
void zpout_psd_bose(int32_t n, Z1& peigv, Z1& peta, Z1& ppole);

// The Pade form of b at complex z from n residues and poles (eta, pole as
// zpout_psd_bose leaves them), and its derivative with respect to z.
cplx bosefunc(int32_t n, const Z1& eta, const Z1& pole, cplx z);
cplx bosefunc_der(int32_t n, const Z1& eta, const Z1& pole, cplx z);

// The exact b(z); 0 for Re z < -200 and 1 for Re z > 200.
cplx bosefunc0(cplx z);

}  // namespace tirk
