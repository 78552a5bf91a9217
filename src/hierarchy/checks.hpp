// Diagnostics of the dense ADO store.
//
// checkrho_dense: positivity of the reduced density matrix, element and ADO size
// classes per tier, and the optional analyses of group debug (large-ADO
// dump "ado_big.data" with long-memory statistics, two terms of one
// operator, cross-memory distances, nonzero counts, largest ADO per tier).
// checkado: the nonzero pattern of every ADO against the pattern its
// lower-tier partners predict through exp(-H) (or exp(-Heff) with
// off-diagonal couplings).
#pragma once

#include "module/state.hpp"

namespace tirk {

void checkrho_dense(State& s);
void checkado(State& s);

}  // namespace tirk
