// The dense stationary hierarchy product y = A*x: the generator of the
// hierarchical equations of motion at the stationary Hamiltonian applied to
// every ADO of x, with element (1, 1) of ADO 1 replaced by Tr x_1 (the
// trace row of the stationary problem, see tfqmr_solver.hpp).  The
// stationary use of the hierarchy operator (heom/operator.hpp); a solver
// that runs inside one parallel region takes heom::StationaryProduct.
//
// x and y are dense ADO stores (nrho, nrho, nunk) in ADO order; y is the
// same bit for bit for any thread count.  No allocation per call after the
// first.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void calc_ax_tfqmr_omp(State& s, int32_t dim0, const cplx* x, cplx* y);

}  // namespace tirk
