// Hand-over of the finished expansion: scaling (lscale), the final cb table,
// decoupled operators (jomit), retained drawers (indexdraw) and cbmax.
#pragma once

#include "module/state.hpp"

namespace tirk {

void handover_expansion(State& s);

}  // namespace tirk
