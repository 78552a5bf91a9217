// The rows of a time series ("curr.data", "dos.data", ...) that a run
// continued from its tape keeps of the earlier run: the file is one series
// from t = 0, and the continued run writes the rows from the tape's time on
// again.  A row is kept only when it is whole, exactly as its format writes
// its own numbers (a row cut inside its last number, "0.849307E-001" left as
// "0.849307", reads as a number ten times too large; a row cut at a line or
// field boundary has too few numbers), and only before the tape's time; the
// rows kept are the file's start, up to the first row that is not such a row.
//
//   SeriesRows r = earlier_series_rows("curr.data", fmt, nvalues, t_tape);
//   warn_missing_rows("main", "curr.data", r, t_tape, dt);
//   TextWriter f;  f.open_keeping("curr.data", r.bytes);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tirk {

struct SeriesRows {
  int64_t bytes = 0;               // length of the rows kept, from the file's start
  int64_t rows = 0;                // how many
  double first = 0.0, last = 0.0;  // their first and last times, as printed
  std::string stop;                // why the rows end before the tape's time ("" when they reach it or the file ends)
  std::string unread;              // why the file cannot be read ("" when it can)
};

// The rows of `path` written by the format `fmt` with a time and `nvalues`
// numbers, each row as many lines as that write makes, with times that do
// not decrease and print below `t_end` (as the format prints it).
SeriesRows earlier_series_rows(const std::string& path, std::string_view fmt, int nvalues, double t_end);

// What a continued run says of the rows it keeps (`who`: the routine that
// says it): nothing when they run from t = 0 to within `step` of the tape's
// time `t_end` (times as the file writes them), or when that time is 0; else one warning (report and
// standard error) naming the file and the rows that are missing, and true.
bool warn_missing_rows(const std::string& who, const std::string& name, const SeriesRows& r, double t_end,
                       double step);

}  // namespace tirk
