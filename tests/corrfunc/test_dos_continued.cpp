// The time mode of the correlation function ended outright (kill -9) or by
// "stopcf", then continued from "TAPE.resume_cf" in the same folder
// (`icont_cf` = 1): "dos.data" equals the uninterrupted run's, row for row.
// A row cut inside its last number is dropped, and standard error names
// the rows that are missing.  A stop file ends one run only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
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
using testing::read_file;
using testing::run_deck_in;
using testing::write_file;

// A spinless level between two biased leads at ntier 2: the stationary
// state, then R(t) and T(t) to t = 6 in steps of 0.02, tapes every 10 steps.
std::string level(const std::string& resume) {
  return "2\n2\n4\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.05\n0.01\n"
         "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n"
         "&dos ldos = T lfreq_dos = F ljw_dos = T dt_dos = 0.02 tmax_dos = 6.0 /\n&resumedos " +
         resume + " /\n&field fieldtype = 0 /\n0.0 0.0\n";
}

const std::string kFirst = level("nresume_cf = 10"), kNext = level("icont_cf = 1 nresume_cf = 10");

const std::string& whole_rows() {
  static const std::string rows = [] {
    const fs::path dir = testing::fresh_dir("dos-whole");
    write_file(dir / "deck", kFirst);
    EXPECT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
    std::string r = read_file(dir / "dos.data");
    fs::remove_all(dir);
    return r;
  }();
  return rows;
}

// The time on "TAPE.resume_cf" (its first record), -1 without a tape.
double tape_time(const fs::path& dir) {
  const std::string b = read_file(dir / "TAPE.resume_cf");
  if (b.size() < 12) return -1.0;
  double t;
  std::memcpy(&t, b.data() + 4, 8);
  return t;
}

TEST(DosContinued, AKilledTimeJobContinuedEqualsTheUninterruptedRun) {
  const std::string& whole = whole_rows();
  ASSERT_GE(lines_of(whole).size(), 300u);
  // killed when a number of rows is on disk, or as soon as a tape is: a
  // tape on disk before its rows left a gap no continuation fills
  struct Moment {
    std::string what;
    std::function<bool(const fs::path&)> when;
  };
  std::vector<Moment> moments;
  for (size_t rows : {12u, 95u, 230u})
    moments.push_back({"at row " + std::to_string(rows),
                       [rows](const fs::path& d) { return line_ends(d / "dos.data") >= rows; }});
  for (double t : {2.0, 4.0})
    moments.push_back({"at the tape past t = " + std::to_string(t), [t](const fs::path& d) { return tape_time(d) > t; }});
  for (const Moment& m : moments) {
    SCOPED_TRACE("killed " + m.what);
    const fs::path dir = testing::fresh_dir("dos-killed");
    ASSERT_TRUE(testing::kill_tirk_when_retried(dir, kFirst, m.when));
    const double t = tape_time(dir);
    ASSERT_GT(t, 0.0);
    // the rows the tape stands for reached the file before the tape did
    size_t before = 0;
    for (const auto& r : testing::rows_of(read_file(dir / "dos.data"))) before += r[0] < t - 1e-9;
    EXPECT_GE(before, static_cast<size_t>(std::llround(t / 0.02)));
    write_file(dir / "deck", kNext);
    ASSERT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
    EXPECT_EQ(read_file(dir / "stderr.txt").find("missing"), std::string::npos) << read_file(dir / "stderr.txt");
    EXPECT_EQ(read_file(dir / "dos.data"), whole);
    fs::remove_all(dir);
  }
}

// A row cut inside its last number ("0.849307E-001" left as "0.849307",
// ten times too large) or without its line end: the rows before it are
// kept, the rows up to the tape's time are named as missing.
TEST(DosContinued, ACutRowIsDroppedAndTheMissingRowsAreNamed) {
  const std::string& whole = whole_rows();
  const auto rows = lines_of(whole);
  const size_t len = rows[0].size() + 1;
  const size_t r16 = 15 * len, last = rows[15].find_last_not_of(' ');
  for (const std::string& cut : {whole.substr(0, r16 + last - 3), whole.substr(0, r16 + len - 1)}) {
    const fs::path dir = testing::fresh_dir("dos-cut");
    // a run killed after its tape of t = 0.4 (step 20)
    ASSERT_TRUE(testing::kill_tirk_when_retried(dir, kFirst, [](const fs::path& d) { return tape_time(d) > 0.3; }));
    const double t = tape_time(dir);
    ASSERT_LT(t, 6.0);
    write_file(dir / "dos.data", cut);
    write_file(dir / "deck", kNext);
    ASSERT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
    const std::string err = read_file(dir / "stderr.txt");
    EXPECT_NE(err.find(testing::ld("corrfunc: warning! <dos.data> keeps the rows of the earlier run up to t = ", 0.28,
                                   " (row 16 is cut or damaged), then those from the tape's time, t = ", t,
                                   ": the rows between are missing")
                           .substr(1)),
              std::string::npos)
        << err;
    const size_t from = static_cast<size_t>(std::llround(t / 0.02));
    EXPECT_EQ(read_file(dir / "dos.data"), whole.substr(0, r16) + whole.substr(from * len));
    fs::remove_all(dir);
  }
}

TEST(DosContinued, AStopFileEndsOneRunAndTheContinuationReachesTheEnd) {
  const std::string& whole = whole_rows();
  const fs::path dir = testing::fresh_dir("dos-stopped");
  write_file(dir / "deck", kFirst);
  bool made = false;
  EXPECT_FALSE(kill_tirk_when(dir, [&made](const fs::path& d) {
    if (!made && line_ends(d / "dos.data") >= 40) {
      write_file(d / "stopcf", "");
      made = true;
    }
    return false;
  }));
  const std::string err = read_file(dir / "stderr.txt");
  EXPECT_NE(err.find("tirk: corrfunc: the run was ended by the stop file <stopcf>, which is removed: a later run in "
                     "this folder is not ended by it"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(dir / "stopcf"));
  EXPECT_LT(lines_of(read_file(dir / "dos.data")).size(), 300u);
  write_file(dir / "deck", kNext);
  ASSERT_EQ(run_deck_in(dir), 0) << read_file(dir / "stdout.txt");
  EXPECT_EQ(read_file(dir / "stdout.txt").find("STOPCF"), std::string::npos);
  EXPECT_EQ(read_file(dir / "dos.data"), whole);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tirk
