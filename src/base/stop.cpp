#include "base/stop.hpp"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/lines.hpp"
#include "base/temporaries.hpp"

namespace tirk {

namespace {

// Standard output and standard error are one file (a terminal, or
// "> out 2>&1"): the reason is on it already.
bool same_output() {
  struct stat o {}, e {};
  if (::fstat(1, &o) != 0 || ::fstat(2, &e) != 0) return false;
  return o.st_dev == e.st_dev && o.st_ino == e.st_ino;
}

// A run whose report goes to a file still shows on the terminal why it
// stopped: the lines that explain the stop, repeated on standard error.
void repeat_on_stderr(const std::vector<std::string>& why) {
  if (why.empty() || line_writer().failed() || !line_writer().to_standard_output() || same_output()) return;
  std::string text;
  for (const std::string& l : why) text += (l.rfind("tirk:", 0) == 0 ? "" : "tirk: ") + l + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void stop_run(int status) {
  // Status 2 (an unconverged point) is a finished run: its report says so.
  const std::vector<std::string> why = status == 1 ? line_writer().closing_lines() : std::vector<std::string>();
  line_writer().flush();
  repeat_on_stderr(why);
  if (omp_in_parallel()) {
    remove_held_temporaries();  // no destructor runs past _Exit
    std::fflush(nullptr);
    std::_Exit(status);
  }
  throw StopRun(status);
}

}  // namespace tirk
