// Allocation and release of the shared arrays that the run control owns:
// the dense fermionic operators, the observables, the work of the serial
// operator products (tmpmatmod.amsmm), the system Hamiltonian with the
// reduced density matrix.
//
// Liouville-space matrices grow as nrho^4 (32 GiB per matrix at nrho = 256),
// so none is allocated for every job: the routine that needs one holds it
// for its own call (pre_atrx_bicg, prelude_jacobi) or the solver that needs
// it owns it (the BiCG solver's lhs matrices, utility/liouville_scratch.hpp).
#pragma once

#include "module/state.hpp"

namespace tirk {

void allocatememory(State& s);
void allocate_system(State& s);
void freememory(State& s);
// The memory estimates of the run, one line each.
void report_memory(const State& s);

}  // namespace tirk
