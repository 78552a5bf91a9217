/*
 * Works out how much of an earlier run's time series can be kept, and words the warnings about
 * what is missing. A row's text is parsed to numbers and formatted again, and it counts only if
 * the result equals the text byte for byte. earlier_series_rows opens the file just for reading
 * and prints nothing: it stores its reasons as phrases in SeriesRows, which warn_missing_rows
 * later builds into its messages.
 */
#include "io/series_rows.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/outvalues.hpp"
#include "io/fformat.hpp"
#include "io/records.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// The numbers of a row's text, or none when a field is not a finite number.
std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> v;
  const char* p = text.c_str();
  for (;;) {
    while (*p == ' ' || *p == '\n') ++p;
    if (*p == '\0') return v;
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    // A number must end at a blank, a newline or the end of the text, so "1.0E-" (where strtod
    // stops at the E) empties the list for the whole row, as do a field of stars, nan and inf.
    if (end == p || (*end != ' ' && *end != '\n' && *end != '\0') || !std::isfinite(x)) return {};
    v.push_back(x);
    p = end;
  }
}

std::string row_text(std::string_view fmt, double t, const std::vector<double>& values) {
  return format_write(fmt, out_values(t, values));
}

}  // namespace

SeriesRows earlier_series_rows(const std::string& path, std::string_view fmt, int nvalues, double t_end) {
  SeriesRows r;
  std::vector<double> values(static_cast<size_t>(nvalues), 0.0);
  // the lines of one row, and the tape's time as the rows print it (rows
  // that print as that time are written again)
  const std::string probe = row_text(fmt, t_end, values);
  // A format may spread one row over several lines; the newlines in the probe tell how many
  // getline calls make up a row.
  int64_t lines = 0;
  for (char c : probe) lines += c == '\n';
  const std::vector<double> tp = numbers_of(probe);
  if (tp.empty()) {
    r.stop = "the tape's time does not fit the time field of the rows";
    return r;
  }
  // Printed times are compared with printed times: with three decimals a tape time of 1.0004
  // prints as 1.000, and a row reading 1.000 is then left to the continued run instead of
  // appearing twice.
  const double t_end_printed = tp[0];

  std::string why;
  std::FILE* f = open_regular_input(path, why);
  if (!f) {
    r.unread = why;
    return r;
  }
  char* buf = nullptr;
  size_t cap = 0;
  std::string text;
  for (int64_t number = 1;; ++number) {
    text.clear();
    bool whole = true;
    for (int64_t l = 0; l < lines; ++l) {
      const ssize_t n = ::getline(&buf, &cap, f);
      if (n <= 0) {
        whole = false;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
      // A last line without its newline is a cut row even when its numbers happen to parse.
      if (buf[n - 1] != '\n') {
        whole = false;
        break;
      }
    }
    if (text.empty()) break;  // the end of the file, after a whole row
    const std::vector<double> v = numbers_of(text);
    // The count is tested before v[0] is used, since numbers_of may have returned an empty list.
    if (!whole || static_cast<int>(v.size()) != nvalues + 1 ||
        row_text(fmt, v[0], std::vector<double>(v.begin() + 1, v.end())) != text) {
      r.stop = "row " + std::to_string(number) + " is cut or damaged";
      break;
    }
    if (v[0] >= t_end_printed) break;  // written again from the tape on
    if (r.rows > 0 && v[0] < r.last) {
      r.stop = "row " + std::to_string(number) + " goes back in time";
      break;
    }
    if (r.rows == 0) r.first = v[0];
    r.last = v[0];
    ++r.rows;
    // Added only after every test has passed, so bytes ends at a row boundary and can serve as the
    // length to copy.
    r.bytes += static_cast<int64_t>(text.size());
  }
  std::free(buf);
  std::fclose(f);
  return r;
}

bool warn_missing_rows(const std::string& who, const std::string& name, const SeriesRows& r, double t_end,
                       double step) {
  auto& rep = report();
  const std::string head = who + ": warning! <" + name + "> keeps ";
  if (t_end < 0.5 * step) return false;  // a tape of t = 0 stands for no row
  if (r.rows == 0) {
    const std::string why = !r.unread.empty() ? "it cannot be read: " + r.unread
                            : !r.stop.empty() ? r.stop
                                              : "it holds no row before the tape's time";
    rep.warn(head + "no row of the earlier run (" + why + "): its rows start at the tape's time, t = ", t_end,
             ": the rows before it are missing");
    return true;
  }
  bool warned = false;
  if (r.first > 0.5 * step) {
    rep.warn(head + "the rows of the earlier run from t = ", r.first, ": the rows before it are missing");
    warned = true;
  }
  // With step 0.1 and t_end 1.0, a last row at 0.9 leaves a gap of 0.1 and is accepted; one at 0.8
  // leaves 0.2, more than 0.15, and is reported.
  if (t_end - r.last > 1.5 * step) {
    const std::string why = r.stop.empty() ? "its rows end more than a step before the tape's time" : r.stop;
    rep.warn(head + "the rows of the earlier run up to t = ", r.last,
             " (" + why + "), then those from the tape's time, t = ", t_end, ": the rows between are missing");
    warned = true;
  }
  return warned;
}

}  // namespace tirk
