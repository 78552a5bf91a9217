// The Fortran BLAS and LAPACK entry points used by tirk, declared once here,
// with thin typed wrappers.  Column-major storage, Fortran calling convention
// (every argument by address, hidden string lengths at the end).  Each
// wrapper holds the team the library opens outside a parallel region to the
// cores (LibraryTeam, base/omp_env.hpp).
#pragma once

#include <complex>
#include <cstddef>

#include "base/omp_env.hpp"
#include "base/view.hpp"

namespace tirk {
using blas_cplx = std::complex<double>;
}

extern "C" {
// BLAS level 3
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const tirk::blas_cplx* alpha, const tirk::blas_cplx* a, const int* lda,
            const tirk::blas_cplx* b, const int* ldb, const tirk::blas_cplx* beta,
            tirk::blas_cplx* c, const int* ldc, size_t, size_t);
// Two character arguments, side and uplo, hence two trailing size_t lengths; the wrappers pass 1
// for each.
void zhemm_(const char* side, const char* uplo, const int* m, const int* n,
            const tirk::blas_cplx* alpha, const tirk::blas_cplx* a, const int* lda,
            const tirk::blas_cplx* b, const int* ldb, const tirk::blas_cplx* beta,
            tirk::blas_cplx* c, const int* ldc, size_t, size_t);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, size_t, size_t);
// BLAS level 2
void zgemv_(const char* trans, const int* m, const int* n, const tirk::blas_cplx* alpha,
            const tirk::blas_cplx* a, const int* lda, const tirk::blas_cplx* x, const int* incx,
            const tirk::blas_cplx* beta, tirk::blas_cplx* y, const int* incy, size_t);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, size_t);
// LAPACK
void zheev_(const char* jobz, const char* uplo, const int* n, tirk::blas_cplx* a, const int* lda,
            double* w, tirk::blas_cplx* work, const int* lwork, double* rwork, int* info, size_t,
            size_t);
void zgeev_(const char* jobvl, const char* jobvr, const int* n, tirk::blas_cplx* a, const int* lda,
            tirk::blas_cplx* w, tirk::blas_cplx* vl, const int* ldvl, tirk::blas_cplx* vr,
            const int* ldvr, tirk::blas_cplx* work, const int* lwork, double* rwork, int* info,
            size_t, size_t);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, size_t, size_t);
// No character arguments here or in zgetri_, so no hidden lengths follow info.
void zgetrf_(const int* m, const int* n, tirk::blas_cplx* a, const int* lda, int* ipiv, int* info);
void zgetri_(const int* n, tirk::blas_cplx* a, const int* lda, const int* ipiv,
             tirk::blas_cplx* work, const int* lwork, int* info);
double dlamch_(const char* cmach, size_t);
}

namespace tirk::blas {

// Scalars come by value so that callers may pass literals, and their local addresses go to
// Fortran. op(A) is m x k, op(B) k x n and C m x n. With beta zero, C need not be set beforehand.
inline void zgemm(char ta, char tb, int m, int n, int k, blas_cplx alpha, const blas_cplx* a,
                  int lda, const blas_cplx* b, int ldb, blas_cplx beta, blas_cplx* c, int ldc) {
  // Named, so that it lives until the library call has returned; an unnamed temporary would end at
  // its semicolon, before the call.
  const LibraryTeam team;
  zgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// Only the triangle of A named by uplo is read. A is of order m for side 'L' and of order n for
// 'R'; B and C are m x n.
inline void zhemm(char side, char uplo, int m, int n, blas_cplx alpha, const blas_cplx* a, int lda,
                  const blas_cplx* b, int ldb, blas_cplx beta, blas_cplx* c, int ldc) {
  const LibraryTeam team;
  zhemm_(&side, &uplo, &m, &n, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// The same on square views of one order n: C := alpha op(A) op(B) + beta C,
// and C := alpha A B (side 'L') or alpha B A ('R') + beta C with A Hermitian.
inline void zgemm(char ta, char tb, blas_cplx alpha, ZCView a, ZCView b, blas_cplx beta, ZView c) {
  // All three sizes come from c.n, so a and b must have that order too; nothing here compares
  // them. Each view keeps its own leading dimension.
  zgemm(ta, tb, c.n, c.n, c.n, alpha, a.p, a.ld, b.p, b.ld, beta, c.p, c.ld);
}
inline void zhemm(char side, char uplo, blas_cplx alpha, ZCView a, ZCView b, blas_cplx beta,
                  ZView c) {
  // The Hermitian matrix is passed as a for either side, even where 'R' puts it on the right of
  // the product.
  zhemm(side, uplo, c.n, c.n, alpha, a.p, a.ld, b.p, b.ld, beta, c.p, c.ld);
}
inline void dgemm(char ta, char tb, int m, int n, int k, double alpha, const double* a, int lda,
                  const double* b, int ldb, double beta, double* c, int ldc) {
  const LibraryTeam team;
  dgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
// m and n are the shape of A as stored, whatever t is: for 'N' x holds n elements and y m, for 'T'
// or 'C' the reverse.
inline void zgemv(char t, int m, int n, blas_cplx alpha, const blas_cplx* a, int lda,
                  const blas_cplx* x, int incx, blas_cplx beta, blas_cplx* y, int incy) {
  const LibraryTeam team;
  zgemv_(&t, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
inline void dgemv(char t, int m, int n, double alpha, const double* a, int lda, const double* x,
                  int incx, double beta, double* y, int incy) {
  const LibraryTeam team;
  dgemv_(&t, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
// Eigenvalues reach w in ascending order; a is overwritten, by the eigenvectors when jobz is 'V'.
// work needs at least 2n-1 elements and rwork 3n-2: for n = 4, 7 and 10. With lwork = -1 the call
// only puts the best size in work[0]. A nonzero result is a failure the caller must test: negative
// for a bad argument, positive for no convergence.
inline int zheev(char jobz, char uplo, int n, blas_cplx* a, int lda, double* w, blas_cplx* work,
                 int lwork, double* rwork) {
  int info = 0;
  const LibraryTeam team;
  zheev_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, rwork, &info, 1, 1);
  return info;
}
// For a general matrix: the eigenvalues in w are complex and in no promised order, and a is
// destroyed. work needs at least 2n elements, and rwork 2n.
inline int zgeev(char jobvl, char jobvr, int n, blas_cplx* a, int lda, blas_cplx* w, blas_cplx* vl,
                 int ldvl, blas_cplx* vr, int ldvr, blas_cplx* work, int lwork, double* rwork) {
  int info = 0;
  const LibraryTeam team;
  zgeev_(&jobvl, &jobvr, &n, a, &lda, w, vl, &ldvl, vr, &ldvr, work, &lwork, rwork, &info, 1, 1);
  return info;
}
// The real symmetric counterpart of zheev: no rwork, but work needs at least 3n-1 elements.
inline int dsyev(char jobz, char uplo, int n, double* a, int lda, double* w, double* work,
                 int lwork) {
  int info = 0;
  const LibraryTeam team;
  dsyev_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, &info, 1, 1);
  return info;
}
// Overwrites a with its L and U factors and fills ipiv with min(m, n) row interchanges, 1-based. A
// positive result i means that U(i,i) is exactly zero, so the factors cannot be used to invert or
// solve.
inline int zgetrf(int m, int n, blas_cplx* a, int lda, int* ipiv) {
  int info = 0;
  const LibraryTeam team;
  zgetrf_(&m, &n, a, &lda, ipiv, &info);
  return info;
}
// Takes a and ipiv as zgetrf left them and overwrites a with the inverse, so zgetrf must have
// returned 0 first. work needs at least n elements.
inline int zgetri(int n, blas_cplx* a, int lda, const int* ipiv, blas_cplx* work, int lwork) {
  int info = 0;
  const LibraryTeam team;
  zgetri_(&n, a, &lda, ipiv, work, &lwork, &info);
  return info;
}
// Looks up a machine constant, with no matrix work to share out, so it holds no LibraryTeam.
inline double dlamch(char c) { return dlamch_(&c, 1); }

}  // namespace tirk::blas
