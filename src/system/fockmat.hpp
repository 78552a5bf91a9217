// Dense complex algebra of the impurity's Fock-space operators, shared by
// the Hamiltonian builders, the time-dependent part and the excitations.
// Matrices are nrho x nrho Z2; products go to BLAS zgemm.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk::fock {

// x has room for n x n (allocated when absent or smaller).
void ensure(Z2& x, int32_t n);
// x sized n x n as ensure does, for a routine's own work matrix.
Z2& sized(Z2& x, int32_t n);

// out := a(iorbs, ispin) as a complex matrix (from amsori).
void aop(const State& s, int32_t iorbs, int32_t ispin, Z2& out);
// out := n(iorbs, ispin) = a^T a (diagonal, built directly).
void nop(const State& s, int32_t iorbs, int32_t ispin, Z2& out);
// out := N(iorbs) = sum over spins of n(iorbs, s).
void nsum(const State& s, int32_t iorbs, Z2& out);
// out := sum over the spins of a(i, s)^H a(j, s) + a(j, s)^H a(i, s).
void hop(const State& s, int32_t i, int32_t j, Z2& out, Z2& w1, Z2& w2);

// C := alpha op(A) op(B) + beta C, op 'N' or 'C'.
void gemm(char ta, char tb, cplx alpha, const Z2& A, const Z2& B, cplx beta, Z2& C);
// Y := Y + f X.
void axpy(cplx f, const Z2& X, Z2& Y);
// H := H + X + X^H.
void add_plus_adjoint(const Z2& X, Z2& H);
void zero(Z2& X);

}  // namespace tirk::fock
