// The report: every line tirk writes goes to standard output through this
// one writer (on the locked line writer of base/lines.hpp, so each line or
// formatted record is written whole even from concurrent threads).  Tests
// redirect it with ReportCapture.
//
//   report().w("main: nstep_ssp = ", nstep_ssp);   // list-directed line
//   report().blank();                              // empty line
//   report().f("(I4,9D14.6)", i, row);             // formatted write
//   report().flush();
#pragma once

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

#include "base/lines.hpp"
#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/values.hpp"

namespace tirk {

class Report {
 public:
  template <class... A>
  void w(const A&... a) {
    put_line(list_directed(out_values(a...)));
  }
  template <class... A>
  void f(std::string_view fmt, const A&... a) {
    put(format_write(fmt, out_values(a...)));
  }
  void blank() { put_line(""); }
  // The same lines for what bears on the meaning of a result (a warning, a
  // solve that ended above its criterion): written to the report and
  // repeated on standard error when the report goes to another file
  // (base/stop.hpp: repeat_on_terminal), so that a user who reads only the
  // terminal learns that the result may not be what it seems.
  template <class... A>
  void warn(const A&... a) {
    const std::string l = list_directed(out_values(a...));
    put_line(l);
    repeat_on_terminal(l);
  }
  template <class... A>
  void warn_f(std::string_view fmt, const A&... a) {
    const std::string t = format_write(fmt, out_values(a...));
    put(t);
    repeat_on_terminal(t);
  }
  // A line exactly as given (no leading blank added).
  void line(std::string_view s) { put_line(s); }
  void flush();

  std::ostream& stream() { return line_writer().stream(); }
  void redirect(std::ostream* os) { line_writer().redirect(os); }

 private:
  void put_line(std::string_view s) { line_writer().line(s); }
  void put(std::string_view s) { line_writer().text(s); }
};

Report& report();

// Sends the report to a string for the lifetime of the object.
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  std::string str() const { return buf_.str(); }
  void clear() { buf_.str(""); }

 private:
  std::ostringstream buf_;
  std::ostream* prev_;
};

}  // namespace tirk
