/*
 * Reads the process CPU clock, the steady clock and the local calendar, each call independent of
 * the others.
 */
#include "base/clocks.hpp"

#include <chrono>
#include <ctime>

namespace tirk {

double cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

ClockReading wall_clock() {
  using namespace std::chrono;
  // The steady clock's origin is arbitrary, so only differences count: 2500000 counts are 2.5 s.
  const auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return {static_cast<int64_t>(us), 1000000};
}

DateTime local_date_time() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm stops at seconds; the milliseconds come from the same reading, 1234567 giving 567.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(ms)};
}

}  // namespace tirk
