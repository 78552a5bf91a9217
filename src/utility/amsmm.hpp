// Products of the impurity's fermionic annihilation operators with density
// matrices and auxiliary density operators:
//
//   C := alpha*op(a)*op(B) + beta*C   (sidea 'L')
//   C := alpha*op(B)*op(a) + beta*C   (sidea 'R')
//
// with a = a(iorbs, ispin) taken from the operator tables of the state:
// the sign pattern (rowams, colams, sgnams; entries +-1), or, in the
// routines named _proj, the projected operator (row_ams, col_ams, cval_ams,
// nnz_ams).  op(a): 'N' a, 'C' a^H (a^T for the real sign pattern).
// op(B): 'N' B, 'C' B^H; the routines that read a dense B element-wise
// (zamsmm2_coo*) also take 'T' and 'R'.  Letters in either case.
//
// Dense matrices are nrho x nrho, column-major.  Coordinate lists as in
// coo.hpp.  A refused argument prints its message and ends the run.
// Following BLAS, beta = 0 sets C (dense or list) without reading it, so a
// reused work matrix may hold anything, NaN included.
//
// zamsmm1, zamsmm1_proj and zamsmm work in the serial scratch of the state
// and must not run in two threads at once.  The others use only the work
// their caller passes (one slice per thread) and read the operator tables,
// so threads may call them at once.
//
// View forms (end of this header) take the operator as a FermiOp
// (utility/fermiop.hpp: sign pattern or projected operator alike) and the
// matrices as views, and nothing of the state: the forms with State and
// (iorbs, ispin) are thin wrappers kept for their callers.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "base/view.hpp"
#include "module/state.hpp"
#include "utility/fermiop.hpp"

namespace tirk {

// Dense B and C (ldb = ldc = nrho).  Uses tmpmatmod.amsmm.opb/prod and leaves
// both all zero.
void zamsmm1(State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
             cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc);

// As zamsmm1 in the caller's work: on return W1 holds op(B) and W2 the
// unscaled product.
void zamsmm1_omp(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                 cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc, cplx* w1,
                 int32_t ldw1, cplx* w2, int32_t ldw2);

// zamsmm1 with the projected operator.
void zamsmm1_proj(State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                  cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc);

// B a coordinate list, C dense (ldc = nrho).  The product is added into C
// directly (C is scaled first unless beta = 1); W is accepted for the
// interface and not touched.
void zamsmm_coo(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                cplx alpha, const cplx* bval, int32_t nnz_b, const int32_t* birow,
                const int32_t* bicol, cplx beta, cplx* c, int32_t ldc, cplx* w, int32_t ldw);
void zamsmm_coo_proj(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                     int32_t ispin, cplx alpha, const cplx* bval, int32_t nnz_b,
                     const int32_t* birow, const int32_t* bicol, cplx beta, cplx* c, int32_t ldc,
                     cplx* w, int32_t ldw);

// B a coordinate list, C a coordinate list on its own pattern:
// C_j := beta*C_j + alpha*product(irow_j, icol_j).  W (nrho x nrho) is
// scratch: on return it holds the unscaled product at C's positions (other
// elements are not cleared).
void zamsmm1_coo(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                 cplx alpha, const cplx* bval, int32_t nnz_b, const int32_t* birow,
                 const int32_t* bicol, cplx beta, cplx* cval, int32_t nnz_c, const int32_t* cirow,
                 const int32_t* cicol, cplx* w, int32_t ldw);
void zamsmm1_coo_proj(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                      int32_t ispin, cplx alpha, const cplx* bval, int32_t nnz_b,
                      const int32_t* birow, const int32_t* bicol, cplx beta, cplx* cval,
                      int32_t nnz_c, const int32_t* cirow, const int32_t* cicol, cplx* w,
                      int32_t ldw);

// B dense, C a coordinate list on its own pattern; only C's elements of the
// product are computed (cost proportional to nnz_c).  B is read in place;
// W is accepted for the interface and not touched.
void zamsmm2_coo(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                 cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* cval, int32_t nnz_c,
                 const int32_t* cirow, const int32_t* cicol, cplx* w, int32_t ldw);
void zamsmm2_coo_proj(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                      int32_t ispin, cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* cval,
                      int32_t nnz_c, const int32_t* cirow, const int32_t* cicol, cplx* w,
                      int32_t ldw);

// Dense, through the real coordinate product with the values valams; uses
// tmpmatmod.amsmm.rb/ib/rc/ic.
void zamsmm(State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
            cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc);

// Dense (ldb = ldc = nrho), through the real compressed-row product with
// the copies ams_spa/ja_spa/ia_spa; W1..W4 are the caller's real
// nrho x nrho work matrices.  beta with |beta| < 1e-32 ignores C.
void zamsmm_spa_omp(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                    int32_t ispin, cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c,
                    int32_t ldc, double* w1, int32_t ld1, double* w2, int32_t ld2, double* w3,
                    int32_t ld3, double* w4, int32_t ld4);

// ---------------------------------------------------------------- view forms
// Same products and letters as the forms above; every matrix is of the
// operator's order a.n (a mismatch prints "<name>: error matrix dimension"
// and stops).  The operator's coordinate form decides sign pattern or
// projected values.  Work is the caller's (one set per thread).

// Dense B and C; W1, W2 n x n work (on return W1 holds op(B), W2 the
// unscaled product), as zamsmm1_omp.
void zamsmm1_omp(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, ZCView b,
                 cplx beta, ZView c, ZView w1, ZView w2);
// B a coordinate list, C dense, as zamsmm_coo / zamsmm_coo_proj.
void zamsmm_coo(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, CooCView b,
                cplx beta, ZView c);
// B and C coordinate lists, W n x n work, as zamsmm1_coo / zamsmm1_coo_proj.
void zamsmm1_coo(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, CooCView b,
                 cplx beta, CooView c, ZView w);
// B dense, C a coordinate list, as zamsmm2_coo / zamsmm2_coo_proj.
void zamsmm2_coo(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, ZCView b,
                 cplx beta, CooView c);

}  // namespace tirk
