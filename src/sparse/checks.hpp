// Small services of the sparse store: the dense copy of the reduced density
// matrix, the check of a state held in the store, and the readable dump of
// ADO 1 and the tier-2 ADOs ("RDO_and_ADO.data").
#pragma once

#include "module/state.hpp"

namespace tirk {

// rhosys := ADO 1 expanded (elements outside its pattern 0).
void refresh_rhosys_spa(State& s);

// Negative diagonal elements and eigenvalues of rhosys (the caller
// refreshes it first), then per tier the largest modulus and the sum of
// moduli of all stored elements.  Reports only.
void checkrho_spa(State& s);

// "RDO_and_ADO.data": drawers, drawer attributes and stored elements of
// ADO 1 and every tier-2 ADO, when both cache files exist and belong to
// this job.  A cache whose stored length differs from the store in memory
// stops the run.
void outputnnz(State& s);

}  // namespace tirk
