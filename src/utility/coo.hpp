// Square complex matrices in coordinate form (COO) and the kernels that
// copy, convert, accumulate, gather, compare, symmetrise, trace and multiply
// them.
//
// A coordinate list is three parallel arrays and a count: rows irow(1..nnz),
// columns icol(1..nnz) (1-based, 32-bit) and complex values val(1..nnz).
// Pointers point at entry 1.  Dimensions are passed separately.  Dense
// operands are column-major with a leading dimension, element (i, j) at
// a[(i-1) + (j-1)*lda].  A kernel that writes a list writes exactly its
// first nnz entries; the caller sizes every array.
//
// Lists built from dense matrices (zmat_dns2coo) are in column-major order:
// columns ascending, rows ascending within a column, each position once.
// zmat_zcoomm2 and zmat_zcoomm4 need the list they scan in ascending column
// order; every other kernel accepts any order.  Products add duplicates;
// zmat_coo2dns and zmat_herm_coo store by assignment (the later entry wins).
//
// Option letters are single characters, case-insensitive:
//   trans: 'N' op(X) = X, 'T' X^T, 'C' X^H, 'R' conj(X) (not transposed)
//   side (lefta): 'L' result = op(A) op(B), 'R' result = op(B) op(A)
//   uplo: 'U' upper triangle, 'L' lower triangle
// A refused argument prints its message and ends the run (stop_run).
// Every kernel with a beta follows BLAS: beta = 0 sets the target without
// reading it (scale_block/scale_list of sparse_blas.hpp).
//
// None of these kernels keeps state or touches shared data; each may run in
// many threads at once when every thread passes its own work arrays and
// target.
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk {

// out := op(in) as a list ('N' copy, 'T' rows/columns swapped, 'C' swapped
// and conjugated, 'R' conjugated); entry order kept.
void zmat_a2b_coo(char transa, int32_t nnz, const int32_t* irow, const int32_t* icol,
                  const cplx* val, int32_t* irow_out, int32_t* icol_out, cplx* val_out);

// Dense B := op(A), n x n.
void zmat_a2b_dns(char transa, int32_t n, const cplx* a, int32_t lda, cplx* b, int32_t ldb);

// Dense A := A + alpha*op(list).
void zmat_accu_coo2dns(char transa, cplx alpha, int32_t nnz, const int32_t* irow,
                       const int32_t* icol, const cplx* val, cplx* a, int32_t lda);

// A1 += alpha1*op(list) and A2 += alpha2*op(list) in one pass.
void zmat_accu_coo2dns_pair(char transa, int32_t nnz, const int32_t* irow, const int32_t* icol,
                            const cplx* val, cplx alpha1, cplx* a1, int32_t lda1, cplx alpha2,
                            cplx* a2, int32_t lda2);

// On one shared pattern: b_k := beta*b_k + alpha*a_k ('N') or
// beta*b_k + alpha*conj(a_k) ('R').
void zmat_add_coo(char transa, int32_t nnz, cplx alpha, const cplx* a, cplx beta, cplx* b);

// Compares the patterns of elements with modulus >= thres of two dense
// m x n matrices: nnza, nnzb their counts, same = 1 when the patterns are
// identical, contained = 1 when every significant position of A is
// significant in B.
void zmat_comp_sparsity(const cplx* a, int32_t ma, int32_t na, int32_t lda, const cplx* b,
                        int32_t mb, int32_t nb, int32_t ldb, int32_t& same, int32_t& contained,
                        int32_t& nnza, int32_t& nnzb, double thres);

// Dense A (m x n) := 0, then A(irow_k, icol_k) := val_k in list order.
void zmat_coo2dns(int32_t nnz, const int32_t* irow, const int32_t* icol, const cplx* val, cplx* a,
                  int32_t m, int32_t n, int32_t lda);

// List := the elements of the dense m x n matrix A with modulus >= thres,
// column-major order.  The output arrays need room for m*n entries.
void zmat_dns2coo(int32_t& nnz, int32_t* irow, int32_t* icol, cplx* val, const cplx* a, int32_t m,
                  int32_t n, int32_t lda, double thres);

// Gather: val_k := A(irow_k, icol_k).  n is not read.
void zmat_extract_coo(int32_t nnz, const int32_t* irow, const int32_t* icol, cplx* val,
                      const cplx* a, int32_t n, int32_t lda);

// Replaces the listed values by those of the Hermitian matrix defined by the
// 'U' or 'L' triangle of the list (diagonal made real, other triangle the
// conjugate mirror, or 0 when the mirror is not listed).  W: n x n work.
void zmat_herm_coo(char uplo, int32_t nnz, cplx* val, const int32_t* irow, const int32_t* icol,
                   cplx* w, int32_t n, int32_t ldw);

// tr := sum of the first n diagonal elements of A (0 when n <= 0).
void zmat_trace(const cplx* a, int32_t lda, int32_t n, cplx& tr);

// Dense C := alpha*op(A)*op(B) + beta*C ('L') or alpha*op(B)*op(A) + beta*C
// ('R'); A an n x n list, B and C dense n x n; transa and transb 'N', 'T',
// 'C' or 'R'.  beta = 0 sets C without reading it, also when nnz = 0.
// The work arguments (a list of nnz entries and two n x n matrices) are the
// caller's scratch; only W1 is used, and only when op(B) needs a copy
// (transb other than 'N', or B overlapping C).
void zmat_zcoomm(char lefta, char transa, char transb, int32_t n, cplx alpha, const cplx* aval,
                 const int32_t* airow, const int32_t* aicol, int32_t nnz, const cplx* b,
                 int32_t ldb, cplx beta, cplx* c, int32_t ldc, cplx* wval, int32_t* wirow,
                 int32_t* wicol, cplx* w1, int32_t ldw1, cplx* w2, int32_t ldw2);

// List C on its own pattern := alpha*(op(A)*op(B) or op(B)*op(A)) at C's
// positions + beta*C; A a list, B dense.  Work list of nna entries.
void zmat_zcoomm1(char lefta, char transa, char transb, int32_t n, cplx alpha, const cplx* aval,
                  int32_t nna, const int32_t* airow, const int32_t* aicol, const cplx* b,
                  int32_t ldb, cplx beta, cplx* cval, int32_t nnzc, const int32_t* cirow,
                  const int32_t* cicol, cplx* wval, int32_t* wirow, int32_t* wicol);

// List C on its own pattern := alpha*(product of the lists A and B) at C's
// positions + beta*C; transa, transb 'N' or 'R' only.  The list scanned for
// partners (A for 'L', B for 'R') must be in ascending column order.
// W: n x n work.  The work lists are not needed and not touched.
void zmat_zcoomm2(char lefta, char transa, char transb, int32_t n, cplx alpha, const cplx* aval,
                  int32_t nna, const int32_t* airow, const int32_t* aicol, const cplx* bval,
                  int32_t nnzb, const int32_t* birow, const int32_t* bicol, cplx beta, cplx* cval,
                  int32_t nnzc, const int32_t* cirow, const int32_t* cicol, cplx* wava,
                  int32_t* wairow, int32_t* waicol, cplx* wbval, int32_t* wbirow, int32_t* wbicol,
                  cplx* w, int32_t ldw);

// Dense C := alpha*A*B + beta*C (n x n), both factors lists.
void zmat_zcoomm3(cplx alpha, const cplx* aval, int32_t nna, const int32_t* airow,
                  const int32_t* aicol, const cplx* bval, int32_t nnzb, const int32_t* birow,
                  const int32_t* bicol, cplx beta, cplx* c, int32_t n, int32_t ldc);

// Dense C (m x n) := alpha*op(A)*op(B) + beta*C ('L') or alpha*op(B)*op(A)
// + beta*C ('R'), both factors lists.  Where the pairing runs over an
// untransposed factor's columns (see coo.cpp), that list must be in
// ascending column order.  The work value arrays are not needed and not
// touched.
void zmat_zcoomm4(char lefta, char transa, char transb, cplx alpha, const cplx* aval, int32_t nna,
                  const int32_t* airow, const int32_t* aicol, const cplx* bval, int32_t nnzb,
                  const int32_t* birow, const int32_t* bicol, cplx beta, cplx* c, int32_t ldc,
                  int32_t m, int32_t n, cplx* wava, cplx* wbval);

}  // namespace tirk
