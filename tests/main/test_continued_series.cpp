// A time evolution ended outright (kill -9) or by its stop file, then
// continued from its tape in the same folder (`&resume icont = 1 /`): every
// series file equals the uninterrupted run's, row for row; a row the kill
// or a damaged disk cut is dropped with the rows after it, and standard
// error says which rows are missing.  A stop file ends one run only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/killed_run.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::kill_tirk_when;
using testing::line_ends;
using testing::lines_of;
using testing::newest_tape;
using testing::read_file;
using testing::run_deck_in;
using testing::write_file;

// An Anderson impurity on one lead under a field along z: every series of
// RK4 but "local_temp.data" ("sdot1.data" by default, "chi_loc.data" by
// lbfield, "ado.data" by lchkado, "rhodiag.data" with one lead), tapes
// every 20 steps.
const std::vector<std::string> kSeries = {"curr.data",     "popu.data",  "engy.data",   "rhodiag.data",
                                          "rhotime.data",  "poccdetail.data", "chi_loc.data", "sdot1.data",
                                          "ado.data"};

std::string deck(const std::string& tmax, const std::string& resume, const std::string& more = "") {
  auto l = lines_of(read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks/anderson_td_files.in"));
  l[10] = tmax;
  std::string d;
  for (const auto& x : l) d += x + "\n";
  return d + "&resume " + resume + " /\n" + more;
}

using Files = std::map<std::string, std::string>;

Files series_of(const fs::path& dir, const std::vector<std::string>& names) {
  Files f;
  for (const auto& n : names) f[n] = read_file(dir / n);
  return f;
}

// The series of an uninterrupted run of `d`, made once per deck.
const Files& whole_run(const std::string& d, const std::vector<std::string>& names) {
  static std::map<std::string, Files> made;
  auto it = made.find(d);
  if (it != made.end()) return it->second;
  const fs::path dir = testing::fresh_dir("whole");
  write_file(dir / "deck", d);
  EXPECT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
  Files f = series_of(dir, names);
  fs::remove_all(dir);
  return made[d] = f;
}

// The rows of a text whose time (first number) is below t.
size_t rows_before(const std::string& text, double t) {
  size_t n = 0;
  for (const auto& r : testing::rows_of(text)) n += r[0] < t - 1e-9;
  return n;
}

// Copies the newest tape to "TAPE.resume"; its time.
double take_newest_tape(const fs::path& dir) {
  double t = -1.0;
  const std::string tape = newest_tape(dir, &t);
  EXPECT_FALSE(tape.empty());
  if (!tape.empty()) fs::copy_file(dir / tape, dir / "TAPE.resume", fs::copy_options::overwrite_existing);
  return t;
}

const std::string kTmax = "1.2", kDt = "0.01";

TEST(ContinuedSeries, ATimeEvolutionKilledAndContinuedEqualsTheUninterruptedRun) {
  struct Case {
    const char* what;
    std::string more;                 // groups after resume
    std::vector<size_t> rows;         // the kills: once "curr.data" has this many rows
    std::vector<std::string> series;  // the files compared
  };
  std::vector<std::string> with_temp = kSeries;
  with_temp.push_back("local_temp.data");
  const std::vector<Case> cases = {
      // killed after a few rows, between tapes, and near the end
      {"every series of RK4", "", {3, 47, 95}, kSeries},
      // rows of "local_temp.data" every 3 steps, which do not divide the 20
      // between tapes, and the scaled time of "curr.data"
      {"local temperature, relative units", "&localtemp linfcom = T nstep_loc = 3 /\n&units runits = 1 /\n", {30, 70},
       with_temp},
  };
  for (const auto& c : cases) {
    const std::string first = deck(kTmax, "nresume = 20", c.more);
    const Files& whole = whole_run(first, c.series);
    ASSERT_EQ(lines_of(whole.at("curr.data")).size(), 120u);
    for (size_t rows : c.rows) {
      SCOPED_TRACE(std::string(c.what) + ": killed at row " + std::to_string(rows));
      const fs::path dir = testing::fresh_dir("killed");
      ASSERT_TRUE(testing::kill_tirk_when_retried(
          dir, first, [rows](const fs::path& d) { return line_ends(d / "curr.data") >= rows; }));
      const double t = take_newest_tape(dir);
      ASSERT_GE(t, 0.0);
      // the rows the tape stands for reached the file before the tape did
      const size_t steps = static_cast<size_t>(std::llround(t / 0.01));
      for (const char* n : {"popu.data", "engy.data", "poccdetail.data", "ado.data"})
        EXPECT_GE(rows_before(read_file(dir / n), t), steps) << n;
      write_file(dir / "deck", deck(kTmax, "icont = 1 nresume = 20", c.more));
      ASSERT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
      EXPECT_EQ(read_file(dir / "stderr.txt").find("missing"), std::string::npos) << read_file(dir / "stderr.txt");
      const auto out = lines_of(read_file(dir / "stdout.txt"));
      EXPECT_NE(std::find(out.begin(), out.end(),
                          testing::ld("main: the time series keep the rows of the earlier run before the tape's time, t = ",
                                      t)),
                out.end());
      for (const auto& n : c.series) EXPECT_EQ(read_file(dir / n), whole.at(n)) << n;
      fs::remove_all(dir);
    }
  }
}

// Rows cut by a kill inside a write or by a full disk: the continued run
// keeps the whole rows before the cut and says on standard error which rows
// are missing; the rows from the tape's time on are the uninterrupted ones.
TEST(ContinuedSeries, ACutRowIsDroppedAndTheMissingRowsAreNamed) {
  const std::string first = deck("0.3", "nresume = 10");
  const Files& whole = whole_run(first, kSeries);
  const fs::path made = testing::fresh_dir("made");
  write_file(made / "deck", first);
  ASSERT_EQ(run_deck_in(made), 0);
  const std::string tape = read_file(made / "TAPE_1002.resume");  // t = 0.2
  ASSERT_GE(tape.size(), 8u);
  double t_tape;
  std::memcpy(&t_tape, tape.data(), 8);
  const std::string curr = whole.at("curr.data");
  const auto rows = lines_of(curr);
  const size_t row_len = rows[0].size() + 1;
  // row 16 (t = 0.15) and its last number, e.g. "0.849307E-001"
  const size_t r16 = 15 * row_len;
  const size_t last = rows[15].find_last_not_of(' ');
  struct Case {
    const char* what;
    std::string text;  // "curr.data" as the earlier run left it
  };
  const std::vector<Case> cases = {
      {"cut inside the last number", curr.substr(0, r16 + last - 3)},
      {"cut after a whole number", curr.substr(0, r16 + 12 + 2 + 16 * 2)},
      {"the line end missing", curr.substr(0, r16 + row_len - 1)},
      {"a digit lost", curr.substr(0, r16 + last - 1) + curr.substr(r16 + last)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = testing::fresh_dir("cut");
    for (const auto& e : fs::directory_iterator(made)) fs::copy(e.path(), dir / e.path().filename());
    write_file(dir / "curr.data", c.text);
    fs::copy_file(dir / "TAPE_1002.resume", dir / "TAPE.resume");
    write_file(dir / "deck", deck("0.3", "icont = 1 nresume = 10"));
    ASSERT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
    const std::string err = read_file(dir / "stderr.txt");
    EXPECT_NE(err.find(testing::ld("main: warning! <curr.data> keeps the rows of the earlier run up to t = ", 0.14,
                                   " (row 16 is cut or damaged), then those from the tape's time, t = ", t_tape,
                                   ": the rows between are missing")
                           .substr(1)),
              std::string::npos)
        << err;
    // rows 1..15, then the rows from t = 0.2 (row 21) on
    const std::string kept = curr.substr(0, r16) + curr.substr(20 * row_len);
    EXPECT_EQ(read_file(dir / "curr.data"), kept);
    for (const auto& n : kSeries)
      if (n != "curr.data") EXPECT_EQ(read_file(dir / n), whole.at(n)) << n;
    fs::remove_all(dir);
  }
  fs::remove_all(made);
}

// The stop file ends a run once: the run names it on standard error and
// removes it, so that the continuation in the same folder (the tape copied
// to "TAPE.resume", icont = 1) runs to tmax, its series those of the
// uninterrupted run.  RK4 and the Chebyshev propagator.
TEST(ContinuedSeries, AStopFileEndsOneRunAndTheContinuationReachesTmax) {
  struct Case {
    const char* what;
    std::string more;                // groups after resume
    std::vector<std::string> files;  // the series the propagator writes
    std::string said;                // the line of the stop on standard error
  };
  const std::vector<Case> cases = {
      {"RK4", "", kSeries,
       "tirk: main: the run was ended by the stop file <stoptd>, which is removed: a later run in this folder is "
       "not ended by it"},
      {"Chebyshev", "&tdjob tdmethod = 1 /\n", {"curr.data", "popu.data"},
       "tirk: chebyshev: the run was ended by the stop file <stoptd>, which is removed: a later run in this folder is "
       "not ended by it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = deck(kTmax, "nresume = 20", c.more);
    const Files& whole = whole_run(first, c.files);
    const size_t all_rows = lines_of(whole.at("curr.data")).size();
    // the stop file, once, when the run has written 40 rows; a short run on
    // a loaded machine can end before the file is seen, and is run again
    fs::path dir;
    size_t rows_stopped = all_rows;
    for (int attempt = 0; attempt < 5 && rows_stopped >= all_rows; ++attempt) {
      if (!dir.empty()) fs::remove_all(dir);
      dir = testing::fresh_dir("stopped");
      write_file(dir / "deck", first);
      bool made = false;
      EXPECT_FALSE(kill_tirk_when(dir, [&made](const fs::path& d) {
        if (!made && line_ends(d / "curr.data") >= 40) {
          write_file(d / "stoptd", "");
          made = true;
        }
        return false;
      }));
      rows_stopped = lines_of(read_file(dir / "curr.data")).size();
    }
    ASSERT_LT(rows_stopped, all_rows) << "the run ended before its stop file was seen, five times";
    EXPECT_GE(rows_stopped, 40u);
    const std::string err = read_file(dir / "stderr.txt");
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "stoptd"));
    take_newest_tape(dir);
    write_file(dir / "deck", deck(kTmax, "icont = 1 nresume = 20", c.more));
    ASSERT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
    const std::string out = read_file(dir / "stdout.txt");
    EXPECT_EQ(out.find("calculation terminates"), std::string::npos);
    EXPECT_EQ(read_file(dir / "stderr.txt").find("missing"), std::string::npos);
    for (const auto& n : c.files) EXPECT_EQ(read_file(dir / n), whole.at(n)) << n;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tirk
