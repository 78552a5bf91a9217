// Right-hand side of the hierarchical equations of motion on the sparse
// store: the time-derivative use of the hierarchy operator on x's pattern
// (heom/sparse_derivative_policy.hpp).
//
//   calcderiv_spa_omp(s, t): rhorhs_spa := d/dt of every ADO held in
//   rhotmp_spa, at time t, on the store's pattern.
//
// Each ADO's derivative is formed densely from its partners (each expanded
// from its own pattern) and kept at its own pattern; an ADO with an empty
// pattern has none.  The result is the same for every thread count, bit
// for bit.
#pragma once

#include <cstdint>

#include "td/calcderiv.hpp"

namespace tirk {

void calcderiv_spa_omp(State& s, double t);

// Serial preamble at time t for the argument src (a whole sparse store):
// ADO 1 expanded for the truncation refresh and the mean field, then the
// generator as in dense storage; with lad, on the first call of the
// process, the propagator tables of the fast modes (prepare_ad).
void rhs_prepare_spa(State& s, double t, const cplx* src);

// The sweep: dst := derivative at src (whole sparse stores), fused updates
// as in dense storage, over the flat store.
void rhs_apply_spa(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse = nullptr);

// dst := a*x + b*y over the lunk_spa values (y may be null), in an even
// static split among the threads of the right-hand side.
void store_combine_spa(State& s, cplx* dst, double a, const cplx* x, double b, const cplx* y);

}  // namespace tirk
