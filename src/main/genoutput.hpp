// Start banner, start date and the echo of the input deck.
#pragma once

#include "base/clocks.hpp"
#include "module/state.hpp"

namespace tirk {

inline constexpr double tirk_version = 1.0;

void genoutput(const State& s);
// The same with a given start time (the clock is read by genoutput()).
void genoutput(const State& s, const DateTime& now);

}  // namespace tirk
