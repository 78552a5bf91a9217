#include "base/lines.hpp"

#include <iostream>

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
  std::lock_guard<std::mutex> lock(mu_);
  os_->flush();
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
