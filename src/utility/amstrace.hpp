// Traces of a fermionic annihilation operator a(iorbs, ispin) times a
// density matrix or tier-2 ADO, the building block of the energies, lead
// currents and occupations:
//
//   tr := Tr(a op(B)),  op(B) = B ('N') or B^T ('T'), either case.
//
// Since Tr(a B) = sum_k s_k B(c_k, r_k) over the stored entries (r_k, c_k,
// s_k) of a, only the elements of B at the mirrored operator positions are
// read.  B is dense or a coordinate list (a position listed twice counts
// twice); the operator is its sign pattern or, in the _proj routines, the
// projected operator.  Any other letter prints the routine's message and
// ends the run.  The routines keep no state and may run in many threads.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "base/view.hpp"
#include "module/state.hpp"
#include "utility/fermiop.hpp"

namespace tirk {

void zams_trace_ab(const State& s, char transb, int32_t iorbs, int32_t ispin, const cplx* b,
                   int32_t ldb, cplx& tr);
void zams_trace_ab_proj(const State& s, char transb, int32_t iorbs, int32_t ispin, const cplx* b,
                        int32_t ldb, cplx& tr);
void zams_trace_ab_spa(const State& s, char transb, int32_t iorbs, int32_t ispin, int32_t nnz_b,
                       const cplx* bval, const int32_t* birow, const int32_t* bicol, cplx& tr);
void zams_trace_ab_spa_proj(const State& s, char transb, int32_t iorbs, int32_t ispin,
                            int32_t nnz_b, const cplx* bval, const int32_t* birow,
                            const int32_t* bicol, cplx& tr);

// View forms: the operator as a FermiOp (sign pattern or projected alike)
// and B as a view of one matrix of order a.n or a coordinate list; nothing
// of the state.  The forms above are thin wrappers of these.
void zams_trace_ab(const FermiOp& a, char transb, ZCView b, cplx& tr);
void zams_trace_ab_spa(const FermiOp& a, char transb, CooCView b, cplx& tr);

}  // namespace tirk
