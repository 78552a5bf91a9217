// Jobs and modes whose parts this build of tirk does not have yet.  A deck
// that asks for one is refused right after the deck is read, before any
// set-up work, with one line naming what is missing: a requested job is
// never skipped silently.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void refuse_unbuilt(State& s, int32_t init);

}  // namespace tirk
