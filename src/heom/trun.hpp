// Terminal-tier truncation: the eigen-decomposition of the system
// Liouvillian L (X -> H X - X H, nrho^2 x nrho^2), of which the right-hand
// side keeps the eigenpairs with nonzero eigenvalue (zmatder, dvalder,
// nnzeig) to solve for the virtual ADOs of the tier above the last.
#pragma once

#include "base/array.hpp"
#include "module/state.hpp"

namespace tirk {

// For the stationary solvers: H by igroundsteady (hs, or hs + dhs(1e20));
// prints the count of nonzero eigenvalues.
void prelude_trun(State& s, const Z2& rho);
// The same from ADO 1 of a store (x1: nrho x nrho, copied to tmpmatmod.trun).
void prelude_trun_ado1(State& s, const cplx* x1);

// For the time evolution: H = hs + dhs(t); with fixdot only the first call
// of the run does the work.
void refresh_trun(State& s, double t, const Z2& rho1);

// Eigen-data of L for a given Hermitian H (nrho x nrho): the common core of
// both, `who` names the caller in its messages.
void trun_eigen(State& s, const cplx* h, const char* who);

}  // namespace tirk
