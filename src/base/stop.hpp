// The one way a run ends on a failed check: the lines explaining the failure
// have already been written to the report; stop_run() flushes the report and
// ends the run with status 1.  The lines that explain the stop (the block of
// lines written since the previous flush that begins at the stop's "error"
// line, LineWriter::closing_lines) go to standard error as well, each
// prefixed by "tirk: ", when the report goes to another file.
//
// stop_run() throws StopRun; tirk's entry point catches it and returns the
// status, and tests catch it to assert on the stop.  Inside an OpenMP
// parallel region an exception cannot leave the region, so there the process
// ends at once after the flush.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tirk {

struct StopRun : std::exception {
  int status;
  explicit StopRun(int s = 1) : status(s) {}
  const char* what() const noexcept override { return "tirk: run stopped"; }
};

[[noreturn]] void stop_run(int status = 1);

// Repeats report text on standard error, "tirk: " before each non-empty line
// (blanks trimmed; a line that starts with "tirk:" keeps its own), under the
// rule of the stop lines: only while the report goes to standard output and
// standard error is another file or terminal.  For the lines that bear on
// what a result means (io/report.hpp: Report::warn), which a user whose
// report goes to a file would otherwise not see.
void repeat_on_terminal(std::string_view text);

}  // namespace tirk
