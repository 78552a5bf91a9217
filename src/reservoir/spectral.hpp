// Spectral options of the leads (group specfunc) and, for the frequency
// terms (mfdjob), the frequency grid (group wgrids).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Reads group specfunc, refuses the band-shape combinations that are not
// supported, sets yshift and, with mfdjob, reads group wgrids and builds
// the grid wl0/wl1, the quadrature wkln/dkln and allocates spectral, focc.
void read_spectral_options(State& s, int32_t init);

}  // namespace tirk
