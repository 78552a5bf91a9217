// The dense stationary hierarchy product y = A*x: the generator of the
// hierarchical equations of motion at the stationary Hamiltonian applied to
// every ADO of x, with element (1, 1) of ADO 1 replaced by Tr x_1 (the
// trace row of the stationary problem, see tfqmr_solver.hpp).
//
// x and y are dense ADO stores (nrho, nrho, nunk) in ADO order.  The
// coupling entries of each ADO are visited through the one walker of the
// tier-coupling table (hierarchy/coefwalk.hpp).
//
// One parallel region per product; each ADO of y is formed by one thread
// from x alone, in the fixed order of the walk, so y is the same bit for
// bit for any thread count.  No allocation per call: the thread buffers
// are the per-thread work matrices (cmtmp*_omp), the stationary Hamiltonian
// lives in serial scratch (cmtmp18).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void calc_ax_tfqmr_omp(State& s, int32_t dim0, const cplx* x, cplx* y);

}  // namespace tirk
