/*
 * Each of these three entry points ignores its arguments, reports which routine was asked for and
 * ends the run, so no caller regains control.
 */
#include "stationary/stationary_links.hpp"

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {
[[noreturn]] void missing(const char* what) {
  report().w("calc_ax_tfqmr_omp: ", what, " not available yet");
  stop_run();
}
}  // namespace

void stationary_calchs(State&, const Z2&) { missing("calchs"); }
void stationary_calcdhs(State&, double) { missing("calcdhs"); }
void stationary_prelude_trun(State&, const Z2&) { missing("prelude_trun"); }

}  // namespace tirk
