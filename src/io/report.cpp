/*
 * Holds the program's single report and the scoped redirection that later restores the former
 * stream.
 */
#include "io/report.hpp"

namespace tirk {

void Report::flush() { line_writer().flush(); }

Report& report() {
  static Report r;
  return r;
}

ReportCapture::ReportCapture() : prev_(line_writer().redirect(&buf_)) {}
ReportCapture::~ReportCapture() { line_writer().redirect(prev_); }

}  // namespace tirk
