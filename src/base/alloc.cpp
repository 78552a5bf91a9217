#include "base/alloc.hpp"

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

void alloc_failed(std::string_view name, double mbytes) {
  report().blank();
  report().w("allocate: error! cannot obtain storage for ", std::string(name));
  report().w("allocate: memory desired (MB) = ", mbytes);
  stop_run();
}

}  // namespace tirk
