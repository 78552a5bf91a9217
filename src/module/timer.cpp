/*
 * Keeps the start readings of each slot in the caller's ZqTimer and reports the time elapsed since
 * then. A slot must be started before it can be stopped or printed; a call out of order writes an
 * error and leaves the slot's readings alone. Printing keeps the start, so later readings still
 * count from it, while stopping frees the slot. A separate running clock, independent of the
 * slots, starts itself on first use.
 */
#include "module/timer.hpp"

#include <string>

#include "base/clocks.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Not the opposite of idle: a slot with clock 5 and CPU -1 is neither, so start and stop both
// refuse it.
bool running(const ZqTimer& t, int n) { return t.clock_start[n] >= 0 && t.cpu_start[n] >= -1e-8; }
bool idle(const ZqTimer& t, int n) { return t.clock_start[n] < 0 && t.cpu_start[n] < 0; }

// Labels are texts of 30 characters.
std::string label30(std::string_view label) {
  std::string s(label.substr(0, 30));
  s.resize(30, ' ');
  return s;
}

// Stop and print share everything but their words and whether the slot ends.
void report_slot(ZqTimer& t, int32_t n, std::string_view label, bool stop) {
  auto& rep = report();
  if (!running(t, n)) {
    const char* who = stop ? "zq_dbg_timer_stop : error! " : "zq_dbg_timer_print: error! ";
    rep.f("(A, 'ntimer=', I4, ' is not running!')", std::string(who), n);
    rep.f("(A, 'clock_start= ', I4, ' cpu_start= ', F15.5)", std::string(who),
          t.clock_start[n], t.cpu_start[n]);
    return;
  }
  const double cpu = cpu_time() - t.cpu_start[n];
  const ClockReading c = wall_clock();
  t.clock_rate = c.rate;
  // Counts become seconds through the rate: 1500 - 500 counts at 1000 per second give 1.0.
  const double real = static_cast<double>(c.count - t.clock_start[n]) / static_cast<double>(c.rate);
  const std::string head = stop ? "ZQ_DBG_TIMER_STOP : ntimer=" : "zq_dbg_timer_print: ntimer=";
  const std::string l = label.empty() ? std::string() : label30(label);
  if (stop)
    rep.f("(A, I4, ' CPU=[', F15.5, '] REAL= [', F15.5, '] ', A)", head, n, cpu, real, l);
  else
    rep.f("(A, I4, ' cpu=[', F15.5, '] real= [', F15.5, '] ', A)", head, n, cpu, real, l);
  if (stop) {
    // Both readings must turn negative, or idle() would refuse the next start.
    t.clock_start[n] = -1;
    t.cpu_start[n] = -1.0;
  }
}

}  // namespace

void zq_dbg_timer_start(ZqTimer& t, int32_t n) {
  auto& rep = report();
  if (idle(t, n)) {
    t.cpu_start[n] = cpu_time();
    const ClockReading c = wall_clock();
    t.clock_start[n] = c.count;
    t.clock_rate = c.rate;
    rep.f("('zq_dbg_timer_start: ntimer=', I4)", n);
  } else {
    rep.f("('zq_dbg_timer_start: error! ntimer=', I0, ' is already running!')", n);
    rep.f("('zq_dbg_timer_start: error! clock_start= ', I0, ' cpu_start= ', F15.5)",
          t.clock_start[n], t.cpu_start[n]);
  }
  if (t.clock_rate == 0) t.clock_rate = wall_clock().rate;
}

void zq_dbg_timer_stop(ZqTimer& t, int32_t n, std::string_view label) {
  report_slot(t, n, label, true);
}

void zq_dbg_timer_print(ZqTimer& t, int32_t n, std::string_view label) {
  report_slot(t, n, label, false);
}

void zq_dbg_print_time(ZqTimer& t, std::string_view label) {
  auto& rep = report();
  // Zero marks a clock not yet started, so the first call reports a real time near 0.
  if (t.print_start == 0) {
    const ClockReading c = wall_clock();
    t.print_start = c.count;
    t.print_rate = c.rate;
    rep.f("('zq_debug_clockstart= ', I0)", t.print_start);
  }
  if (t.print_rate == 0) {
    t.print_rate = wall_clock().rate;
    rep.f("('zq_debug_clockrate= ', I0)", t.print_rate);
  }
  // Taken as it is, with no start reading subtracted, unlike the slots' CPU time.
  const double cpu = cpu_time();
  const ClockReading c = wall_clock();
  t.print_rate = c.rate;
  const double real = static_cast<double>(c.count - t.print_start) / static_cast<double>(c.rate);
  rep.f("('zq_debug_time: cpu=[', F15.5, '] real= [', F15.5, '] ', A)", cpu, real, label30(label));
}

}  // namespace tirk
