#include "base/lines.hpp"

#include <cstdio>
#include <iostream>

#include "base/stop.hpp"

namespace tirk {

LineWriter::LineWriter() : os_(&std::cout) {}

void LineWriter::line(std::string_view s) {
  // The line and its newline under one lock: no other thread's line can
  // come in between.
  std::lock_guard<std::mutex> lock(mu_);
  os_->write(s.data(), static_cast<std::streamsize>(s.size()));
  os_->put('\n');
}

void LineWriter::text(std::string_view s) {
  std::lock_guard<std::mutex> lock(mu_);
  os_->write(s.data(), static_cast<std::streamsize>(s.size()));
}

void LineWriter::flush() {
  bool newly_failed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    os_->flush();
    if (!*os_ && !failed_) failed_ = newly_failed = true;
  }
  // A report that cannot be written (a full device, a closed pipe) is a
  // failed run: said on standard error, the one channel left, once.
  if (newly_failed) {
    std::fputs("tirk: error! the report cannot be written to its output; the run stops\n", stderr);
    stop_run(1);
  }
}

bool LineWriter::failed() {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_ || !*os_;
}

std::ostream& LineWriter::stream() {
  std::lock_guard<std::mutex> lock(mu_);
  return *os_;
}

std::ostream* LineWriter::redirect(std::ostream* os) {
  std::lock_guard<std::mutex> lock(mu_);
  std::ostream* prev = os_;
  os_ = os;
  return prev;
}

LineWriter& line_writer() {
  static LineWriter w;
  return w;
}

}  // namespace tirk
