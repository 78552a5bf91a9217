// The report's line writer: lines written by many threads at once come out
// whole, each exactly once; the lines it gives as the reason of a stop.
#include <gtest/gtest.h>

#include <omp.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/lines.hpp"
#include "io/report.hpp"

namespace tirk {
namespace {

TEST(ReportLines, ConcurrentLinesFromEightThreadsNeverInterleave) {
  constexpr int nthreads = 8, nlines = 400;
  std::string out;
  {
    ReportCapture cap;
#pragma omp parallel num_threads(nthreads)
    {
      const int t = omp_get_thread_num();
      for (int k = 0; k < nlines; ++k) {
        // Long list-directed lines (many small writes in an unlocked writer)
        // and formatted records of two lines each.
        if (k % 2 == 0)
          report().w("thread ", t, " line ", k, " value ", 0.125 * k, " tail ",
                     std::string(60, static_cast<char>('a' + t)));
        else
          report().f("(A,I2,A,I4/A,I2)", "fmt", t, " k", k, "end", t);
      }
    }
    out = cap.str();
  }
  std::map<std::string, int> seen;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) ++seen[line];
  std::map<std::string, int> want;
  for (int t = 0; t < nthreads; ++t)
    for (int k = 0; k < nlines; ++k) {
      if (k % 2 == 0) {
        ++want[list_directed(out_values("thread ", t, " line ", k, " value ", 0.125 * k, " tail ",
                                        std::string(60, static_cast<char>('a' + t))))];
      } else {
        const std::string rec = format_write("(A,I2,A,I4/A,I2)", out_values("fmt", t, " k", k, "end", t));
        std::istringstream r(rec);
        std::string l;
        while (std::getline(r, l)) ++want[l];
      }
    }
  EXPECT_EQ(seen, want);
}

// The reason of a stop, as standard error repeats it: every line of the
// stop's block, its error line first, the empty lines left out; bounded.
TEST(ReportLines, TheReasonOfAStopIsItsWholeBlockFromItsErrorLine) {
  struct Case {
    const char* what;
    std::vector<std::string> before_flush, lines;
    std::vector<std::string> reason;
  };
  std::vector<std::string> long_block = {"", " main: error! a long reason"};
  std::vector<std::string> long_reason = {"main: error! a long reason", "... 90 lines of the report left out ..."};
  for (int k = 1; k <= 100; ++k) {
    long_block.push_back(" row " + std::to_string(k));
    if (k > 90) long_reason.push_back("row " + std::to_string(k));
  }
  const std::vector<Case> cases = {
      {"four lines after an empty one",
       {},
       {"   1.0   2.0", "", " main: error! unstable at t = 1", " main: eigenvalue -0.2", " main: occupation 1.1",
        " main: reduce dt "},
       {"main: error! unstable at t = 1", "main: eigenvalue -0.2", "main: occupation 1.1", "main: reduce dt"}},
      {"rows written just before, no empty line between",
       {},
       {"   1.0   2.0", "   2.0   3.0", " main: Error! x", " main: y"},
       {"main: Error! x", "main: y"}},
      {"an empty line inside the reason",
       {},
       {"   1.0", "", " corrfunc: error! the solve failed", " corrfunc: at point 3", "", " corrfunc: try less"},
       {"corrfunc: error! the solve failed", "corrfunc: at point 3", "corrfunc: try less"}},
      {"a block that names no error",
       {},
       {"", " chebyshev: sparse storage not available", " use RK4", " "},
       {"chebyshev: sparse storage not available", "use RK4"}},
      {"a reason of a hundred lines", {}, long_block, long_reason},
      {"an error line flushed before is not the stop's", {" main: error! an old one", ""}, {" stop here"}, {"stop here"}},
      {"nothing since the flush", {" the last line", "", ""}, {}, {"the last line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineWriter w;
    std::ostringstream os;
    w.redirect(&os);
    for (const auto& l : c.before_flush) w.line(l);
    w.flush();
    for (const auto& l : c.lines) w.line(l);
    EXPECT_EQ(w.closing_lines(), c.reason);
  }
}

}  // namespace
}  // namespace tirk
