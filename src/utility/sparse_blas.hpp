// Sparse-times-dense products and dense-to-compressed-row conversion: the
// small sparse BLAS on which the coordinate-form kernels and the operator
// products rest.
//
// Sparse matrices are general (no symmetry) with 1-based indices, entries
// in any order; repeated positions are summed.  Dense matrices are
// column-major with a leading dimension.  Transpose letters (either case):
// 'N' A, 'T' A^T, 'C' A^H (A^T for real matrices), and for the complex
// products also 'R' conj(A).  Following BLAS, beta = 0 sets C without
// reading it, and alpha = 0 leaves the product out.
//
// These routines allocate nothing, open no parallel region and touch only
// their arguments: they are called from inside the threads of the
// hierarchy products.
#pragma once

#include <cstdint>
#include <vector>

#include "base/array.hpp"

namespace tirk {

// Complex product by the schoolbook formula.  The language's operator* adds
// a recovery path for infinite/NaN operands that keeps loops from being
// vectorised; the kernels here never see such values in a meaningful way.
inline cplx cmul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline cplx cmul(double a, cplx b) { return {a * b.real(), a * b.imag()}; }

// The one scaling of a product's target, with BLAS semantics for every
// kernel: beta = 1 leaves C alone, beta = 0 sets C to zero without reading
// it (so a NaN left in reused scratch does not survive), any other beta
// multiplies.  Blocks are rows x cols with leading dimension ldc; lists are
// n consecutive values.
void scale_block(int64_t rows, int64_t cols, cplx beta, cplx* c, int64_t ldc);
void scale_block(int64_t rows, int64_t cols, double beta, double* c, int64_t ldc);
void scale_list(int64_t n, cplx beta, cplx* c);

// beta*c + x with the same meaning of beta = 0 (c not read).  For loops
// that fuse the scaling with the update; callers hoist the test where the
// loop is hot.
inline cplx beta_plus(cplx beta, cplx c, cplx x) {
  return beta == cplx(0.0, 0.0) ? x : cmul(beta, c) + x;
}

// C := alpha*op(A)*B + beta*C with A an m x k coordinate list (val, rowind,
// colind, nnz).  'N', 'R': B is k x n and C m x n; 'T', 'C': B is m x n and
// C k x n.
void coo_zmm(char transa, int m, int n, int k, cplx alpha, const cplx* val, const int32_t* rowind,
             const int32_t* colind, int32_t nnz, const cplx* b, int ldb, cplx beta, cplx* c,
             int ldc);

// C := alpha*B*op(A) + beta*C with A an m x k coordinate list and B, C
// dense with `nrows` rows.  'N', 'R': B is nrows x m and C nrows x k;
// 'T', 'C': B is nrows x k and C nrows x m.
void coo_zmm_right(char transa, int nrows, int m, int k, cplx alpha, const cplx* val,
                   const int32_t* rowind, const int32_t* colind, int32_t nnz, const cplx* b,
                   int ldb, cplx beta, cplx* c, int ldc);

// Real C := alpha*op(A)*B + beta*C, A an m x k coordinate list ('N', 'T',
// 'C' = 'T').
void coo_dmm(char transa, int m, int n, int k, double alpha, const double* val,
             const int32_t* rowind, const int32_t* colind, int32_t nnz, const double* b, int ldb,
             double beta, double* c, int ldc);

// Real C := alpha*op(A)*B + beta*C, A an m x k matrix in compressed-row
// form: row r holds positions rowb[r-1] .. rowe[r-1]-1 (1-based) of val and
// colind.
void csr_dmm(char transa, int m, int n, int k, double alpha, const double* val,
             const int32_t* colind, const int32_t* rowb, const int32_t* rowe, const double* b,
             int ldb, double beta, double* c, int ldc);

// Compressed-row form (1-based) of the nonzero elements of the dense m x n
// matrix A: values acsr, columns ja (at most nzmax entries) and row starts
// ia(1..m+1).  Returns 0, or the row at which the nonzeros exceeded nzmax
// (the arrays then hold the rows before it).
int dense_to_csr(int m, int n, const double* a, int lda, int nzmax, double* acsr, int32_t* ja,
                 int32_t* ia);

// Sparse-entry index used by the kernels that pair entries: the entries of a
// list grouped by one of their indices (a stable counting sort, so list order
// is kept within each group).  Keys outside 1..nkeys are left out.  Storage
// grows on demand and is then reused, so rebuilding allocates nothing.
class CooBuckets {
 public:
  void build(int32_t nkeys, int32_t nnz, const int32_t* key);
  // 0-based list positions of the entries with key k (1 <= k <= nkeys);
  // empty for any other k.
  const int32_t* begin(int32_t k) const { return pos_.data() + first(k); }
  const int32_t* end(int32_t k) const { return pos_.data() + last(k); }

 private:
  int32_t first(int32_t k) const { return (k >= 1 && k <= nkeys_) ? start_[k - 1] : 0; }
  int32_t last(int32_t k) const { return (k >= 1 && k <= nkeys_) ? start_[k] : 0; }
  int32_t nkeys_ = 0;
  std::vector<int32_t> start_, pos_;
};

// One index per thread and slot, kept for the life of the thread.
CooBuckets& thread_buckets(int slot);

}  // namespace tirk
