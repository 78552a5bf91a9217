/*
 * Lets a deck value pass when it is finite and within max_deck_scale, the bound itself included,
 * and otherwise reports it and stops the run.
 */
#include "io/value_bound.hpp"

#include <cmath>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

void require_scale(std::string_view who, std::string_view where, std::string_view key, double v) {
  if (std::isfinite(v) && std::abs(v) <= max_deck_scale) return;
  auto& rep = report();
  rep.blank();
  rep.w(std::string(who) + ": error! " + std::string(key) + " = ", v,
        " in " + std::string(where) + " is not a finite value of magnitude at most 1e100 ");
  stop_run();
}

}  // namespace tirk
