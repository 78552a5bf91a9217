#include "base/stop.hpp"

#include <omp.h>

#include <cstdio>
#include <cstdlib>

#include "base/lines.hpp"

namespace tirk {

void stop_run(int status) {
  line_writer().flush();
  if (omp_in_parallel()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  throw StopRun(status);
}

}  // namespace tirk
