// The same-tier coupling of a multi-exponent expansion term (psdfff) adds
// the partner's stored values to the ADO's position by position.  That is
// right only when the partner (the ADO whose drawer differs in the term
// index alone) holds exactly the ADO's pattern, entry for entry, and is
// stored as it is (not as a conjugate).  The probing gives such partners
// the same pattern when their lower-tier couplings match, but screening
// (lomit) and the filter (lfilter) weigh the term index, and a
// coincidental cancellation in the random probe could differ.  The
// hierarchy products on the sparse store therefore expand every partner
// from its own pattern (an add by coordinate, right for any patterns); this
// check tells whether a positional add would have been safe.
#pragma once

#include <cstdint>
#include <string>

#include "module/state.hpp"

namespace tirk {

struct PartnerCheck {
  int64_t entries = 0;     // same-tier entries examined
  int64_t mismatched = 0;  // of them, partners whose pattern differs or that are stored conjugated
  std::string first;       // the first mismatch, described ("" when none)
  bool aligned() const { return mismatched == 0; }
};

// Walks every ADO's same-tier entries in the coupling table and compares
// each partner's pattern with the ADO's in the present store.
PartnerCheck check_same_tier_partners(const State& s);

}  // namespace tirk
