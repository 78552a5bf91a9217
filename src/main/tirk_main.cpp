// Process entry of tirk: the run reads its deck from standard input and
// takes no arguments.  A failed check ends the run through stop_run(), which
// surfaces here as StopRun and becomes the exit status.
#include <cstdio>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "main/tirk.hpp"

int main() {
  try {
    tirk::run_tirk();
  } catch (const tirk::StopRun& s) {
    tirk::report().flush();
    return s.status;
  }
  tirk::report().flush();
  return 0;
}
