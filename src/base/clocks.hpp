// Clock and calendar: process CPU time, a 64-bit wall-clock count with its
// rate, and the local date and time.
#pragma once

#include <cstdint>

namespace tirk {

double cpu_time();  // seconds of CPU used by the process

struct ClockReading {
  int64_t count;
  int64_t rate;  // counts per second
};
ClockReading wall_clock();

struct DateTime {
  int year, month, day, hour, minute, second, millisecond;
};
DateTime local_date_time();

}  // namespace tirk
