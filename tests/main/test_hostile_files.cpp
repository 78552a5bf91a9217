// Files and values a user's mistakes or a damaged disk leave in a run's
// folder: saved states and tapes cut, padded, foreign or holding NaN, FIFOs
// and folders and links at file names, a damaged coupling-table cache,
// unstable or endless time steps, solver settings that cannot work, a second
// run in the same folder, a full disk.  Each case runs tirk in a fresh
// folder of its own and checks the exact line and status, that the files
// already there are unchanged byte for byte (unless the case rewrites them),
// that nothing outside the folder was touched, and that no saved file holds
// a value that is not a finite number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/saved_values.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::write_file;

using testing::ld;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A spinless level between two biased leads, ntier 3 (639 ADOs): every run
// takes well under a second.  `init`, tmax, dt and extra groups vary.
std::string level_deck(int init, const std::string& tmax = "0.05", const std::string& dt = "0.01",
                       const std::string& groups = "", const std::string& kt = "0.5 0.5",
                       const std::string& nmats = "10") {
  return std::to_string(init) + "\n3\n" + nmats + "\n1\n1\n2\n20.0 20.0\n0.5 0.5\n" + kt +
         "\n0.5 -0.5\n" + tmax + "\n" + dt +
         "\n&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n" + groups +
         "&field fieldtype = 0 /\n0.0 0.0\n";
}

const std::string kTapes = "&resume lresume = T nresume = 2 /\n";
const std::string kContinue = "&resume lresume = T nresume = 2 icont = 1 /\n";

using Files = std::map<std::string, std::string>;

// Runs tirk in `dir` by a shell command line around it (stdin from "deck",
// the report to "stdout.txt"); `wrap` may change the line.  A run that
// blocks is ended after 60 s and counts as a failure (status 124).
int run_in(const fs::path& dir, const std::string& wrap = "") {
  const std::string tirk = "env OMP_NUM_THREADS=2 '" + std::string(TIRK_BINARY) + "' < deck";
  std::string line = wrap.empty() ? "timeout 60 " + tirk + " > stdout.txt 2> stderr.txt" : wrap;
  const size_t at = line.find("{tirk}");
  if (at != std::string::npos) line.replace(at, 6, "timeout 60 " + tirk);
  const int rc = std::system(("cd '" + dir.string() + "' && " + line).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}


bool saved_file(const std::string& n) {
  return n.find(".sav") != std::string::npos || n.rfind("variables.", 0) == 0 ||
         n.find(".resume") != std::string::npos || n == "hamil_sys.data";
}

// The files of a finished run of `deck`, made once per deck and copied into
// the cases that start from them.
const Files& made_by(const std::string& deck) {
  static std::map<std::string, Files> made;
  auto it = made.find(deck);
  if (it != made.end()) return it->second;
  const fs::path dir = testing::fresh_dir("hostile-base");
  write_file(dir / "deck", deck);
  EXPECT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  Files f = testing::regular_files_of(dir);
  for (const char* drop : {"deck", "stdout.txt", "stderr.txt", "tirk.lock"}) f.erase(drop);
  fs::remove_all(dir);
  return made[deck] = f;
}

void poke(const fs::path& p, size_t at, const void* bytes, size_t n) {
  std::string f = read_file(p);
  ASSERT_LE(at + n, f.size()) << p;
  std::memcpy(f.data() + at, bytes, n);
  write_file(p, f);
}

struct Case {
  std::string name;
  std::string deck;
  std::vector<std::string> from;             // decks whose finished files the folder starts with
  std::function<void(const fs::path&)> prepare;  // damage done before the run
  int status;
  std::vector<std::string> lines;            // whole lines the report must hold
  std::set<std::string> rewritten = {};      // files the run may change ("*": any)
  std::string wrap = "";                     // another command line around tirk
  std::function<void(const fs::path&)> after = nullptr;  // further checks
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  // The case folder sits in a parent holding one file of its own: a run
  // that writes outside its folder changes it.
  const fs::path parent = testing::fresh_dir("hostile");
  const fs::path dir = parent / "run";
  fs::create_directory(dir);
  write_file(parent / "outside.txt", "not the run's\n");
  for (const auto& d : c.from)
    for (const auto& [name, bytes] : made_by(d)) write_file(dir / name, bytes);
  write_file(dir / "deck", c.deck);
  if (c.prepare) c.prepare(dir);
  const Files before = testing::regular_files_of(dir);

  const int status = run_in(dir, c.wrap);
  const std::string out = fs::exists(dir / "stdout.txt") ? read_file(dir / "stdout.txt") : "";
  EXPECT_EQ(status, c.status) << out << read_file(dir / "stderr.txt");
  const auto l = lines_of(out);
  // a wanted line ending in '*' is matched by its beginning
  for (const auto& want : c.lines) {
    const bool prefix = !want.empty() && want.back() == '*';
    const std::string w = prefix ? want.substr(0, want.size() - 1) : want;
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [&](const std::string& x) { return prefix ? x.rfind(w, 0) == 0 : x == w; }))
        << "missing line [" << want << "]\n" << out;
  }

  const Files now = testing::regular_files_of(dir);
  if (!c.rewritten.count("*"))
    for (const auto& [name, bytes] : before)
      if (!c.rewritten.count(name)) {
        auto it = now.find(name);
        EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " was changed";
      }
  for (const auto& [name, bytes] : now) {
    EXPECT_EQ(name.find(".new."), std::string::npos) << "temporary left: " << name;
    // what the run wrote (a damaged input left as it was is the user's)
    auto was = before.find(name);
    if (!saved_file(name) || (was != before.end() && was->second == bytes)) continue;
    for (double v : testing::saved_values(name, bytes))
      if (!std::isfinite(v)) {
        ADD_FAILURE() << name << " holds a value that is not finite";
        break;
      }
  }
  EXPECT_EQ(read_file(parent / "outside.txt"), "not the run's\n");
  std::set<std::string> in_parent;
  for (const auto& e : fs::directory_iterator(parent)) in_parent.insert(e.path().filename().string());
  EXPECT_EQ(in_parent, (std::set<std::string>{"outside.txt", "run"}));
  if (c.after) c.after(dir);
  fs::remove_all(parent);
}

TEST(HostileFiles, RefusedOrSurvivedWithTheirLinesAndTheFolderKept) {
  const std::string st = level_deck(2);                    // stationary: variables.sav
  const std::string td = level_deck(4, "0.05", "0.01", kTapes);  // tapes and time series
  const std::string filtered = level_deck(2, "0.05", "0.01", "&filter lfilter = T nfilter_count = 1 /\n");
  const std::string tapes = level_deck(4, "0.05", "0.01", kTapes + "&specfunc skipcorr = T /\n");
  const std::string nan_word(reinterpret_cast<const char*>(&kNaN), 8);
  // byte offsets in a dense saved state: header record, count record, ADOs
  constexpr size_t kCount = 28 + 4, kAdo1 = 44 + 4;

  auto tape_from = [](double tt) {
    return [tt](const fs::path& d) {
      fs::copy_file(d / "TAPE_1001.resume", d / "TAPE.resume");
      poke(d / "TAPE.resume", 0, &tt, 8);
    };
  };
  auto fifo = [](const char* name) {
    return [name](const fs::path& d) {
      fs::remove(d / name);
      ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0);
    };
  };
  const std::string cache_warning = " buildcoefindex: warning! <%> is not a regular file: the coupling table is built and not cached ";
  auto warning = [&](const std::string& name) {
    std::string w = cache_warning;
    return w.replace(w.find('%'), 1, name);
  };

  // Entry 40 of the cached coupling table changed by `change`: the run
  // rebuilds the table and ends with the state and cache of a clean run.
  auto damaged_cache = [&](const std::string& what, int, std::function<void(std::string&)> change) {
    return Case{"cache with its " + what, st, {st},
                [change](const fs::path& d) {
                  constexpr size_t kEntries = 112;  // header of coefindex.data up to and with ncoef
                  std::string f = read_file(d / "coefindex.data");
                  std::string e = f.substr(kEntries + 11 * 40, 11);
                  change(e);
                  f.replace(kEntries + 11 * 40, 11, e);
                  write_file(d / "coefindex.data", f);
                },
                0, {" buildcoefindex: coefindex.data found damaged! abort reading ", "  rebuilding the coupling table "},
                {"*"}, "",
                [&](const fs::path& d) {
                  EXPECT_EQ(read_file(d / "variables.sav"), made_by(st).at("variables.sav"));
                  EXPECT_EQ(read_file(d / "coefindex.data"), made_by(st).at("coefindex.data"));
                }};
  };

  // The time series a time evolution opens (and so empties) at its start.
  const std::set<std::string> kSeries = {"curr.data", "popu.data", "engy.data", "rhodiag.data", "poccdetail.data",
                                         "rhotime.data"};

  const std::vector<Case> cases = {
      // saved states
      {"state with bytes appended", level_deck(1), {st},
       [](const fs::path& d) { write_file(d / "variables.sav", read_file(d / "variables.sav") + std::string(8, '\0')); },
       1, {" initialize2: error! incompatible <variables.sav> "}},
      {"state with its ADO count changed", level_deck(1), {st},
       [](const fs::path& d) {
         const int64_t n = 640;
         poke(d / "variables.sav", kCount, &n, 8);
       },
       1, {" initialize2: error! incompatible <variables.sav> "}},
      {"state of other screening switches", level_deck(1), {filtered},
       nullptr, 1, {" initialize2: error! incompatible <variables.sav> ", ld("initialize2: nunk read, ADOs of its tiers in this run ", int64_t{311}, int64_t{639})},
       {"coefindex.data", "coefindex.digest", "auxindex.data"}},  // the cache follows the hierarchy
      {"state whose index table differs", level_deck(1), {st},
       [](const fs::path& d) {
         const int32_t w = 99;
         poke(d / "indextable.sav", 8 + 4 * 5, &w, 4);
       },
       1, {" initialize2: error! incompatible <variables.sav> "}},
      {"state holding NaN", level_deck(1), {st},
       [&](const fs::path& d) { poke(d / "variables.sav", kAdo1 + 16 * 3, nan_word.data(), 8); },
       1, {" tirk: file variables.sav: value 4 is not a finite number; the file is refused"}},
      {"FIFO at the saved state", level_deck(1), {st}, fifo("variables.sav"),
       1, {" initialize2: error! cannot read <variables.sav> (it is a FIFO, not a regular file)"}},
      // restart tapes
      {"tape holding NaN", level_deck(4, "0.1", "0.01", kContinue), {td},
       [&](const fs::path& d) {
         tape_from(0.02)(d);
         poke(d / "TAPE.resume", 44 + 16 * 2 + 8, nan_word.data(), 8);
       },
       1, {" tirk: file TAPE.resume: value 3 is not a finite number; the file is refused"}},
      {"tape time NaN", level_deck(4, "0.1", "0.01", kContinue), {td}, tape_from(kNaN),
       1, {ld("resumejob: error! TAPE.resume holds no valid time, tt = ", kNaN)}},
      {"tape time negative", level_deck(4, "0.1", "0.01", kContinue), {td}, tape_from(-0.1),
       1, {ld("resumejob: error! TAPE.resume holds no valid time, tt = ", -0.1)}},
      {"tape time at tmax", level_deck(4, "0.1", "0.01", kContinue), {td}, tape_from(0.1),
       1, {ld("main: error! the tape's time is not before tmax, tt = ", 0.1, " tmax = ", 0.1)}},
      {"FIFO at the tape", level_deck(4, "0.1", "0.01", kContinue), {td}, fifo("TAPE.resume"),
       1, {" resumejob: error! TAPE.resume cannot be read (it is a FIFO, not a regular file) "}},
      {"folder at the tape", level_deck(4, "0.1", "0.01", kContinue), {td},
       [](const fs::path& d) { fs::create_directory(d / "TAPE.resume"); },
       1, {" resumejob: error! TAPE.resume cannot be read (it is a directory, not a regular file) "}},
      {"Hamiltonian file holding NaN", level_deck(2, "0.05", "0.01", "&hamil_sys lreadhs = T /\n"), {td},
       [&](const fs::path& d) { poke(d / "hamil_sys.data", 4 + 16, nan_word.data(), 8); },
       1, {" tirk: file hamil_sys.data: value 2 is not a finite number; the file is refused"}},
      // the coupling-table cache: a damaged one is rebuilt with the same
      // result, a name that is not a file is left alone
      // a flipped sign or kind, or another partner of the same tier, still
      // looks valid for its slot: only the checksum tells
      damaged_cache("sign flipped", 9, [](std::string& e) { e[9] = static_cast<char>(-e[9]); }),
      damaged_cache("kind flipped", 8, [](std::string& e) { e[8] = static_cast<char>(e[8] == 0 ? 1 : 0); }),
      damaged_cache("partner moved", 0, [](std::string& e) {
        int64_t p;
        std::memcpy(&p, e.data(), 8);
        p += p > 2 ? -1 : 1;
        std::memcpy(e.data(), &p, 8);
      }),
      {"FIFO at the cache", st, {}, fifo("coefindex.data"), 0, {warning("coefindex.data")}, {"*"}, "",
       [](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "coefindex.data")); }},
      {"folder at the cache's digest", st, {},
       [](const fs::path& d) { fs::create_directory(d / "coefindex.digest"); },
       0, {warning("coefindex.digest")}, {"*"}, "",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "coefindex.data")); }},
      {"dangling link at the cache", st, {},
       [](const fs::path& d) { fs::create_symlink("nowhere/at/all", d / "auxindex.data"); },
       0, {warning("auxindex.data")}, {"*"}, "",
       [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "auxindex.data")); }},
      // links at the names a save writes: nothing is written through them
      {"links at the saved names", st, {},
       [](const fs::path& d) {
         fs::create_symlink("../outside.txt", d / "variables.sav");
         fs::create_symlink("../outside.txt", d / "variables.st.new");
       },
       0, {}, {"*"}, "",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "variables.sav")));
         EXPECT_TRUE(fs::is_symlink(d / "variables.st.new"));
       }},
      // time steps
      {"RK4 step far too long", level_deck(4, "10.0", "0.2", kTapes), {td}, nullptr,
       1, {" main: reduce dt; no tape or saved state is written from this state "},
       [&] {
         auto f = kSeries;  // and the tapes of the steps before the instability
         f.insert({"TAPE_1000.resume", "TAPE_1001.resume"});
         return f;
       }()},
      {"step below the resolution of t", level_deck(4, "1.0", "1e-20"), {td}, nullptr,
       1, {ld("main: error! tmax / dt exceeds the limit of ", int64_t{100000000}, " time steps, tmax, dt = ", 1.0, 1e-20)}},
      {"end before the first step", level_deck(4, "0.0"), {td}, nullptr,
       1, {ld("main: error! end time tmax must be at least one time step dt, tmax, dt = ", 0.0, 0.01)}},
      {"Chebyshev sub-times beyond the bound", level_deck(4, "0.05", "0.01", "&tdjob tdmethod = 1 /\n&chebyshev jcheby = 2000000000 /\n"), {td},
       nullptr, 1, {ld(" error! jcheby > ", int32_t{10000}, " ! ", int32_t{2000000000})}},
      {"Chebyshev precision too loose for the state", level_deck(4, "0.05", "0.01", "&tdjob tdmethod = 1 /\n&chebyshev cheby_dpre = 0.7 /\n"), {td},
       nullptr, 1, {" chebyshev: reduce dt (or cheby_dpre) "}, kSeries},
      // the stationary solver
      {"one cycle allowed", level_deck(2, "0.05", "0.01", "&converge maxit0 = 1 /\n"), {st}, nullptr,
       1, {ld("main: error! maxit0 must be at least 2 in group converge, maxit0 = ", int32_t{1})}},
      {"criterion zero", level_deck(2, "0.05", "0.01", "&converge crit = 0 /\n"), {st}, nullptr,
       1, {ld("main: error! crit must be positive and finite in group converge, crit = ", 0.0)}},
      {"solve ending above its criterion", level_deck(2, "0.05", "0.01", "&converge maxit0 = 2, crit = 1e-14 /\n"), {st},
       nullptr, 2, {" main: warning! the stationary solve ended above crit: residual, crit *", " main: the run ends with exit status 2 "},
       {"*"}, "",
       [&](const fs::path& d) {
         // the files of the point are written all the same
         EXPECT_NE(read_file(d / "variables.sav"), made_by(st).at("variables.sav"));
         EXPECT_NE(read_file(d / "stdout.txt").find("  calculation done!"), std::string::npos);
       }},
      // a lead whose temperature the poles cannot represent
      {"lead colder than its poles reach", level_deck(2, "0.05", "0.01", "", "0.5 1e-6"), {}, nullptr,
       0,
       {"evaluatepara: warning! lead  2: the pole expansion differs from the exact correlation function by *"},
       {"*"}, "",
       [](const fs::path& d) {  // the warm lead is represented well: no line for it
         EXPECT_EQ(read_file(d / "stdout.txt").find("warning! lead  1"), std::string::npos);
       }},
      // the folder, the disk, the report
      {"second run in the folder", st, {st},
       nullptr, 1, {" tirk: error! another run is working in this folder (it holds <tirk.lock>)"}, {},
       "flock tirk.lock -c \"{tirk} > stdout.txt 2> stderr.txt\""},
      // the coupling-table cache (some 40 kB) is the first file past the
      // limit: the line names it, not the temporary that goes with the stop
      {"file-size limit", tapes, {},
       nullptr, 1, {" tirk: file coefindex.data: *"}, {"*"},
       "(ulimit -f 8; {tirk} 2> stderr.txt; echo $? > status.txt) | cat > stdout.txt; exit $(cat status.txt)",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "coefindex.data")); }},
      // with the caches of an earlier run there, its first tape (some 40
      // kB) is: the line names the tape, whose earlier contents stay
      {"file-size limit at a tape", tapes, {tapes}, nullptr, 1, {" tirk: file TAPE_1000.resume: *"}, {"*"},
       "(ulimit -f 8; {tirk} 2> stderr.txt; echo $? > status.txt) | cat > stdout.txt; exit $(cat status.txt)",
       [&tapes](const fs::path& d) {
         EXPECT_EQ(read_file(d / "TAPE_1000.resume"), made_by(tapes).at("TAPE_1000.resume"));
         const std::string out = read_file(d / "stdout.txt");
         EXPECT_NE(out.find("; the previous file is kept"), std::string::npos);
         EXPECT_EQ(out.find(".new."), std::string::npos) << "a temporary is named";
       }},
      {"report to a full device", st, {st}, nullptr, 1, {}, {"*"}, "{tirk} > /dev/full 2> stderr.txt",
       [](const fs::path& d) {
         EXPECT_EQ(read_file(d / "stderr.txt"), "tirk: error! the report cannot be written to its output; the run stops\n");
       }},
  };
  for (const auto& c : cases) run_case(c);
}

// A run killed outright (kill -9) while it saved leaves the temporary of
// that save, "<name>.new.<pid>.<n>", beside the file.  The next run in the
// folder removes those whose process is gone, says so, and leaves every
// other name: a live process's temporary, other forms, a link of that form
// (and what it points to), a file in a subfolder.
TEST(HostileFiles, TemporariesOfAKilledRunAreRemovedByTheNext) {
  const pid_t child = fork();  // a process id that is gone: a child that has ended
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child), live = std::to_string(getpid());

  const fs::path parent = testing::fresh_dir("stale-temporaries");
  const fs::path dir = parent / "run";
  fs::create_directories(dir / "sub");
  write_file(parent / "outside.txt", "not the run's\n");
  const std::vector<std::string> stale = {"TAPE_1001.resume.new." + gone + ".4", "variables.sav.new." + gone + ".0"};
  const std::vector<std::string> kept = {"variables.sav.new." + live + ".0",  "variables.sav.new." + gone + ".x",
                                         "variables.sav.new." + gone,         ".new." + gone + ".0",
                                         "variables.sav.old." + gone + ".0"};
  for (const auto& n : stale) write_file(dir / n, "torn");
  for (const auto& n : kept) write_file(dir / n, "other");
  write_file(dir / "sub" / ("variables.sav.new." + gone + ".0"), "other");
  fs::create_symlink(parent / "outside.txt", dir / ("link.new." + gone + ".0"));
  write_file(dir / "deck", level_deck(2));

  ASSERT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  const auto l = lines_of(read_file(dir / "stdout.txt"));
  for (const auto& n : stale) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / n))) << n;
    const std::string line = " tirk: removed <" + n + ">, the temporary of a save that a run ended before it finished";
    EXPECT_EQ(std::count(l.begin(), l.end(), line), 1) << line;
  }
  for (const auto& n : kept) EXPECT_EQ(read_file(dir / n), "other") << n;
  EXPECT_EQ(read_file(dir / "sub" / ("variables.sav.new." + gone + ".0")), "other");
  EXPECT_TRUE(fs::is_symlink(dir / ("link.new." + gone + ".0")));
  EXPECT_EQ(read_file(parent / "outside.txt"), "not the run's\n");
  fs::remove_all(parent);
}

// Starts tirk in `dir` on its "deck" and kills it (SIGKILL) while one of
// its saves is under way: the run is frozen the moment a temporary appears
// (inotify, then SIGSTOP) and killed if the temporary is still there, or
// let go on to its next save.  Returns the name of the temporary the kill
// left ("" when every save was over before the run could be frozen) and
// the killed process's id in `pid`.
std::string kill_during_a_save(const fs::path& dir, pid_t& pid) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0) {
    ADD_FAILURE() << "inotify: " << std::strerror(errno);
    return "";
  }
  pid = ::fork();
  if (pid == 0) {
    const int in = ::open((dir / "deck").c_str(), O_RDONLY);
    const int out = ::open((dir / "killed.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(99);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("OMP_NUM_THREADS", "1", 1);
    ::execl(TIRK_BINARY, TIRK_BINARY, static_cast<char*>(nullptr));
    ::_exit(98);
  }
  std::string left;
  alignas(inotify_event) char buf[8192];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (left.empty() && std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {  // the run ended: no save was caught
      ::close(watch);
      return "";
    }
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n && left.empty();) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string name = e->len ? e->name : "";
      if (name.find(".new.") == std::string::npos) continue;
      int st = 0;
      ::kill(pid, SIGSTOP);
      if (::waitpid(pid, &st, WUNTRACED) != pid || !WIFSTOPPED(st)) {  // it ended meanwhile
        ::close(watch);
        return "";
      }
      if (fs::exists(fs::symlink_status(dir / name))) left = name;
      else ::kill(pid, SIGCONT);
    }
  }
  ::kill(pid, SIGKILL);
  ::kill(pid, SIGCONT);
  ::waitpid(pid, nullptr, 0);
  ::close(watch);
  return left;
}

// The sweep removes only what a save of this program can have left: the
// temporary of one of its saved files, in the exact form its saver writes
// ("<name>.new.<pid>.<n>"), of a process id that can exist and is gone, a
// file of this user that no other name shares.  A user's files of the same
// shape stay, byte for byte; a run that refuses its deck removes nothing.
TEST(HostileFiles, TheSweepRemovesOnlyTheTemporariesItsOwnSavesLeft) {
  const pid_t child = fork();  // a process id that is gone: a child that has ended
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  long long pid_max = 4194304;
  {
    std::ifstream f("/proc/sys/kernel/pid_max");
    f >> pid_max;
  }
  const std::string beyond = std::to_string(pid_max);  // ids run below pid_max

  const fs::path dir = testing::fresh_dir("sweep");
  // A real one first: a run killed while it saved.
  write_file(dir / "deck", level_deck(4, "0.2", "0.01", kTapes + "&specfunc skipcorr = T /\n"));
  pid_t killed = 0;
  std::string real;
  for (int attempt = 0; attempt < 3 && real.empty(); ++attempt) real = kill_during_a_save(dir, killed);
  if (real.empty()) std::cout << "[ note ] no save of the killed run was caught under way\n";
  else {
    EXPECT_NE(real.find(".new." + std::to_string(killed) + "."), std::string::npos) << real;
    RecordProperty("killed_during_the_save_of", real);
  }

  enum class Make { plain, hard_link, other_user };
  struct Row {
    std::string name;
    Make make;
    bool removed;
  };
  const std::vector<Row> rows = {
      // what saves leave: a state, a tape, a sidecar, a cache
      {"variables.sav.new." + gone + ".0", Make::plain, true},
      {"TAPE_1003.resume.new." + gone + ".12", Make::plain, true},
      {"rho_spa.sav.pattern.new." + gone + ".1", Make::plain, true},
      {"coefindex.data.new." + gone + ".3", Make::plain, true},
      // a user's files of that shape
      {"thesis.new.2023.12", Make::plain, false},
      {"notes.new.4194305.1", Make::plain, false},
      {"notes.new.1.1", Make::plain, false},
      {"results.new." + gone + ".1", Make::plain, false},
      {"mydata.txt.new." + gone + ".3", Make::plain, false},
      {"copy.new." + gone + ".2", Make::hard_link, false},
      {"variables.sav.bak.new." + gone + ".1", Make::plain, false},
      {"TAPE_x.resume.new." + gone + ".1", Make::plain, false},
      {"my.pattern.new." + gone + ".1", Make::plain, false},
      {"rho_spa.sav.pattern.pattern.new." + gone + ".1", Make::plain, false},
      // a saved file's name, but not as its saver writes it or not its own
      {"variables.sav.new." + beyond + ".1", Make::plain, false},
      {"variables.sav.new.0" + gone + ".1", Make::plain, false},
      {"variables.sav.new." + gone + ".01", Make::plain, false},
      {"variables.sav.new.+" + gone + ".1", Make::plain, false},
      {"variables.sav.new." + gone + ".2", Make::hard_link, false},
      {"variables.sav.new." + gone + ".4", Make::other_user, false},
  };
  write_file(dir / "linked.txt", "a user's file\n");
  for (const Row& r : rows) {
    if (r.make == Make::other_user && ::geteuid() != 0) continue;  // only root gives a file away
    if (r.make == Make::hard_link) {
      fs::create_hard_link(dir / "linked.txt", dir / r.name);
      continue;
    }
    write_file(dir / r.name, "a user's file\n");
    if (r.make == Make::other_user) {
      ASSERT_EQ(::chown((dir / r.name).c_str(), 65534, 65534), 0);
    }
  }
  const Files before = testing::regular_files_of(dir);
  auto removal = [](const std::string& n) {
    return "tirk: removed <" + n + ">, the temporary of a save that a run ended before it finished";
  };

  // A deck refused before any save: the folder stays as it was.
  write_file(dir / "deck", level_deck(2, "0.05", "0.01", "&resume nosuchkey = 1 /\n"));
  EXPECT_EQ(run_in(dir), 1);
  EXPECT_EQ(read_file(dir / "stdout.txt").find("tirk: removed"), std::string::npos);
  for (const auto& [name, bytes] : before) EXPECT_TRUE(fs::exists(dir / name)) << name;

  // An accepted deck: only the temporaries go, each said in the report and
  // on standard error.
  write_file(dir / "deck", level_deck(2));
  ASSERT_EQ(run_in(dir), 0) << read_file(dir / "stdout.txt");
  const auto out = lines_of(read_file(dir / "stdout.txt"));
  const auto err = lines_of(read_file(dir / "stderr.txt"));
  std::vector<std::string> gone_names;
  for (const Row& r : rows)
    if (r.removed) gone_names.push_back(r.name);
  if (!real.empty()) gone_names.push_back(real);
  for (const std::string& n : gone_names) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / n))) << n;
    EXPECT_EQ(std::count(out.begin(), out.end(), " " + removal(n)), 1) << n;
    EXPECT_EQ(std::count(err.begin(), err.end(), removal(n)), 1) << n;
  }
  for (const Row& r : rows) {
    if (r.removed || !before.count(r.name)) continue;
    EXPECT_EQ(read_file(dir / r.name), "a user's file\n") << r.name;
    EXPECT_EQ(read_file(dir / "stdout.txt").find("<" + r.name + ">"), std::string::npos) << r.name;
  }
  EXPECT_EQ(fs::hard_link_count(dir / "linked.txt"), 3u);
  const auto said = std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.find("tirk: removed") != std::string::npos; });
  EXPECT_EQ(said, static_cast<long>(gone_names.size()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tirk
