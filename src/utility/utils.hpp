// Small utilities used all over the program: ascending integer lists (the
// drawer lists of the ADOs), permutations with their parity, factorials,
// 1-based index splitting, Hermiticity and nonzero-pattern checks, largest
// elements of matrices, and the fixed-layout matrix prints of the report.
//
// Conventions: lists and matrices are passed as pointers to their first
// element; positions, rows and columns are 1-based as in the rest of the
// program; matrices are column-major with the leading dimension given.
// A refused argument prints the routine's lines and stops the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/array.hpp"

namespace tirk {

struct State;

// ---------------------------------------------------------------- lists

// dst(1..n+1) := src(1..n) with value inserted after every element <= value;
// pos is the position it takes.  dst may be the same array as src.
void add2list(const int32_t* src, int32_t lsrc, int32_t n, int32_t* dst, int32_t ldst,
              int32_t value, int32_t& pos);

// Removes the first occurrence of value from the ascending list vec(1..nlen)
// by shifting the tail left (vec(nlen) keeps its old value); pos is where it
// was, 0 when absent.
void remove4list2(int32_t* vec, int32_t nlen, int32_t value, int32_t& pos);

// dst(1..n-1) := src(1..n) without position k.
void remove4list(const int32_t* src, int32_t lsrc, int32_t n, int32_t* dst, int32_t ldst,
                 int32_t k);

// Removes the elements vecinp(1..nlen) one after the other from a copy vec1
// of the ascending list vec0(1..len0); ipos(i) is the position of vecinp(i)
// in the list left after the first i-1 removals.  ipos has room for len0.
void findsubvec(const int32_t* vec0, int32_t len0, const int32_t* vecinp, int32_t nlen,
                int32_t* vec1, int32_t& nrest, int32_t* ipos);

// First position of value in vec(1..n) (iflag 0), or pos 0 and iflag -1.
void check_inum_vec(int32_t value, const int32_t* vec, int32_t n, int32_t& pos, int32_t& iflag);

// Multiset containment of nvec1 in nvec2 (imode 1) or of nvec2 in nvec1
// (imode 2): pos is the first element without a partner, 0 when all have one.
void comp_inum_vec12(const int32_t* nvec1, int32_t ndim1, const int32_t* nvec2, int32_t ndim2,
                     int32_t* work1, int32_t* work2, int32_t imode, int32_t& pos);

// vecout := next permutation of vecinp in lexicographic order; sign is the
// parity of the permutation taking vecinp to vecout.
void genpermute(int32_t nlen, const int32_t* vecinp, int32_t* vecout, int32_t& sign);

// Stable insertion sort of arr(1..n), ascending.
void piksrt(int32_t n, double* arr);

// ---------------------------------------------------------------- integers

// n!; 1 for n <= 1.  A result beyond 2^63-1 saturates at INT64_MAX.
int64_t ifrac(int32_t n);
// n!/m! = (m+1)(m+2)...n; 1 for n <= m.  Saturates like ifrac.
int64_t ifrac2(int32_t n, int32_t m);

// 1-based remainder and quotient: r in 1..b with a = (q-1)*b + r.
void jmod(int32_t a, int32_t b, int32_t& r, int32_t& q);

// The orbital-spin block of drawer idraw: ceil(idraw/(norbs*nspin)).
int32_t imodms(const State& s, int32_t idraw);

// ---------------------------------------------------------------- checks

// W := A - A^H (leading dimension ndim; A has leading dimension n); dev is the
// largest modulus of W; lherm = 1 when dev <= 1e-12, 0 otherwise (also when
// dev is not finite).
void checkhermicity(const cplx* A, int32_t n, cplx* W, int32_t ndim, int32_t& lherm,
                    double& dev);

// ndiff counts the positions where exactly one of |A(i,j)|, |B(i,j)| exceeds
// thres; lsame = 1 when there is none.
void checksparsity(const cplx* A, const cplx* B, int32_t n, int32_t ndim, double thres,
                   int32_t& lsame, int32_t& ndiff);

void dmaxmat(int32_t m, int32_t n, const double* A, int32_t lda, double& amax);
// Also the position of the maximum (the last one in column order on ties).
void dmaxmat2(int32_t m, int32_t n, const double* A, int32_t lda, double& amax, int32_t& i,
              int32_t& j);
void cmaxmat(int32_t m, int32_t n, const cplx* A, int32_t lda, double& amax);
void dmaxdiffzmat(int32_t m, int32_t n, const cplx* A, int32_t lda, const cplx* B, int32_t ldb,
                  double& amax);

// ---------------------------------------------------------------- prints

// Real m x n matrix (leading dimension m) in blocks of five columns.
void amatout(int32_t m, int32_t n, const double* A);
// Complex m x n matrix (leading dimension m): real part, then imaginary part;
// work holds m*n reals.
void cmatout(int32_t m, int32_t n, const cplx* A, double* work);
// Symmetric n x n matrix stored packed, (i,j) with i >= j at i(i-1)/2 + j.
void symout(int32_t n, const double* ap, std::string_view title);

}  // namespace tirk
