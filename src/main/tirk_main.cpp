// Process entry of tirk: the run reads its deck from standard input and
// takes no arguments.  Threads are made to wait passively first (the
// program may run itself again for that, before anything is read).  A
// failed check ends the run through stop_run(), which surfaces here as
// StopRun and becomes the exit status.
#include <cstdio>

#include "base/omp_env.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "main/tirk.hpp"

int main(int, char** argv) {
  tirk::ensure_passive_wait(argv);
  try {
    tirk::run_tirk();
  } catch (const tirk::StopRun& s) {
    tirk::report().flush();
    return s.status;
  }
  tirk::report().flush();
  return 0;
}
