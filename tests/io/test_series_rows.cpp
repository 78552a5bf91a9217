// The rows of an earlier run's series that a continued run keeps: whole
// rows only, exactly as their format writes them (a row of two lines, the
// layout of a time series beyond 32 values, included), before the tape's
// time, up to the first row that is not whole; and the warning that names
// the rows that are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "io/report.hpp"
#include "io/series_rows.hpp"
#include "io/textfile.hpp"
#include "base/stop.hpp"
#include "support/file_limit.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::read_file;
using testing::write_file;

constexpr std::string_view kFmt = "(f12.4, 2x, 32(e15.6e3, 1x))";
constexpr int kValues = 40;  // two lines a row

std::string row(double t) {
  std::vector<double> v;
  for (int k = 0; k < kValues; ++k) v.push_back((k % 2 ? -1.0 : 1.0) * (0.0849307 + k + t));
  return format_write(kFmt, out_values(t, v));
}

// rows at t = 0, 0.01, ..., 0.09
std::string series() {
  std::string s;
  for (int k = 0; k < 10; ++k) s += row(0.01 * k);
  return s;
}

TEST(SeriesRows, OnlyWholeRowsBeforeTheTapesTimeAreKept) {
  testing::ScratchDir scratch;
  const std::string all = series();
  const size_t one = row(0.0).size();
  ASSERT_EQ(std::count(all.begin(), all.begin() + static_cast<long>(one), '\n'), 2);
  // the text of row 7 (t = 0.06) and where its last number begins
  const size_t r7 = 6 * one;
  const size_t last_number = r7 + one - 15;
  struct Case {
    const char* what;
    std::string text;
    double t_end;
    int64_t rows;        // rows kept
    std::string stop;    // why the rows end before the tape's time
  };
  const std::vector<Case> cases = {
      {"whole file, tape after its end", all, 0.5, 10, ""},
      {"rows from the tape's time on are dropped", all, 0.05, 5, ""},
      {"a tape between two rows' times", all, 0.0549, 6, ""},
      {"tape at t = 0", all, 0.0, 0, ""},
      // "0.849307E-001" left as "0.849307": ten times too large as a number
      {"cut inside the last number", all.substr(0, last_number + 9), 0.5, 6, "row 7 is cut or damaged"},
      {"cut at a field boundary", all.substr(0, r7 + 12 + 2 + 16 * 5), 0.5, 6, "row 7 is cut or damaged"},
      {"cut inside the second line of a row", all.substr(0, all.find('\n', r7) + 21), 0.5, 6,
       "row 7 is cut or damaged"},
      {"first line whole, the second missing", all.substr(0, all.find('\n', r7) + 1), 0.5, 6,
       "row 7 is cut or damaged"},
      {"the line end missing", all.substr(0, r7 + one - 1), 0.5, 6, "row 7 is cut or damaged"},
      {"a digit lost mid-file", all.substr(0, r7 + 20) + all.substr(r7 + 21), 0.5, 6, "row 7 is cut or damaged"},
      {"a row of another layout", all.substr(0, r7) + "   0.0600  1.0\n", 0.5, 6, "row 7 is cut or damaged"},
      {"time going back", all.substr(0, r7) + row(0.01), 0.5, 6, "row 7 goes back in time"},
      {"cut in the row at the tape's time", all.substr(0, r7 + 30), 0.06, 6, "row 7 is cut or damaged"},
      {"empty", "", 0.5, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("popu.data", c.text);
    const SeriesRows r = earlier_series_rows("popu.data", kFmt, kValues, c.t_end);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.bytes, c.rows * static_cast<int64_t>(one));
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.unread, "");
    if (c.rows > 0) {
      EXPECT_DOUBLE_EQ(r.first, 0.0);
      EXPECT_DOUBLE_EQ(r.last, 0.01 * (c.rows - 1));
    }
    // the kept rows then the continuation, the earlier file replaced whole
    TextWriter w;
    w.open_keeping("popu.data", r.bytes);
    w.line("next");
    w.close();
    EXPECT_EQ(read_file("popu.data"), all.substr(0, static_cast<size_t>(r.bytes)) + "next\n");
    EXPECT_TRUE(testing::temporaries_in().empty());
  }
  const SeriesRows none = earlier_series_rows("absent.data", kFmt, kValues, 0.5);
  EXPECT_EQ(none.rows, 0);
  EXPECT_EQ(none.unread, "No such file or directory");
}

// The kept rows replace the file through a temporary: a write that fails
// (here a file-size limit, as a full disk) stops the run naming the file,
// and leaves the earlier file whole and no temporary.
TEST(SeriesRows, AKeepThatCannotBeWrittenLeavesTheEarlierFile) {
  testing::ScratchDir scratch;
  const std::string all = series();
  write_file("popu.data", all);
  const SeriesRows r = earlier_series_rows("popu.data", kFmt, kValues, 0.08);
  ASSERT_EQ(r.rows, 8);
  ReportCapture cap;
  {
    testing::FileSizeLimit limit(static_cast<rlim_t>(r.bytes / 2));
    TextWriter w;
    EXPECT_THROW(w.open_keeping("popu.data", r.bytes), StopRun);
  }
  EXPECT_NE(cap.str().find("error! cannot keep the rows of the earlier run, the file is left as it was: popu.data (File too large)"),
            std::string::npos)
      << cap.str();
  EXPECT_EQ(read_file("popu.data"), all);
  EXPECT_TRUE(testing::temporaries_in().empty());
}

TEST(SeriesRows, TheWarningNamesTheRowsThatAreMissing) {
  auto said = [](const SeriesRows& r, double t_end, double step) {
    ReportCapture cap;
    const bool warned = warn_missing_rows("main", "curr.data", r, t_end, step);
    EXPECT_EQ(warned, !cap.str().empty());
    return cap.str();
  };
  SeriesRows r;
  r.rows = 5;
  r.last = 0.04;
  r.bytes = 100;
  // the rows reach the step before the tape's time: nothing to say
  EXPECT_EQ(said(r, 0.05, 0.01), "");
  r.stop = "row 4 is cut or damaged";
  r.last = 0.02;
  EXPECT_EQ(said(r, 0.05, 0.01),
            list_directed(out_values("main: warning! <curr.data> keeps the rows of the earlier run up to t = ", 0.02,
                                     " (row 4 is cut or damaged), then those from the tape's time, t = ", 0.05,
                                     ": the rows between are missing")) +
                "\n");
  r.stop.clear();
  r.first = 0.02;
  r.last = 0.04;
  EXPECT_EQ(said(r, 0.05, 0.01),
            list_directed(out_values("main: warning! <curr.data> keeps the rows of the earlier run from t = ", 0.02,
                                     ": the rows before it are missing")) +
                "\n");
  SeriesRows none;
  none.unread = "No such file or directory";
  EXPECT_EQ(said(none, 0.05, 0.01),
            list_directed(out_values("main: warning! <curr.data> keeps no row of the earlier run (it cannot be read: "
                                     "No such file or directory): its rows start at the tape's time, t = ",
                                     0.05, ": the rows before it are missing")) +
                "\n");
  // a tape of t = 0 stands for no row
  EXPECT_EQ(said(none, 0.0, 0.01), "");
}

}  // namespace
}  // namespace tirk
