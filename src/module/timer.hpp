// Debug timer: CPU and wall-clock time between two points of a run, in
// numbered slots 1..255.
#pragma once

#include <cstdint>
#include <string_view>

#include "module/state.hpp"

namespace tirk {

void zq_dbg_timer_start(ZqTimer& t, int32_t ntimer);
void zq_dbg_timer_stop(ZqTimer& t, int32_t ntimer, std::string_view label = {});
void zq_dbg_timer_print(ZqTimer& t, int32_t ntimer, std::string_view label = {});
void zq_dbg_print_time(ZqTimer& t, std::string_view label);

}  // namespace tirk
