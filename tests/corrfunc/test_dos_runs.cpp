// The correlation-function job through the program, on a spinless level
// between two biased leads at ntier 2 (every run well under a second):
// settings of group dos that cannot work, damaged checkpoint tapes, an
// unstable time step, solves that end unconverged and saved start guesses
// that would spoil a solve.  Each case runs tirk in a fresh folder, checks
// its exact lines and status, that the job's files already there are
// unchanged byte for byte unless the case lets the run rewrite them, and
// that no file of the job holds a value that is not a finite number.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::write_file;
using Files = std::map<std::string, std::string>;

using testing::ld;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<std::string> kJobFiles = {"dos.data", "TAPE.resume_cf", "rho1_spa_cf.sav", "rho2_spa_cf.sav"};

// init 2 (stationary state under the bias), then the job of `groups`.
std::string level(const std::string& groups, bool sparse = false, int init = 2,
                  const std::string& more = "") {
  return std::to_string(init) + "\n2\n4\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.05\n0.01\n" +
         "&jobinfo lanahs = F" + (sparse ? " lsparse = T" : "") + " /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n" +
         more + groups + "&field fieldtype = 0 /\n0.0 0.0\n";
}

std::string time_job(const std::string& dos, const std::string& resume = "nresume_cf = 2") {
  return "&dos ldos = T lfreq_dos = F " + dos + " /\n&resumedos " + resume + " /\n";
}

// at 0.3 eV unless `dos` names another frequency
std::string freq_job(const std::string& dos) {
  const std::string at = dos.find("freq_dos") == std::string::npos ? "freq_dos = 0.3 " : "";
  return "&dos ldos = T lfreq_dos = T " + at + dos + " /\n";
}

int run_in(const fs::path& dir) {
  const std::string line = "cd '" + dir.string() + "' && timeout 120 env OMP_NUM_THREADS=2 '" +
                           std::string(TIRK_BINARY) + "' < deck > stdout.txt 2> stderr.txt";
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Files job_files(const fs::path& dir) {
  Files f;
  for (const auto& n : kJobFiles)
    if (fs::is_regular_file(dir / n)) f[n] = read_file(dir / n);
  return f;
}

struct Made {
  Files files;
  std::string out;
};

// The job's files and report of a clean run of `deck`, made once per deck.
const Made& made_by(const std::string& deck) {
  static std::map<std::string, Made> made;
  auto it = made.find(deck);
  if (it != made.end()) return it->second;
  const fs::path dir = testing::fresh_dir("dos-base");
  write_file(dir / "deck", deck);
  EXPECT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  Made m{job_files(dir), read_file(dir / "stdout.txt")};
  fs::remove_all(dir);
  return made[deck] = m;
}

// The doubles of a job file: the rows of "dos.data", the values of the
// tape's pair records (after its five header records; the sparse length
// record left out), the solution of a saved guess.
std::vector<double> values_of(const std::string& name, const std::string& bytes) {
  std::vector<double> v;
  auto take = [&](size_t from, size_t to) {
    for (size_t k = from; k + 8 <= to; k += 8) {
      double d;
      std::memcpy(&d, bytes.data() + k, 8);
      v.push_back(d);
    }
  };
  if (name == "dos.data") {
    for (const auto& r : testing::rows_of(bytes)) v.insert(v.end(), r.begin(), r.end());
  } else if (name == "TAPE.resume_cf") {
    size_t at = 0;
    for (int rec = 0; at + 4 <= bytes.size(); ++rec) {
      int32_t len;
      std::memcpy(&len, bytes.data() + at, 4);
      if (len < 0 || at + 8 + static_cast<size_t>(len) > bytes.size()) break;
      if (rec == 0 || (rec >= 5 && len != 8)) take(at + 4, at + 4 + static_cast<size_t>(len));
      at += 8 + static_cast<size_t>(len);
    }
  } else {
    take(8, bytes.size());
  }
  return v;
}

void poke(const fs::path& p, size_t at, double x) {
  std::string f = read_file(p);
  ASSERT_LE(at + 8, f.size()) << p;
  std::memcpy(f.data() + at, &x, 8);
  write_file(p, f);
}

// Every value of a saved guess set to x (its length word kept).
void fill_guess(const fs::path& p, double x) {
  std::string f = read_file(p);
  for (size_t k = 8; k + 8 <= f.size(); k += 8) std::memcpy(f.data() + k, &x, 8);
  write_file(p, f);
}

// The numbers of the first line that starts with `tag`.
std::vector<double> tagged(const std::string& out, const std::string& tag) {
  for (const auto& l : lines_of(out))
    if (l.rfind(tag, 0) == 0) return testing::rows_of(l.substr(tag.size())).at(0);
  return {};
}

size_t count_lines(const std::string& out, const std::string& line) {
  size_t n = 0;
  for (const auto& l : lines_of(out)) n += l == line;
  return n;
}

struct Case {
  std::string name;
  std::string deck;
  std::string from;  // deck whose clean run's job files the folder starts with
  std::function<void(const fs::path&)> prepare;
  int status;
  std::vector<std::string> lines;  // whole lines the report holds ('*' at the end: its start)
  std::set<std::string> rewritten = {};  // job files the run may change
  std::function<void(const fs::path&, const std::string&)> after = nullptr;
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const fs::path dir = testing::fresh_dir("dos");
  if (!c.from.empty())
    for (const auto& [name, bytes] : made_by(c.from).files) write_file(dir / name, bytes);
  write_file(dir / "deck", c.deck);
  if (c.prepare) c.prepare(dir);
  const Files before = job_files(dir);
  const int status = run_in(dir);
  const std::string out = read_file(dir / "stdout.txt");
  EXPECT_EQ(status, c.status) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0) << read_file(dir / "stderr.txt");
  const auto l = lines_of(out);
  for (const auto& want : c.lines) {
    const bool prefix = !want.empty() && want.back() == '*';
    const std::string w = prefix ? want.substr(0, want.size() - 1) : want;
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [&](const std::string& x) { return prefix ? x.rfind(w, 0) == 0 : x == w; }))
        << "missing line [" << want << "]\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }
  const Files now = job_files(dir);
  for (const auto& [name, bytes] : before)
    if (!c.rewritten.count(name)) {
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " was changed";
    }
  for (const auto& [name, bytes] : now) {
    EXPECT_EQ(bytes.find("NaN"), std::string::npos) << name;
    auto was = before.find(name);
    if (was != before.end() && was->second == bytes) continue;  // a damaged input left as it was
    for (double v : values_of(name, bytes))
      if (!std::isfinite(v)) {
        ADD_FAILURE() << name << " holds a value that is not finite";
        break;
      }
  }
  if (c.after) c.after(dir, out);
  fs::remove_all(dir);
}

// Group dos refuses what its mode cannot work with before the run starts:
// the job's files of an earlier run stay as they were.
TEST(DosRuns, SettingsThatCannotWorkAreRefusedBeforeTheRun) {
  const std::string dense_time = level(time_job("dt_dos = 0.05 tmax_dos = 0.3"));
  const std::string sparse_freq = level(freq_job("crit_dos = 1e-9"), true);
  const std::vector<Case> cases = {
      // dt_dos = 0 wrote rows at t = 0 without end, dt_dos < 0 ran backwards
      {"dt_dos zero", level(time_job("dt_dos = 0")), dense_time, nullptr, 1,
       {ld("corrfunc: error! time step dt_dos must be positive and finite, dt_dos = ", 0.0)}},
      {"dt_dos negative", level(time_job("dt_dos = -0.02")), dense_time, nullptr, 1,
       {ld("corrfunc: error! time step dt_dos must be positive and finite, dt_dos = ", -0.02)}},
      {"tmax_dos below dt_dos", level(time_job("dt_dos = 0.05 tmax_dos = 0.01")), dense_time, nullptr, 1,
       {ld("corrfunc: error! end time tmax_dos must be at least one time step dt_dos, tmax_dos, dt_dos = ", 0.01,
           0.05)}},
      {"too many steps", level(time_job("dt_dos = 1e-6 tmax_dos = 1000")), dense_time, nullptr, 1,
       {ld("corrfunc: error! tmax_dos / dt_dos exceeds the limit of ", int64_t{100000000},
           " time steps, tmax_dos, dt_dos = ", 1000.0, 1e-6)}},
      {"maxit_dos 1", level(freq_job("maxit_dos = 1"), true), sparse_freq, nullptr, 1,
       {ld("corrfunc: error! maxit_dos must be at least 2 in group dos, maxit_dos = ", int32_t{1})}},
      {"crit_dos zero", level(freq_job("crit_dos = 0"), true), sparse_freq, nullptr, 1,
       {ld("corrfunc: error! crit_dos must be positive and finite in group dos, crit_dos = ", 0.0)}},
      {"crit_dos negative", level(freq_job("crit_dos = -1e-6")), sparse_freq, nullptr, 1,
       {ld("corrfunc: error! crit_dos must be positive and finite in group dos, crit_dos = ", -1e-6)}},
  };
  for (const auto& c : cases) run_case(c);
  // the limits of the other mode do not apply
  run_case({"a time job ignores the solve's settings", level(time_job("dt_dos = 0.05 tmax_dos = 0.1 maxit_dos = 0")),
            "", nullptr, 0, {}, {"dos.data", "TAPE.resume_cf"}});
}

// A continued time job reads "TAPE.resume_cf" whole or not at all: a tape
// cut, padded, holding a value or a time that is not a number, or one whose
// time is past this run's end is refused with one line naming it, before
// "dos.data" is opened.
TEST(DosRuns, DamagedTapesAreRefused) {
  for (const bool sparse : {false, true}) {
    const std::string made = level(time_job("dt_dos = 0.05 tmax_dos = 0.3"), sparse);
    const std::string cont = level(time_job("dt_dos = 0.05 tmax_dos = 0.5", "icont_cf = 1 nresume_cf = 2"), sparse);
    const int64_t size = static_cast<int64_t>(made_by(made).files.at("TAPE.resume_cf").size());
    // the first value of the pairs: after the header records (96 bytes) and,
    // in sparse storage, the length record
    const size_t first = sparse ? 96 + 16 + 4 : 96 + 4;
    auto append = [](std::string bytes) {
      return [bytes](const fs::path& d) { write_file(d / "TAPE.resume_cf", read_file(d / "TAPE.resume_cf") + bytes); };
    };
    auto time_word = [](double t) { return [t](const fs::path& d) { poke(d / "TAPE.resume_cf", 4, t); }; };
    const std::string length = "resume_cf: error! TAPE.resume_cf does not hold the pairs its header announces, bytes in the file, bytes expected ";
    std::string record(24, '\0');
    const int32_t len = 16;
    std::memcpy(record.data(), &len, 4);
    std::memcpy(record.data() + 20, &len, 4);
    const std::string tag = sparse ? "sparse: " : "dense: ";
    const std::vector<Case> cases = {
        {tag + "bytes appended", cont, made, append(std::string(8, '\0')), 1, {ld(length, size + 8, size)}},
        {tag + "a record appended", cont, made, append(record), 1, {ld(length, size + 24, size)}},
        {tag + "cut", cont, made,
         [](const fs::path& d) {
           const std::string f = read_file(d / "TAPE.resume_cf");
           write_file(d / "TAPE.resume_cf", f.substr(0, f.size() - 24));
         },
         1, {ld(length, size - 24, size)}},
        {tag + "a value not a number", cont, made, [first](const fs::path& d) { poke(d / "TAPE.resume_cf", first, kNaN); },
         1, {ld("tirk: file TAPE.resume_cf: value 1 is not a finite number; the file is refused")}},
        {tag + "time not a number", cont, made, time_word(kNaN), 1,
         {ld("resume_cf: error! TAPE.resume_cf holds no valid time, tt = ", kNaN)}},
        {tag + "time negative", cont, made, time_word(-0.1), 1,
         {ld("resume_cf: error! TAPE.resume_cf holds no valid time, tt = ", -0.1)}},
        {tag + "time at the end", cont, made, time_word(0.5), 1,
         {ld("resume_cf: error! the time on TAPE.resume_cf is not before tmax_dos, tt, tmax_dos = ", 0.5, 0.5)}},
    };
    for (const auto& c : cases) run_case(c);
  }
  // no tape: refused before the stationary solve, not after it
  run_case({"no tape", level(time_job("dt_dos = 0.05 tmax_dos = 0.5", "icont_cf = 1 nresume_cf = 2")), "", nullptr, 1,
            {ld("resume_cf: error! TAPE.resume_cf does not exist! ")}, {},
            [](const fs::path&, const std::string& out) {
              EXPECT_EQ(out.find("TFQMR"), std::string::npos) << out;
              EXPECT_NE(made_by(level(time_job("dt_dos = 0.05 tmax_dos = 0.3"))).out.find("TFQMR"), std::string::npos);
            }});
  // a tape of the other storage mode
  run_case({"dense tape in a sparse run",
            level(time_job("dt_dos = 0.05 tmax_dos = 0.5", "icont_cf = 1 nresume_cf = 2"), true),
            level(time_job("dt_dos = 0.05 tmax_dos = 0.3")), nullptr, 1, {" tirk: file TAPE.resume_cf: *"}});
}

// A time job continued from its tape keeps the rows the earlier run wrote
// before the tape's time and drops those after it, so that "dos.data" is the
// series of a run without the stop, from t = 0; the Fourier script
// transforms it.  Without the earlier rows the run says so, and the script
// refuses a series that does not start at t = 0.
TEST(DosRuns, AContinuedTimeJobKeepsTheEarlierRows) {
  // the earlier run: rows from 0 to 0.25, its last tape at 0.2 (step 4)
  const std::string earlier = level(time_job("dt_dos = 0.05 tmax_dos = 0.3", "nresume_cf = 4"));
  const std::string whole = level(time_job("dt_dos = 0.05 tmax_dos = 0.5", "lresume_cf = F"));
  const std::string cont = level(time_job("dt_dos = 0.05 tmax_dos = 0.5", "icont_cf = 1 nresume_cf = 100"));
  const std::string& rows = made_by(whole).files.at("dos.data");
  ASSERT_EQ(testing::rows_of(rows).size(), 11u);  // 0 to 0.5 (the steps fall just short of it)
  const std::string script = std::string(TIRK_SOURCE_DIR) + "/scripts/plot_dos_fourier.py";
  const bool python = std::system("command -v python3 > /dev/null 2>&1") == 0;
  // the script on a series of the folder: its status, standard error in "script.txt"
  auto transform = [&](const fs::path& d, const std::string& file) {
    const std::string line = "cd '" + d.string() + "' && python3 '" + script + "' " + file +
                             " --out dos_w.dat > /dev/null 2> script.txt";
    const int rc = std::system(line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  run_case({"continued", cont, earlier, nullptr, 0,
            {ld("corrfunc: <dos.data> keeps the ", int64_t{4}, " rows of the earlier run before the tape's time, t = ",
                0.2)},
            {"dos.data", "TAPE.resume_cf"},
            [&](const fs::path& d, const std::string&) {
              EXPECT_EQ(read_file(d / "dos.data"), rows);
              if (!python) return;
              EXPECT_EQ(transform(d, "dos.data"), 0) << read_file(d / "script.txt");
              // the rows from the tape's time alone
              const auto lines = lines_of(rows);
              std::string later;
              for (size_t k = 4; k < lines.size(); ++k) later += lines[k] + "\n";
              write_file(d / "later.data", later);
              EXPECT_EQ(transform(d, "later.data"), 1);
              EXPECT_NE(read_file(d / "script.txt").find("later.data: the series starts at t = 0.2 ps, not at t = 0"),
                        std::string::npos)
                  << read_file(d / "script.txt");
            }});
  run_case({"continued without the earlier file", cont, earlier,
            [](const fs::path& d) { fs::remove(d / "dos.data"); }, 0,
            {" corrfunc: warning! <dos.data> keeps no row of the earlier run (it cannot be read: No such file or "
             "directory): its rows start at the tape's time, t = *"},
            {"dos.data", "TAPE.resume_cf"},
            [](const fs::path& d, const std::string&) {
              EXPECT_NE(read_file(d / "stderr.txt").find("tirk: corrfunc: warning! <dos.data> keeps no row"),
                        std::string::npos);
              const auto r = testing::rows_of(read_file(d / "dos.data"));
              ASSERT_EQ(r.size(), 7u);
              EXPECT_NEAR(r[0][0], 0.2, 1e-9);
            }});
}

// A step too long for the hierarchy's fastest rates: the run stops at the
// first step that blows up, naming its time; the rows and tapes written
// before it hold numbers only.
TEST(DosRuns, AnUnstableStepStopsTheRun) {
  for (const bool sparse : {false, true}) {
    run_case({sparse ? "sparse" : "dense",
              level(time_job("dt_dos = 5 tmax_dos = 400", "nresume_cf = 1"), sparse), "", nullptr, 1,
              {" corrfunc: error! the time evolution is unstable at t = *",
               ld("corrfunc: reduce dt_dos; no row or tape is written from this state ")},
              {},
              [](const fs::path& d, const std::string&) {
                const auto rows = testing::rows_of(read_file(d / "dos.data"));
                EXPECT_GE(rows.size(), 1u);
                EXPECT_LT(rows.size(), 80u);
              }});
  }
}

// A frequency solve that ends above crit_dos: its report and files are
// written, then the run ends with status 2.
TEST(DosRuns, AnUnconvergedSolveEndsWithStatus2) {
  for (const bool sparse : {false, true}) {
    const std::string who = sparse ? "solve_cf_tfqmr_spa: " : "solve_cf_tfqmr: ";
    run_case({sparse ? "sparse" : "dense", level(freq_job("maxit_dos = 2 crit_dos = 1e-14 lread_dos = F"), sparse), "",
              nullptr, 2,
              {" " + who + "TFQMR failed to converge after*",
               " " + who + "warning! the frequency solve ended above crit_dos: residual, crit_dos *",
               ld("main: the run ends with exit status 2 "), "CORRFUNC_ AW   *", "CORRFUNC_ JEW  *"},
              {},
              [sparse](const fs::path& d, const std::string&) {
                EXPECT_EQ(fs::exists(d / "rho1_spa_cf.sav"), sparse);
                EXPECT_EQ(fs::exists(d / "rho2_spa_cf.sav"), sparse);
              }});
  }
}

// A saved solution starts the next sparse solve only when it is closer to
// the solution than the zero start: one of another frequency is taken, one
// blown up to 1e10 or 1e300 is set aside with one line, and every solve
// ends converged on the spectral function of a solve from zero.
TEST(DosRuns, SavedGuessesThatWouldSpoilTheSolveAreSetAside) {
  const std::string made = level(freq_job("crit_dos = 1e-9 lread_dos = F"), true);
  const std::string other = level(freq_job("crit_dos = 1e-9 lread_dos = F freq_dos = 0.5"), true);
  const std::string deck = level(freq_job("crit_dos = 1e-9"), true);
  const auto aw = tagged(made_by(made).out, "CORRFUNC_ AW   ");
  ASSERT_EQ(aw.size(), 4u);
  auto same_spectrum = [aw](const fs::path&, const std::string& out) {
    const auto a = tagged(out, "CORRFUNC_ AW   ");
    ASSERT_EQ(a.size(), 4u) << out;
    for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(a[k], aw[k], 1e-5 * std::abs(aw[1])) << k;
    EXPECT_EQ(out.find("ended above crit_dos"), std::string::npos);
  };
  const std::string loaded = ld("solve_cf_tfqmr_spa: file loaded succesfully ");
  const std::string aside =
      " solve_cf_tfqmr_spa: the saved solution is not used: its residual is not below the zero start's, residuals *";
  const std::set<std::string> sav = {"rho1_spa_cf.sav", "rho2_spa_cf.sav"};
  auto blown = [](double x) {
    return [x](const fs::path& d) {
      fill_guess(d / "rho1_spa_cf.sav", x);
      fill_guess(d / "rho2_spa_cf.sav", x);
    };
  };
  const std::vector<Case> cases = {
      {"another frequency's solution", deck, other, nullptr, 0, {loaded}, sav,
       [&](const fs::path& d, const std::string& out) {
         same_spectrum(d, out);
         EXPECT_EQ(out.find(aside.substr(0, aside.size() - 1)), std::string::npos);
       }},
      {"a solution of 1e10", deck, made, blown(1e10), 0, {loaded, aside}, sav, same_spectrum},
      {"a solution of 1e300", deck, made, blown(1e300), 0, {loaded, aside}, sav, same_spectrum},
  };
  for (const auto& c : cases) run_case(c);
}

// A solve that ends above the residual it started from keeps the saved
// solution as it was (and its start as the result); one that ends below it
// saves its own.  Here the two iterations allowed take the solve of a from
// the solution at 0.3 eV further away (0.160 against 0.157) and that of
// a^H closer (0.142 against 0.232).
TEST(DosRuns, ASolveThatEndsAboveItsStartKeepsTheSavedSolution) {
  const std::string made = level(freq_job("crit_dos = 1e-6 lread_dos = F"), true);
  const std::string deck = level(freq_job("freq_dos = 0.35 maxit_dos = 2 crit_dos = 1e-14"), true);
  run_case({"two iterations from the solution at 0.3 eV", deck, made, nullptr, 2,
            {" solve_cf_tfqmr_spa: the solve did not improve on its start: the start is kept, its residual *",
             ld("main: the run ends with exit status 2 "), "CORRFUNC_ AW   *"},
            {"rho1_spa_cf.sav"},
            [&](const fs::path& d, const std::string& out) {
              EXPECT_EQ(count_lines(out, ld("main: the run ends with exit status 2 ")), 2u);
              EXPECT_NE(read_file(d / "rho1_spa_cf.sav"), made_by(made).files.at("rho1_spa_cf.sav"));
            }});
}

// The products report their first call of the run, once; the frequency
// solve of an adiabatic hierarchy read from a tape (no stationary solve or
// time evolution built its tables) builds them and says so.
TEST(DosRuns, FirstProductsAndTheAdiabaticTablesAreReported) {
  struct Row {
    std::string deck, line;
  };
  const std::vector<Row> rows = {
      {level(freq_job("crit_dos = 1e-9")), " calc_ax_cf_omp: first entry"},
      {level(freq_job("crit_dos = 1e-9 lread_dos = F"), true), " calc_ax_cf_spa_omp: first entry"},
      {level(time_job("dt_dos = 0.05 tmax_dos = 0.1")), " calc_ax_cf_omp: first entry"},
      {level(time_job("dt_dos = 0.05 tmax_dos = 0.1"), true), " calc_ax_cf_spa_omp: first entry"},
  };
  for (const auto& r : rows) {
    const std::string& out = made_by(r.deck).out;
    EXPECT_EQ(count_lines(out, r.line), 1u) << r.line;
    EXPECT_EQ(count_lines(out, " solve_cf_tfqmr_spa: call prepare_ad "), 0u);
  }

  // the adiabatic state: a tape of a time evolution read by init 6
  const std::string ad = "&adiabatic lad = T lad_fast = F /\n";
  const std::string td = level("&resume lresume = T nresume = 1 /\n", true, 4, ad);
  const fs::path dir = testing::fresh_dir("dos-ad");
  write_file(dir / "deck", td);
  ASSERT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  fs::copy_file(dir / "TAPE_1001.resume", dir / "TAPE.resume");
  write_file(dir / "deck", level(freq_job("crit_dos = 1e-9 lread_dos = F"), true, 6, ad));
  EXPECT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  const std::string out = read_file(dir / "stdout.txt");
  const auto l = lines_of(out);
  const auto at = [&](const std::string& x) { return std::find(l.begin(), l.end(), x) - l.begin(); };
  const auto prep = at(" solve_cf_tfqmr_spa: call prepare_ad "), first = at(" calc_ax_cf_spa_omp: first entry");
  ASSERT_LT(prep, static_cast<long>(l.size())) << out;
  ASSERT_LT(first, static_cast<long>(l.size())) << out;
  EXPECT_EQ(l[static_cast<size_t>(prep) - 1], "");
  EXPECT_LT(prep, first);
  EXPECT_EQ(count_lines(out, " solve_cf_tfqmr_spa: call prepare_ad "), 1u);  // the second solve has them
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tirk
