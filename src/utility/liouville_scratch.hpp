// The Liouville-space arrays of the parts that work with nrho^2 x nrho^2
// superoperators: the real matrices dlmat1..dlmat6 and vectors
// dlvec1..dlvec8 of the serial scratch, and the Liouville-space operator
// lists of auxmod.  They grow as nrho^4 (32 GiB per matrix at nrho = 256),
// so they are never allocated for every job: the parts that use them
// request them.
#pragma once

#include "module/state.hpp"

namespace tirk {

// dlmat1..dlmat<nmat> and dlvec1..dlvec<nvec>.
void request_liouville_scratch(State& s, int nmat, int nvec);
// The four real Liouville-space matrices of the system Hamiltonian
// (lhsrnl, lhsrnr, lhsinl, lhsinr), and their release with the operator
// lists.
void allocate_aux(State& s);
void free_aux(State& s);

}  // namespace tirk
