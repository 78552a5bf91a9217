// Superoperators of the BiCG stationary solver and the Chebyshev set-up: a
// linear map rho -> X(rho) on n x n matrices written as the real matrix L of
// order n^2 with vec(X(rho)) = L * vec(rho), where element (r, j) of a matrix
// is entry r + n*(j-1) of its vector (column-major, 1-based).
//
// Families:
//   vectorisation           h2lvec, l2hvec                       (real)
//   dense superoperators    h2lmln, h2lmrn, h2lmlt, h2lmrt,
//                           h2lmlrn, h2lmlrt                     (real)
//   operator lists          h2laln, h2larn, h2lalt, h2lart       (State)
//   column fold             modifylmat                           (real)
//   complex side products   liouamsmat_omp, liouamsmat (State),
//                           lioumatmat, liouzhemm
// The dense builders clear the leading n^2 x n^2 block of L first; L needs a
// leading dimension ldl >= n^2, which the caller guarantees.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "base/view.hpp"
#include "module/state.hpp"
#include "utility/fermiop.hpp"

namespace tirk {

// v(r + n(j-1)) := A(r, j).
void h2lvec(int n, const double* A, int lda, double* v);
// A(r, j) := v(r + n(j-1)).
void l2hvec(int n, double* A, int lda, const double* v);

// rho -> A*rho (I (x) A).
void h2lmln(int n, const double* A, int lda, double* L, int ldl);
// rho -> rho*A (A^T (x) I).
void h2lmrn(int n, const double* A, int lda, double* L, int ldl);
// rho -> A*rho^T.
void h2lmlt(int n, const double* A, int lda, double* L, int ldl);
// rho -> rho^T*A.
void h2lmrt(int n, const double* A, int lda, double* L, int ldl);
// rho -> A*rho*B (A and B share lda).
void h2lmlrn(int n, const double* A, const double* B, int lda, double* L, int ldl);
// rho -> A*rho^T*B.
void h2lmlrt(int n, const double* A, const double* B, int lda, double* L, int ldl);

// Coordinate lists of the superoperators of the annihilation operator
// a(iorbs, ispin), written into s.auxmod.lrowams/lcolams/lvalams at slot
// (iorbs, ispin, ksgn, side, form) with side 1 = left, 2 = right and form
// 1 = acting on rho, 2 = acting on rho^T.  op(a) is a for ksgn = 2 and a^T
// for ksgn = 1.  count := the number of entries written (nams*nrho), in
// operator-entry order and, within one entry, block order k = 1..nrho.
void h2laln(State& s, int iorbs, int ispin, int ksgn, int& count);  // rho -> op(a)*rho
void h2larn(State& s, int iorbs, int ispin, int ksgn, int& count);  // rho -> rho*op(a)
void h2lalt(State& s, int iorbs, int ispin, int ksgn, int& count);  // rho -> op(a)*rho^T
void h2lart(State& s, int iorbs, int ispin, int ksgn, int& count);  // rho -> rho^T*op(a)

// Folds the columns of L for solution vectors that keep only the lower
// triangle: for every pair i < j, u = element (i,j), w = element (j,i):
// mode 0 column w += column u, column u := 0 (real part symmetric);
// mode 1 column w -= column u, column u := 0 (imaginary part antisymmetric);
// other modes clear row u.
void modifylmat(int n, double* L, int ldl, int mode);

// C := beta*C + i*x*T with T the side product of op(a(iorbs, ispin))
// (op(a) = a for flag 1, a^T otherwise) and B:
//   ialr 1, irhont 0: T = op(a)*B       ialr 1, irhont != 0: T = -(op(a)*B)^H
//   ialr 2, irhont 0: T = B*op(a)       ialr 2, irhont != 0: T = -(B*op(a))^H
// n = s.info1.nrho.  liouamsmat_omp accumulates T in slice ithread of
// s.tmpmatmod.side.t_thread (sized by the caller before its parallel
// region), the calling thread's own: ithread is 1-based, the thread's number
// in the team plus 1; liouamsmat in s.tmpmatmod.side.t (sized on its first
// call) and is not safe inside a parallel region.
void liouamsmat_omp(State& s, int ialr, int irhont, int iorbs, int ispin, int flag, double x,
                    const cplx* B, int ldb, cplx beta, cplx* C, int ldc, int ithread);
void liouamsmat(State& s, int ialr, int irhont, int iorbs, int ispin, int flag, double x,
                const cplx* B, int ldb, cplx beta, cplx* C, int ldc);
// View form, for a hierarchy loop: the operator as a FermiOp (its sign
// pattern and values), T the calling thread's own n x n work (its first n
// rows and columns are cleared and then hold T); nothing of the state is
// read or written.  The two forms above are thin wrappers of it.
void liouamsmat(const FermiOp& a, int ialr, int irhont, int flag, double x, ZCView B, cplx beta,
                ZView C, ZView T);

// C := beta*C + P:  ialr 1: P = A^H*B (irhont 0) or B^H*A (irhont != 0);
//                   ialr 2: P = B*A^H (irhont 0) or A*B^H (irhont != 0).
// iunused1/iunused2 take no part.
void lioumatmat(int ialr, int irhont, int iunused1, int iunused2, int n, const cplx* A, int lda,
                const cplx* B, int ldb, cplx beta, cplx* C, int ldc);

// C := alpha*P + beta*C with A Hermitian (read from its lower triangle):
//   ialr 1: P = A*B (irhont 0) or B^H*A;   ialr 2: P = B*A (irhont 0) or A*B^H.
// B has leading dimension lrho; W (leading dimension lwork >= lrho) receives
// B^H when irhont != 0.
void liouzhemm(int ialr, int irhont, cplx alpha, int n, const cplx* A, int lda, const cplx* B,
               int lrho, cplx beta, cplx* C, int ldc, cplx* W, int lwork);

}  // namespace tirk
