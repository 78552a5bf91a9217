/*
 * Gives the several sparse patterns of the run one common shape, so that the same routines can
 * work on any of them. Views carry pointers for reading, while PatternArrays points at the store's
 * own arrays and length, so allocation and release act on the store itself. Views borrow their
 * memory and must be taken again after the arrays are reallocated. Positions and coordinates count
 * from 1.
 */
#include "sparse/store.hpp"

#include "base/alloc.hpp"

namespace tirk {

PatternView present_pattern(const Sparsemod& sp, int64_t nunk) {
  return {nunk, sp.lunk_spa, sp.nnz_spa.data(), sp.ind_spa.data(), sp.irow_spa.data(), sp.icol_spa.data()};
}

PatternView cf_pattern_view(const Sparsemod& sp, int64_t nunk) {
  return {nunk, sp.lunkcf_spa, sp.nnzcf_spa.data(), sp.indcf_spa.data(), sp.irowcf_spa.data(),
          sp.icolcf_spa.data()};
}

PatternArrays ado_store_arrays(Sparsemod& sp) {
  return {&sp.nnz_spa, &sp.ind_spa, &sp.irow_spa, &sp.icol_spa, &sp.lunk_spa, {&sp.rho_spa, nullptr}, "_spa"};
}

PatternArrays cf_store_arrays(Sparsemod& sp) {
  return {&sp.nnzcf_spa, &sp.indcf_spa,  &sp.irowcf_spa, &sp.icolcf_spa,
          &sp.lunkcf_spa, {&sp.brhoh_spa, &sp.brhoa_spa}, "cf_spa"};
}

// The second value slot is null for the ADO store, which has one value vector, hence the test.
// Zeroing the length keeps it in step with the emptied arrays.
void release_pattern(const PatternArrays& p) {
  p.nnz->deallocate();
  p.ind->deallocate();
  p.irow->deallocate();
  p.icol->deallocate();
  for (Z1* v : p.val)
    if (v) v->deallocate();
  *p.lunk = 0;
}

// The length must already be final, because each value vector is sized from it.
void allocate_pattern_values(const PatternArrays& p) {
  for (Z1* v : p.val)
    if (v) request(*v, std::string("value vector of ") + p.name, *p.lunk);
}

PatternView older_pattern(const Sparsemod& sp, int64_t nunk) {
  return {nunk, sp.lunk_spa0, sp.nnz_spa0.data(), sp.ind_spa0.data(), sp.irow_spa0.data(),
          sp.icol_spa0.data()};
}

// Returns an empty string for a sound pattern, else the first fault found. Counts 2, 0, 3 need
// starts 1, 3, 3 and a stored length of 5; an empty ADO shares its start with the next one. The
// chain is verified completely first, so the second pass cannot index beyond the stored length.
std::string check_pattern(const PatternView& p, int32_t nrho) {
  const int64_t n2 = static_cast<int64_t>(nrho) * nrho;
  if (p.nunk < 1) return "no ADO";
  if (p.lunk < 0) return "negative number of stored elements";
  int64_t next = 1;
  for (int64_t j = 0; j < p.nunk; ++j) {
    const int64_t n = p.nnz[j];
    if (n < 0 || n > n2) return "element count of ADO " + std::to_string(j + 1) + " outside 0..nrho^2";
    if (p.ind[j] != next) return "start position of ADO " + std::to_string(j + 1) + " out of the chain";
    next += n;
    if (next - 1 > p.lunk) return "element counts exceed the stored length";
  }
  if (next - 1 != p.lunk) return "element counts do not add up to the stored length";
  for (int64_t j = 0; j < p.nunk; ++j) {
    int64_t prev = -1;
    for (int64_t k = p.ind[j] - 1; k < p.ind[j] - 1 + p.nnz[j]; ++k) {
      const int32_t r = p.irow[k], c = p.icol[k];
      if (r < 1 || r > nrho || c < 1 || c > nrho)
        return "coordinates of ADO " + std::to_string(j + 1) + " outside 1..nrho";
      // Zero-based column-major position: with nrho = 4, row 2 of column 3 gives 2 * 4 + 1 = 9.
      // Keys must rise strictly, so a repeated element is rejected as well.
      const int64_t key = static_cast<int64_t>(c - 1) * nrho + (r - 1);
      if (key <= prev) return "elements of ADO " + std::to_string(j + 1) + " not in column-major order";
      prev = key;
    }
  }
  return {};
}

void allocate_pattern_index(Sparsemod& sp, int64_t nunk) {
  sp.nnz_spa.deallocate();
  sp.ind_spa.deallocate();
  sp.nnz_spa.allocate(nunk);
  sp.ind_spa.allocate(nunk);
}

double pattern_megabytes(const State& s) {
  const auto& sp = s.sparsemod;
  const double nunk = static_cast<double>(s.info3.nunk);
  // Each ADO takes 12 bytes for its count and start, each element 24 for a complex value and two
  // coordinates. The older pattern below is counted without values, hence 8 per element.
  double m = (12.0 * nunk + 24.0 * static_cast<double>(sp.lunk_spa)) / 1048576.0;
  if (sp.iread_spa == 1) m += (12.0 * nunk + 8.0 * static_cast<double>(sp.lunk_spa0)) / 1048576.0;
  return m;
}

// Nothing is copied: val must follow the positions of p, and both must outlive the result.
SparseAdosC ados_on(const PatternView& p, int32_t nrho, const cplx* val) {
  SparseAdosC v;
  v.val = val;
  v.ind = p.ind;
  v.nnz = p.nnz;
  v.irow = p.irow;
  v.icol = p.icol;
  v.n = nrho;
  v.nunk = p.nunk;
  v.lunk = p.lunk;
  return v;
}

SparseAdosC sparse_ados(const State& s, const cplx* val) {
  return ados_on(present_pattern(s.sparsemod, s.info3.nunk), s.info1.nrho, val);
}

}  // namespace tirk
