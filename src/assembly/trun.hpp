// The terminal-tier truncation's eigen-data at a job's Hamiltonian, kept in
// the state (zmatder, dvalder, nnzeig) where the operator views it
// (heom/inputs.hpp TrunEigen); the decomposition itself is heom/trun.hpp.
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

// Eigen-data of L for a given Hermitian H (nrho x nrho) into the state: the
// common core of both, `who` names the caller in its messages.
void trun_eigen(State& s, const cplx* h, const char* who);

}  // namespace tirk
