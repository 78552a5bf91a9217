/*
 * Both fatal exits behind the request templates: each writes its report through write_list_line
 * and then ends in stop_run, which must not come back, since both functions are declared noreturn.
 */
#include "base/alloc.hpp"

#include <string>
#include <vector>

#include "base/lines.hpp"
#include "base/stop.hpp"

namespace tirk {

void alloc_failed(std::string_view name, double mbytes) {
  write_list_line();
  write_list_line("allocate: error! cannot obtain storage for ", std::string(name));
  write_list_line("allocate: memory desired (MB) = ", mbytes);
  stop_run();
}

void request_mismatch(std::string_view name, const int64_t* have, const int64_t* want, int rank) {
  // Copied into vectors so that all rank extents print on one line.
  std::vector<int64_t> h(have, have + rank), w(want, want + rank);
  write_list_line();
  write_list_line("request: internal error! array ", std::string(name),
                  " is allocated with other extents");
  write_list_line("request: allocated extents = ", h);
  write_list_line("request: requested extents = ", w);
  stop_run();
}

}  // namespace tirk
