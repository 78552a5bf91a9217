/*
 * Checks text output by reading back the bytes a writer left on disk, after formatted,
 * list-directed and appended lines. Failures to open or write must end in StopRun, with the file
 * named in the captured report.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "io/textfile.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// A file that cannot be opened also yields an empty string.
std::string slurp(const char* name) {
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TextWriter, FormattedAndListDirectedLinesThenAppend) {
  testing::ScratchDir scratch;
  {
    TextWriter w("curr.data");
    // The last 2x leaves no trailing blanks: the expected line ends at E-006.
    w.f("(f12.6, 2x, 3(e15.6e3, 2x))", 0.5, 1.0, -2.5, 3.0e-7);
    w.w("n =", 3);
    w.close();
  }
  EXPECT_EQ(slurp("curr.data"),
            "    0.500000    0.100000E+001   -0.250000E+001    0.300000E-006\n"
            " n =           3\n");
  {
    // Without close(), the line must reach the file when the writer leaves scope.
    TextWriter w("curr.data", /*append=*/true);
    w.line("tail");
  }
  EXPECT_EQ(slurp("curr.data").substr(slurp("curr.data").size() - 5), "tail\n");
  // Opening without append empties it.
  { TextWriter w("curr.data"); }
  EXPECT_EQ(slurp("curr.data"), "");
}

TEST(TextWriter, FailureToOpenStopsNamingTheFile) {
  testing::ScratchDir scratch;
  ReportCapture cap;
  EXPECT_THROW(TextWriter("no/such/folder/popu.data"), StopRun);
  EXPECT_NE(cap.str().find("cannot open file for writing: no/such/folder/popu.data"), std::string::npos);
}

TEST(TextWriter, FullDeviceIsAFailureNotASilentlyShortFile) {
  std::ifstream probe("/dev/full");
  if (!probe) GTEST_SKIP() << "no /dev/full here";
  ReportCapture cap;
  // 10000 rows of 16 bytes make 160000 bytes; the stop may come from a write or from close().
  EXPECT_THROW(
      {
        TextWriter w("/dev/full", true);
        for (int i = 0; i < 10000; ++i) w.f("(e15.6e3)", 1.0);
        w.close();
      },
      StopRun);
  EXPECT_NE(cap.str().find("writing file failed: /dev/full"), std::string::npos);
}

}  // namespace
}  // namespace tirk
