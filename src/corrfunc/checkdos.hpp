// Diagnostic of the correlation-function job in dense storage: the nonzero
// pattern of every ADO of a correlation-function set, predicted from the
// Hamiltonian and the lead couplings alone, against the set actually
// obtained.
//
// The prediction is the rule a sparse store of the correlation functions
// would rest on: the source B (and B^H) dressed by the propagator factor
// E = exp(-H) on both sides for ADO 1, and for a higher ADO the lead
// operator of each of its drawers acting on the ADO below it, dressed by E
// from the left.  With off-diagonal lead couplings (offcor) H is replaced by
// an effective Hamiltonian that carries them, so that orbitals mixed only
// through the leads share a pattern.  The check only reports; a mismatch is
// never fatal.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// isgnb 2: B = a of (iorbsb, ispinb), 1: B = a^H; rhoinp one dense set
// (nrho, nrho, nunk).  Head values and coupling matrices come from the
// state as the set-up read them.
void checkdos(State& s, int32_t isgnb, int32_t ispinb, int32_t iorbsb, const Z3& rhoinp);

}  // namespace tirk
