// Terminal-tier truncation: the eigen-decomposition of the system
// Liouvillian L (X -> H X - X H, nrho^2 x nrho^2), of which the right-hand
// side keeps the eigenpairs with nonzero eigenvalue (zmatder, dvalder,
// nnzeig) to solve for the virtual ADOs of the tier above the last.  (A
// job's eigen-data at its Hamiltonian: prelude_trun, refresh_trun,
// assembly/trun.hpp.)
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk {

// Eigen-data of L for a given Hermitian H (n x n) into zmatder (n^2 x n^2)
// and dvalder (n^2), allocated here: the eigenvectors of nonzero eigenvalue
// in increasing order in front, the rest zero; returns their count.  `who`
// names the caller in its messages.
int32_t trun_eigen(int32_t n, const cplx* h, const char* who, Array<cplx, 2>& zmatder,
                   Array<double, 1>& dvalder);

}  // namespace tirk
