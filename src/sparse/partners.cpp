/*
 * Compares the stored positions of each same-tier partner in the coupling table with those of the
 * ADO itself, and returns the counts and a description of the first mismatch.
 */
#include "sparse/partners.hpp"

#include <algorithm>

#include "hierarchy/coefwalk.hpp"
#include "sparse/store.hpp"

namespace tirk {

namespace {

struct SameVisitor : CoefVisitor {
  const Sparsemod* sp = nullptr;
  int64_t ado = 0;
  PartnerCheck* out = nullptr;
  void same(int, int32_t, const CoefEntry& e) {
    ++out->entries;
    const CooCView a = ado_coo(*sp, ado), b = ado_coo(*sp, e.partner);
    std::string why;
    // The counts are compared before the coordinates because std::equal reads a.nnz elements from
    // b too.
    if (e.conj)
      why = "is stored as a conjugate";
    else if (a.nnz != b.nnz)
      why = "holds " + std::to_string(b.nnz) + " elements, the ADO " + std::to_string(a.nnz);
    else if (!std::equal(a.row, a.row + a.nnz, b.row) || !std::equal(a.col, a.col + a.nnz, b.col))
      why = "holds other positions";
    if (why.empty()) return;
    // The post-increment lets only the first mismatch write its text; later ones just add to the
    // count.
    if (out->mismatched++ == 0)
      out->first = "ADO " + std::to_string(ado) + ": same-tier partner " + std::to_string(e.partner) + " " + why;
  }
};

}  // namespace

PartnerCheck check_same_tier_partners(const State& s) {
  PartnerCheck out;
  // Without psdfff nothing is walked, and zero entries count as aligned.
  if (!s.jobinfo.psdfff) return out;
  const Matmod& m = s.matmod;
  SameVisitor v;
  v.sp = &s.sparsemod;
  v.out = &out;
  for (int32_t t = 2; t <= s.adiabatic1.ntot; ++t)
    for (int64_t j = m.nfirst(t); j <= m.nlast(t); ++j) {
      v.ado = j;
      walk_coef(s, j, t, v);
    }
  return out;
}

}  // namespace tirk
