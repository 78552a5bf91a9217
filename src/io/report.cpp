#include "io/report.hpp"

#include <iostream>

namespace tirk {

Report::Report() : os_(&std::cout) {}

void Report::put_line(std::string_view s) {
  os_->write(s.data(), static_cast<std::streamsize>(s.size()));
  os_->put('\n');
}

void Report::put(std::string_view s) { os_->write(s.data(), static_cast<std::streamsize>(s.size())); }

void Report::flush() { os_->flush(); }

Report& report() {
  static Report r;
  return r;
}

ReportCapture::ReportCapture() : prev_(&report().stream()) { report().redirect(&buf_); }
ReportCapture::~ReportCapture() { report().redirect(prev_); }

}  // namespace tirk
