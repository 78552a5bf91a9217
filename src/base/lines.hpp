// The one writer of the run's output lines (the report).  Every line goes
// through it as one locked write, so lines written from several threads at
// once (a kernel refusing its input inside a parallel region) never
// interleave.  io/report.hpp builds the report's list-directed and
// formatted lines on it; base/ itself writes its error lines here directly,
// which keeps base/ free of io/.
#pragma once

#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/outvalues.hpp"

namespace tirk {

class LineWriter {
 public:
  LineWriter();
  // s followed by a newline, in one locked write.
  void line(std::string_view s);
  // s as it is (it may hold several lines, each ending in a newline), in one
  // locked write.
  void text(std::string_view s);
  // Flushes the stream; when it cannot take the lines (its state failed),
  // says so on standard error and stops the run with status 1 (once).
  void flush();
  // Whether a write to the stream failed.
  bool failed();

  // The stream lines go to (standard output unless redirected).  Writing to
  // it directly bypasses the lock.
  std::ostream& stream();
  // Sends lines to os from now on; returns the previous stream.
  std::ostream* redirect(std::ostream* os);
  // Whether lines go to standard output (not redirected).
  bool to_standard_output();

  // The lines that explain a stop, trimmed, empty ones left out: of the
  // lines written since the last flush, the last block after an empty line,
  // from its first line that says "error" when one does, or else from the
  // first "error!" line of the lines before it (a stop's reason with an
  // empty line inside); the last non-empty line written when there is
  // none.  A block longer than a dozen lines keeps its error line and its
  // last lines, with a line saying how many were left out between.
  std::vector<std::string> closing_lines();

 private:
  void keep(std::string_view s);  // under the lock

  std::mutex mu_;
  std::ostream* os_;
  bool failed_ = false;
  std::deque<std::string> recent_;  // the last lines written
  size_t since_flush_ = 0;          // how many of them came after the last flush
};

// The process-wide writer: the report.
LineWriter& line_writer();

// A list-directed line through the writer.
template <class... A>
void write_list_line(const A&... a) {
  line_writer().line(list_directed(out_values(a...)));
}

}  // namespace tirk
