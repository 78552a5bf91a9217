// Liouville-space superoperators: linear maps on n x n density matrices
// written as complex matrices of order n^2 acting on the vector form of the
// density matrix.
//
// Vector form: element (r, c) of an n x n matrix is entry m = (c-1)*n + r of
// its vector (column-major, 1-based); the superoperator of rho -> X(rho) is
// the matrix L with vec(X(rho)) = L * vec(rho), so L(m', m) takes element m
// of the input into element m' of the output.
//
// Matrices are passed BLAS style (pointer to element (1,1), leading
// dimension); coordinate lists as parallel 1-based arrays of rows, columns
// and values.  Option letters are compared without regard to case:
//   lefta   'L' left multiplication, 'R' right multiplication;
//   trans   'N' as is, 'T' transpose, 'C' conjugate transpose,
//           'R' complex conjugate.
// A refused argument prints the routine's message and stops the run.
//
// zlmat_zcoomv3/4/5 are the per-ADO products of the sparse hierarchy: they
// keep no state, allocate nothing and may run in many threads at once, each
// with its own C and W.
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk {

// L := superoperator of rho -> op(A)*rho (lefta 'L', L = I (x) op(A)) or
// rho -> rho*op(A) (lefta 'R', L = op(A)^T (x) I).  A is dimh x dimh with
// leading dimension lhmat; L is dimh^2 x dimh^2 with leading dimension llmat.
void zhil2liou(char lefta, char transa, int dimh, const cplx* A, int lhmat, cplx* L, int llmat);

// L := superoperator of rho -> A*rho*B (L = B^T (x) A).  No checks.
void zh2lmlr(int n, const cplx* A, int lda, const cplx* B, int ldb, cplx* L, int ldl);

// C := beta*C + alpha*L*vec(op(B)), C an n x n matrix seen as a vector.
//
// 1: dense L (ldl), B a coordinate list (bval, irow_b, icol_b, nnz_b);
//    work holds nnz_b values.
void zlmat_zcoomv1(char transb, int n, cplx alpha, const cplx* L, int ldl, const cplx* bval,
                   int nnz_b, const int32_t* irow_b, const int32_t* icol_b, cplx beta, cplx* C,
                   int ldc, cplx* work);
// 2: dense L, dense B.
void zlmat_zcoomv2(char transb, int n, cplx alpha, const cplx* L, int ldl, const cplx* B, int ldb,
                   cplx beta, cplx* C, int ldc);
// 3: L a coordinate list over Liouville indices (nnz_l entries: output index
//    irow_l, input index icol_l, value cval_l), dense B.  nlvrow/nlvcol give
//    the Hilbert row and column of every Liouville index.
void zlmat_zcoomv3(char transb, int n, cplx alpha, int nnz_l, const int32_t* irow_l,
                   const int32_t* icol_l, const cplx* cval_l, const cplx* B, int ldb, cplx beta,
                   cplx* C, int ldc, const int32_t* nlvrow, const int32_t* nlvcol);
// 4: L a list, B a list, expanded into the n x n work matrix W (ldw) first.
void zlmat_zcoomv4(char transb, int n, cplx alpha, int nnz_l, const int32_t* irow_l,
                   const int32_t* icol_l, const cplx* cval_l, const cplx* bval, int nnz_b,
                   const int32_t* irow_b, const int32_t* icol_b, cplx beta, cplx* C, int ldc,
                   cplx* W, int ldw, const int32_t* nlvrow, const int32_t* nlvcol);
// 5: L a list grouped by input index: the entries of input index m are at
//    positions first(m) .. first(m)+count(m)-1 of irow_l/cval_l.  ind_n(p,q)
//    (leading dimension ldn) is the Liouville index of B(p,q) in vec(B),
//    ind_c(p,q) (leading dimension ldcc) that of (q,p), where B(p,q) enters
//    vec(B^H).  transb 'N' or 'C' only.
void zlmat_zcoomv5(char transb, int n, cplx alpha, int nnz_l, const int32_t* irow_l,
                   const cplx* cval_l, const cplx* bval, int nnz_b, const int32_t* irow_b,
                   const int32_t* icol_b, cplx beta, cplx* C, int ldc, const int32_t* nlvrow,
                   const int32_t* nlvcol, const int32_t* ind_n, int ldn, const int32_t* ind_c,
                   int ldcc, const int32_t* first, const int32_t* count);

// C := beta*C over the leading n x n block (scale_block of sparse_blas.hpp
// on a square block); beta = 0 clears C, so that a
// work matrix holding garbage (or NaN) never leaks into the result.
void zscale_block(int n, cplx beta, cplx* C, int ldc);

}  // namespace tirk
