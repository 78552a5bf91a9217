// The sparse pattern of the correlation functions.
//
// In sparse storage the correlation-function job carries its pair of
// vectors (sparse twins of the pair h = B rho + rho B^H, a = -i (B rho -
// rho B^H), corrfunc/) on a pattern of their own: the operator B of the
// job, an odd fermionic operator, moves every ADO into other particle-number
// sectors, so the ADO store's pattern does not hold it.  ADO 1 takes the
// elements of z1 E a E + z2 E a^H E (E the reference matrix of the state's
// Hamiltonian, random weights so that no two terms cancel); the higher
// tiers are probed as for the ADO store, every probe sum multiplied from
// the left by the whole of E.  The orbital and spin of a belong to the key
// of the cache pair "sparse_index_cf.data" / "sparse_info_cf.data".
#pragma once

#include "module/state.hpp"

namespace tirk {

// Sparse storage only; iorbs_dos and ispin_dos set.  On return:
// lunkcf_spa, nnzcf_spa, indcf_spa, irowcf_spa, icolcf_spa laid out (the
// store's layout, sparse/store.hpp), brhoh_spa and brhoa_spa allocated on it
// and zero, nnzcf_hsys, irowcf_hsys, icolcf_hsys, cvalcf_hsys the reference
// in coordinate form; the cache pair written unless the pattern came from
// it.  hs is rebuilt from the state's reduced density matrix.  Every error
// stops the run with its line.
void prelude_cf_spa(State& s);

// Releases the pattern and its reference (free_cf).
void free_cf_pattern(Sparsemod& sp);

}  // namespace tirk
