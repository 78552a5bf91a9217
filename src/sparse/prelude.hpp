// The set-up of sparse storage: finds the nonzero pattern of every ADO
// before the job and lays the store out (sparse/store.hpp).
//
// ADO 1 takes the elements of the reference matrix (sparse/reference.hpp)
// above the threshold; the higher tiers are probed tier by tier
// (sparse/probe.hpp).  A compatible cache pair (sparse/cache.hpp) saves the
// probing; a pair whose reference pattern is strictly contained in the
// present one is kept in the older-pattern arrays, so that a state saved on
// it can be carried over.  The pair is rewritten unless the pattern came
// from it.
#pragma once

#include "module/state.hpp"

namespace tirk {

// On return: the store's pattern (lunk_spa, nnz_spa, ind_spa, irow_spa,
// icol_spa), rho_spa allocated and zero, iread_spa (0 computed, 1 computed
// with the cached pattern in the older arrays, 2 read from the cache), the
// reference matrix in coordinate form (nnz_hsys, irow_hsys, icol_hsys,
// cval_hsys).  Every error stops the run with its line.
void prelude_spa(State& s);

}  // namespace tirk
