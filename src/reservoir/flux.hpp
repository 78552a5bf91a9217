// Flux-induced cross correlation between two orbitals (group flux0).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Element k (1 = (1,1), 2 = (2,1), 3 = (1,2), 4 = (2,2)) of the normalised
// 2x2 coupling matrix of lead ialf (1 left, any other right) at the complex
// energy w.  Stops the run without megaflux or on unknown settings.
cplx crosscorr(const State& s, int32_t ialf, int32_t k, cplx w);

}  // namespace tirk
