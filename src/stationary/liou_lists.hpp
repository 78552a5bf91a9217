// The real Liouville-space superoperators of the fermionic operators as
// coordinate lists, for the transposed BiCG product: that product works on
// the real and the imaginary part of an ADO separately, each a real vector
// of nrho^2 numbers (element (i, j) at position i + nrho*(j-1)).
//
// List (iorbs, ispin, isgn, side, form) in auxmod is the real matrix of
//   side 1, form 1: rho -> op(a)*rho      side 2, form 1: rho -> rho*op(a)
//   side 1, form 2: rho -> op(a)*rho^T    side 2, form 2: rho -> rho^T*op(a)
// with op(a) = a^T for isgn 1 and a for isgn 2, a = a(iorbs, ispin); each
// holds nams*nrho entries (lenams).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Builds every list, checks each length against the nonzeros of the dense
// superoperator, sets nlams; reports the counts.
void pre_atrx_bicg(State& s);

// A copy of one list into the serial copy of auxmod (auxmod.copy, sized by
// pre_atrx_bicg), or into the calling thread's own copy (a LiouListCopy
// sized nlams by the thread's owner).
void lcpams(State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside, int32_t iform);
void lcpams_omp(const State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
                int32_t iform, LiouListCopy& out);

// The same copy, folded for vectors that keep only the lower triangle of a
// matrix: mode 0 moves an entry whose column is an element (i, j), i < j,
// to the column of (j, i) (a symmetric matrix: the real part of a Hermitian
// ADO); mode 1 also negates its value (antisymmetric: the imaginary part);
// mode 2 zeroes the entries whose row is such an element (the equations of
// the upper triangle removed); other modes leave the copy as it is.
void modlams(State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside, int32_t iform,
             int32_t mode);
void modlams_omp(const State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
                 int32_t iform, int32_t mode, LiouListCopy& out);

// y(1..n) := op(M) x for the list M (val, row, col; nnz entries, 1-based
// positions), op(M) = M for trans 'N'/'n', M^T for 'T'/'t'; repeated
// positions add up.  Another letter stops the run.
void ams_dcoogemv(char trans, int32_t n, const double* val, const int32_t* row,
                  const int32_t* col, int32_t nnz, const double* x, double* y);

}  // namespace tirk
