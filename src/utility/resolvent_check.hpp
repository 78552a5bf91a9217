// Self-test of the Liouvillian resolvent, run on demand: for a Hermitian
// hinp, the commutator superoperator L of rho -> [hinp, rho] is diagonalised
// and (z - iL)^-1 applied to a random matrix R through the eigen-
// decomposition; the result Y must satisfy z*Y - i[hinp, Y] = R.  The verdict
// is printed ("test_inv_liou: test passed " or the largest deviation).
#pragma once

#include "base/array.hpp"
#include "module/state.hpp"

namespace tirk {

// hinp: nrho x nrho (nrho = s.info1.nrho), column-major, leading dimension
// nrho.  z and R are drawn as standard normal deviates.
void test_inv_liou(State& s, const cplx* hinp);

// The same check with a given z and R (nrho x nrho, leading dimension nrho).
void test_inv_liou(State& s, const cplx* hinp, cplx z, const cplx* R);

}  // namespace tirk
