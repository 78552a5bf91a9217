// The end of a run: group dos, the release of the shared arrays and the end
// report (CPU times, memory estimates, the finishing date).
#pragma once

#include "base/clocks.hpp"
#include "module/state.hpp"

namespace tirk {

// Group dos into the correlation-function record; returns ldos.  With ldos
// the limits of the job's mode are checked (a bad value stops the run);
// without it, and with `say_unused`, every other key the group gives is
// named in a warning (the group is read twice: the first read says it).
bool read_dos(State& s, bool say_unused = false);
// Releases every shared array and prints the end report.
void end_report(State& s);
// The same with a given finishing time (the clock is read by end_report(s)).
void end_report(State& s, const DateTime& now);

}  // namespace tirk
