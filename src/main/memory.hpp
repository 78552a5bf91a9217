// Allocation and release of the shared arrays that the run control owns:
// the dense fermionic operators, the observables, the scratch matrices of the
// operator kernels, the system Hamiltonian with the reduced density matrix,
// and the real Liouville-space matrices of the BiCG solver.
//
// The Liouville-space scratch (dlmat1..dlmat6, dlvec1..dlvec8) grows as
// nrho^4 (32 GiB per matrix at nrho = 256), so it is not allocated for every
// job: the parts that use it request it themselves (request_liouville_scratch,
// utility/liouville_scratch.hpp).
#pragma once

#include "module/state.hpp"

namespace tirk {

void allocatememory(State& s);
void allocate_system(State& s);
void freememory(State& s);
// The memory estimates of the run, one line each.
void report_memory(const State& s);

}  // namespace tirk
