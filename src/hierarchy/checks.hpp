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
// The eigenvalues of the reduced density matrix rho (n x n, column-major):
// a warning line for each negative one, and the verdict, each line headed
// by `who`.  Stops the run when the diagonalization fails.
void check_rho_eigenvalues(const char* who, int32_t n, const cplx* rho);
void checkado(State& s);

}  // namespace tirk
