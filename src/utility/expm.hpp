// Matrix exponentials and eigen-projector weights of a square complex matrix
// (in practice the system Hamiltonian in frequency units).  The sparse-pattern
// builders use them to foresee which density-matrix elements can become
// nonzero.  Matrices are column-major with leading dimension lda; work arrays
// are allocated per call (set-up only).  Refusals print their message and
// stop the run; the result is written only at the end, so a refusal leaves it
// untouched.
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk {

// E := sum_{k=0}^{kmax} (dalpha*A)^k / k!, the Taylor polynomial of
// exp(dalpha*A) (no scaling and squaring: accurate only while
// |dalpha*A| is small).  Only the leading n x n block of E is written.
void calc_exp_hmat(int n, const cplx* A, int lda, double dalpha, int kmax, cplx* E);

// For a Hermitian A: P := the unit-trace mixture of the eigenprojectors
// v_j v_j^H of the listed eigenstates istate_proj(1..nstate_proj) (1-based,
// ascending eigenvalue order), weighted by exp(-(E_j - e1)/(en - e1 + 1e-6)),
// e1 and en the eigenvalues of the first and the last listed state.
// dalpha only has to be non-negative.
void calc_exp_hmat_proj(int n, const cplx* A, int lda, double dalpha, cplx* P, int nstate_proj,
                        const int32_t* istate_proj);

// The same mixture over the eigenstates i1..i2.
void calc_exp_hmat_diag(int n, const cplx* A, int lda, double dalpha, cplx* P, int i1, int i2);

}  // namespace tirk
