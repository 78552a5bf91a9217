// Term counts, derived sizes, scratch storage and the storage of the
// reservoir expansion.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Band (Drude) term count, ncor, nsopr, nopr, ndrawer, nrho, the summary
// lines, the per-step work matrices (tmpmatmod) and the operator-product
// scratch.
void set_term_counts(State& s);

// norbsx and every array of the expansion and drawer maps; dpm, dmatsu,
// dbeta.
void allocate_expansion(State& s);

}  // namespace tirk
