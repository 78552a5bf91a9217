// The sparse ADO store: every ADO held in coordinate form on a nonzero
// pattern fixed before the job (shared state group `sparsemod`).
//
// Layout (all 1-based, plain arrays, no hidden state):
//   lunk_spa            number of stored elements of all ADOs together
//   nnz_spa(j)          number of stored elements of ADO j (j = 1..nunk)
//   ind_spa(j)          position of ADO j's first element in the flat arrays:
//                       ind_spa(1) = 1, ind_spa(j+1) = ind_spa(j) + nnz_spa(j)
//                       (a position, not an offset from 0); an empty ADO has
//                       the start of the ADO after it
//   irow_spa(k), icol_spa(k)   row and column (1..nrho) of element k
//   rho_spa(k)          its value
// ADO j owns positions ind_spa(j) .. ind_spa(j) + nnz_spa(j) - 1 of irow_spa,
// icol_spa and rho_spa.  ADOs follow one another in ADO order (tier by
// tier), so lunk_spa is the sum of all nnz_spa and ADO 1, the reduced
// density matrix, sits at positions 1 .. nnz_spa(1).  Within an ADO the
// elements are in column-major order: columns ascending, rows ascending
// within a column, each (row, column) once.
//
// The older-pattern arrays (suffix 0) have the same layout; they hold the
// pattern of an earlier run while its values are carried into the present
// one.  A product sees one ADO through ado_coo(): a coordinate list of the
// ADO's count at its start position (kernels of utility/coo.hpp and the
// operator products take such lists).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "base/ado_store.hpp"
#include "module/state.hpp"
#include "utility/fermiop.hpp"

namespace tirk {

// Threshold of every pattern comparison of the builders: 1e-12 under the
// eigenstate projector, else 1e-32.
inline double pattern_threshold(const State& s) { return s.project.lproj ? 1e-12 : 1e-32; }

// Whether every value of v[0..n-1] is a finite number.
inline bool all_finite(const cplx* v, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k].real()) || !std::isfinite(v[k].imag())) return false;
  return true;
}

// ADO j of the store as a coordinate list (values writable / read-only).
inline CooView ado_coo(Sparsemod& sp, int64_t j) {
  const int64_t at = sp.ind_spa(j);
  return {sp.rho_spa.data() + (at - 1), sp.irow_spa.data() + (at - 1), sp.icol_spa.data() + (at - 1),
          sp.nnz_spa(j)};
}
inline CooCView ado_coo(const Sparsemod& sp, int64_t j) {
  const int64_t at = sp.ind_spa(j);
  return {sp.rho_spa.data() + (at - 1), sp.irow_spa.data() + (at - 1), sp.icol_spa.data() + (at - 1),
          sp.nnz_spa(j)};
}

// A pattern in the store's layout, as plain views: counts and starts of
// nunk ADOs and the coordinates of lunk elements.
struct PatternView {
  int64_t nunk = 0, lunk = 0;
  const int32_t* nnz = nullptr;  // nnz(1..nunk) at nnz[0..nunk-1]
  const int64_t* ind = nullptr;
  const int32_t* irow = nullptr;  // irow(1..lunk) at irow[0..lunk-1]
  const int32_t* icol = nullptr;
};
PatternView present_pattern(const Sparsemod& sp, int64_t nunk);
PatternView cf_pattern_view(const Sparsemod& sp, int64_t nunk);

// The arrays of one pattern in the store's layout, for the builders that
// lay it out: the ADO store's, or the correlation functions' own pattern
// (nnzcf_spa, indcf_spa, irowcf_spa, icolcf_spa, lunkcf_spa), with the
// value vectors that live on it (allocated, zeroed, once it is laid out).
struct PatternArrays {
  I1* nnz;
  L1* ind;
  I1* irow;
  I1* icol;
  int64_t* lunk;
  Z1* val[2];  // null when absent
  const char* name;  // suffix of the array names: "_spa" or "cf_spa"
};
PatternArrays ado_store_arrays(Sparsemod& sp);
PatternArrays cf_store_arrays(Sparsemod& sp);
// Releases the arrays of a pattern and its value vectors (lunk := 0).
void release_pattern(const PatternArrays& p);
// Allocates the values (zeroed) on a laid-out pattern.
void allocate_pattern_values(const PatternArrays& p);
PatternView older_pattern(const Sparsemod& sp, int64_t nunk);

// Checks the structural facts of a pattern: counts in 0..nrho^2, ind(1) = 1
// and the start chain, the sum of the counts equal to lunk, coordinates in
// 1..nrho and column-major order without repeats within each ADO.  Returns
// an empty string when they hold, else what failed.
std::string check_pattern(const PatternView& p, int32_t nrho);

// Allocates the store's index arrays for nunk ADOs (zeroed).
void allocate_pattern_index(Sparsemod& sp, int64_t nunk);

// Memory of the pattern in MB as the set-up reports it: 12 bytes per ADO
// and 24 per stored element, plus the older pattern when it is kept.
double pattern_megabytes(const State& s);

// A pattern with the values val (p.lunk of them, in its layout), as the
// hierarchy products read it; sparse_ados: the store's pattern.
SparseAdosC ados_on(const PatternView& p, int32_t nrho, const cplx* val);
SparseAdosC sparse_ados(const State& s, const cplx* val);

}  // namespace tirk
