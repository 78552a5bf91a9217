// The report's line writer: lines written by many threads at once come out
// whole, each exactly once.
#include <gtest/gtest.h>

#include <omp.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tirk
