// The job's early checks: every group that the job reads after its first
// solve or time step (convergence, thermopower switch, the time evolution's
// groups after a stationary solve) read by its own reader, without its
// lines, right after the deck head and the physics groups, so that a
// misspelt key or a value out of range is refused before any work instead
// of after a whole solve.  The groups are read again where they are used,
// with their lines, as before.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void check_job_groups(State& s, int32_t init);

}  // namespace tirk
