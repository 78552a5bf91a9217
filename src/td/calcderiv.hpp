// Right-hand side of the hierarchical equations of motion, dense storage:
// the time-derivative use of the hierarchy operator (heom/operator.hpp).
//
//   calcderiv_omp(s, t): rhorhs := d/dt of every ADO held in rhotmp, at time t.
//
// One evaluation is a serial preamble (truncation eigen-data, mean field,
// the time-dependent Hamiltonian, the lead shifts) and one sweep of the
// operator over all ADOs; the result is the same for every thread count,
// bit for bit.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "assembly/job_operator.hpp"
#include "module/state.hpp"

namespace tirk {

void calcderiv_omp(State& s, double t);

// The pieces of one evaluation, for the propagators that fuse their own
// updates into it.

// Serial preamble at time t for the argument store src (nrho, nrho, nunk):
// refresh_trun with ltrun_der, calchs with lhf (both from ADO 1 of src),
// calcdhs(t), H = hs + dhs, the lead shifts.  Refuses the storage modes that
// have no dense right-hand side.
void rhs_prepare(State& s, double t, const cplx* src);

// The generator part of the preamble, on either store: with ltrun_der or
// lhf the dense ADO 1 of the argument must be in tdwork.rho1.
void rhs_generator(State& s, heom::Operator& op, double t);

// Updates fused into an evaluation (see heom::Fuse).
using RhsFuse = heom::Fuse;

// The sweep: dst := derivative at the argument src, with the preamble's H
// and shifts.  src and dst are whole stores (nrho, nrho, nunk).  Callable
// from serial code or by all threads of a team together (after one call of
// rhs_prepare from serial code).
void rhs_apply(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse = nullptr);

// Threads of the right-hand side: as many as its work pays for (at most
// the run's).
int32_t rhs_threads(State& s);

// Element-wise combinations of whole stores, in an even static split among
// the threads of the right-hand side: dst := a*x + b*y (y may be null).
void store_combine(State& s, cplx* dst, double a, const cplx* x, double b, const cplx* y);
// The same over total values with nt threads.
void combine_values(int32_t nt, int64_t total, cplx* dst, double a, const cplx* x, double b,
                    const cplx* y);

}  // namespace tirk
