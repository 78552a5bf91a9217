/*
 * Prints the title block, the start time and a copy of the input deck to the report, then flushes
 * it. The one-argument form only reads the clock; the other formats the time it is given.
 */
#include "main/genoutput.hpp"

#include <algorithm>
#include <string>

#include "io/report.hpp"

namespace tirk {

namespace {
// A line of the title block: exactly 73 characters, the text centred.
std::string title_line(const std::string& text) {
  const size_t width = 73;
  std::string line(width, ' ');
  // The 7 characters of "T I R K" get (73 - 7) / 2 = 33 blanks on the left. An odd blank goes to
  // the right, and a text of 73 or more starts at column 0.
  const size_t left = text.size() < width ? (width - text.size()) / 2 : 0;
  // As many characters are replaced as are put in, so the line stays 73 long; a longer text loses
  // its end.
  line.replace(left, std::min(text.size(), width - left), text.substr(0, width - left));
  return line;
}
}  // namespace

void genoutput(const State& s) { genoutput(s, local_date_time()); }

void genoutput(const State& s, const DateTime& now) {
  auto& rep = report();
  const std::string frame(73, '+');
  rep.blank();
  rep.w(frame);
  rep.blank();
  rep.w(title_line("T I R K"));
  rep.blank();
  rep.w(title_line("Hierarchical equations of motion for open fermionic impurities"));
  rep.blank();
  rep.w(title_line("time evolution, stationary states and spectral functions"));
  rep.blank();
  rep.f("(15x, 'VERSION', 2x, f8.3)", tirk_version);
  rep.blank();
  rep.w(frame);
  rep.blank();

  rep.f("(/, ' Job started on ', /, 1x, i2.2, '/', i2.2, '/', i4.4, 2x, i2.2, ':', i2.2, ':', i2.2, /)",
        now.day, now.month, now.year, now.hour, now.minute, now.second);

  rep.blank();
  rep.w("genoutput: original input file ========================================> ");
  // Each line is read into a 120-character buffer: cut or padded with blanks.
  std::string buf;
  for (const auto& line : s.deck.lines()) {
    buf.assign(line, 0, std::min<size_t>(line.size(), 120));
    buf.resize(120, ' ');
    rep.f("(A120)", buf);
  }
  rep.w("genoutput: <=========================================== end of input file");
  rep.flush();
}

}  // namespace tirk
