// Right-hand side of the hierarchical equations of motion, dense storage.
//
//   calcderiv_omp(s, t): rhorhs := d/dt of every ADO held in rhotmp, at time t.
//
// One evaluation is a serial preamble (truncation eigen-data, mean field,
// the time-dependent Hamiltonian, the lead shifts) and one parallel region
// over all ADOs.  The ADOs are taken in a fixed work order (the top tier
// interleaved with the tier below, which reads it) and split into runs of
// about equal cost (the number of coupling entries); the runs are handed out
// dynamically.  Each ADO's derivative is computed by one thread from a fixed
// sequence of operations, so the result is the same for every thread count,
// bit for bit.  The coupling entries are visited through the one walker of
// the coupling table (hierarchy/coefwalk.hpp).
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "module/state.hpp"

namespace tirk {

void calcderiv_omp(State& s, double t);

// The pieces of one evaluation, for the propagators that fuse their own
// updates into it.

// Serial preamble at time t for the argument store src (nrho, nrho, nunk):
// refresh_trun with ltrun_der, calchs with lhf (both from ADO 1 of src),
// calcdhs(t), H = hs + dhs in cmtmp3 and in its coordinate form, the lead
// shifts.  Refuses the storage modes that have no dense right-hand side.
void rhs_prepare(State& s, double t, const cplx* src);

// Updates fused into an evaluation.  After the derivative k_i of ADO i is
// written to dst: acc_i += wacc * k_i (when acc is set; acc must not be the
// argument store, which other ADOs still read).  After every ADO is done (a
// barrier): next_i := base_i + wnext * k_i (when next is set; next may be
// the argument store).
struct RhsFuse {
  cplx* acc = nullptr;
  double wacc = 0;
  // and then acc2_i += wacc2 * acc_i (the updated acc), when acc2 is set
  cplx* acc2 = nullptr;
  double wacc2 = 0;
  cplx* next = nullptr;
  const cplx* base = nullptr;
  double wnext = 0;
};

// The parallel part: dst := derivative at the argument src, with the
// preamble's H and shifts.  src and dst are whole stores (nrho, nrho, nunk).
void rhs_apply(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse = nullptr);

// The thread count of the right-hand side regions (nthreads_omp, or the
// runtime's, at most 128) and its per-thread work (cmtmp1_omp..cmtmp6_omp).
int32_t rhs_threads(State& s);

// Element-wise combinations of whole stores, in an even static split among
// the threads of the right-hand side: dst := a*x + b*y (y may be null).
void store_combine(State& s, cplx* dst, double a, const cplx* x, double b, const cplx* y);

}  // namespace tirk
