// The Liouville-space arrays of the BiCG solver: the real superoperators
// of the system Hamiltonian and the Liouville-space operator lists of
// auxmod.  They grow as nrho^4 (32 GiB per matrix at nrho = 256), so they
// are never allocated for every job: the solver that uses them requests
// them.
#pragma once

#include "module/state.hpp"

namespace tirk {
// The four real Liouville-space matrices of the system Hamiltonian
// (lhsrnl, lhsrnr, lhsinl, lhsinr), and their release with the operator
// lists.
void allocate_aux(State& s);
void free_aux(State& s);

}  // namespace tirk
