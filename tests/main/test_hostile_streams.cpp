// The process a run is started as: standard descriptors closed or
// unreadable, a report into a pipe that closes, standard input that never
// ends, thread settings far beyond the machine.  Each case runs tirk by a
// shell command line in a fresh folder and checks the status, the line on
// standard error where it is open, that no file of the folder received the
// report or the stop lines (the lock file stays empty), and which files are
// left.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/deck.hpp"
#include "main/thread_fit.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::write_file;

// A spinless level between two biased leads, ntier 3 with three poles: a
// steady state in a fraction of a second.
const std::string kDeck =
    "2\n3\n3\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.05\n0.01\n"
    "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n&field fieldtype = 0 /\n0.0 0.0\n";

// A head that pays for about a hundred threads (ntier 4, twelve poles, one
// lead, a spin-degenerate level) and stops at its unreadable tmax, after
// the thread environment is reported.
const std::string kWideHead = "2\n4\n11\n1\n2\n1\n10.0\n0.1\n0.1\n0.25 0.25\nten\n0.01\n";
const std::string kWideHeadStop = "read error in item tmax*";

// "ulimit -v <kb>; " to cap the address space of what follows, so that a
// request of gigabytes fails loudly; nothing under AddressSanitizer (the
// tests link its runtime when tirk is built with it), which reserves a vast
// shadow.
std::string address_cap(const char* kb) {
  static const bool asan = ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
  return asan ? "" : std::string("ulimit -v ") + kb + "; ";
}


// The text with its blanks trimmed and each run of blanks made one.
std::string squeezed(const std::string& l) {
  std::string t;
  for (char ch : l)
    if (ch != ' ' || (!t.empty() && t.back() != ' ')) t += ch;
  if (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Whether a line of `text` is `want`, blanks squeezed; a '*' at its end
// matches any end, one at its start any beginning.
bool has_line(const std::string& text, const std::string& want) {
  std::string w = want;
  const bool any_end = !w.empty() && w.back() == '*';
  if (any_end) w.pop_back();
  const bool any_start = !w.empty() && w.front() == '*';
  if (any_start) w.erase(0, 1);
  w = squeezed(w);
  for (const auto& l : lines_of(text)) {
    const std::string t = squeezed(l);
    const size_t at = t.find(w);
    if (at == std::string::npos || (!any_start && at != 0)) continue;
    if (any_end || at + w.size() == t.size()) return true;
  }
  return false;
}

struct Case {
  std::string name;
  std::string deck;
  // The command line, run in the folder: {tirk} is the program with its
  // environment, "deck" the deck's file; "status.txt", when written, holds
  // the status (of a program inside a pipeline).
  std::string line;
  int status;
  std::string err;                  // a line standard error must hold ("" when closed)
  std::vector<std::string> report;  // lines "stdout.txt" must hold
  std::set<std::string> files;      // the files left ("+job": those of a whole run)
  std::string env = "OMP_NUM_THREADS=2";
  std::function<void(const std::string& out)> after = nullptr;
};

const std::string kOpen = "tirk: error! the report cannot be written to its output*";
const std::string kClosedIn = "tirk: error! standard input is closed; tirk reads its input deck from standard input";
const std::string kTooLong = "tirk: error! the input deck on standard input is longer than 8388608 bytes, the most a deck may hold";
const std::string kTooMany = "tirk: error! the input deck on standard input has more than 100000 lines, the most a deck may hold";

// A run of kDeck on one thread, made once: the files it leaves (its deck
// and lock file included, its standard output and error not) and its
// IVOUTPUT line.
struct BaseRun {
  std::set<std::string> files;
  std::string ivoutput;
};

const BaseRun& base_run() {
  static const BaseRun base = [] {
    BaseRun b;
    const fs::path dir = testing::fresh_dir("streams-base");
    write_file(dir / "deck", kDeck);
    const std::string cmd = "cd '" + dir.string() + "' && env OMP_NUM_THREADS=1 '" + std::string(TIRK_BINARY) +
                            "' < deck > stdout.txt 2> stderr.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "stdout.txt");
    for (const auto& l : lines_of(read_file(dir / "stdout.txt")))
      if (l.find("IVOUTPUT") != std::string::npos) b.ivoutput = l;
    EXPECT_FALSE(b.ivoutput.empty());
    for (const auto& e : fs::directory_iterator(dir)) b.files.insert(e.path().filename().string());
    b.files.erase("stdout.txt");
    b.files.erase("stderr.txt");
    fs::remove_all(dir);
    return b;
  }();
  return base;
}

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const fs::path dir = testing::fresh_dir("streams");
  write_file(dir / "deck", c.deck);
  std::string line = c.line;
  const std::string tirk = "timeout 60 env " + c.env + " '" + std::string(TIRK_BINARY) + "'";
  for (size_t at; (at = line.find("{tirk}")) != std::string::npos;) line.replace(at, 6, tirk);
  const int rc = std::system(("cd '" + dir.string() + "' && " + line).c_str());
  int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (fs::exists(dir / "status.txt")) status = std::atoi(read_file(dir / "status.txt").c_str());

  const std::string out = fs::exists(dir / "stdout.txt") ? read_file(dir / "stdout.txt") : "";
  const std::string err = fs::exists(dir / "stderr.txt") ? read_file(dir / "stderr.txt") : "";
  EXPECT_EQ(status, c.status) << err << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  if (!c.err.empty()) {
    EXPECT_TRUE(has_line(err, c.err)) << "standard error lacks [" << c.err << "]\n" << err;
  }
  for (const auto& want : c.report) EXPECT_TRUE(has_line(out, want)) << "report lacks [" << want << "]";

  // Where the report went: standard output when it is a file, never into
  // another file of the folder.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  std::set<std::string> want = c.files;
  if (want.erase("+job")) want.insert(base_run().files.begin(), base_run().files.end());
  EXPECT_EQ(left, want);
  if (fs::exists(dir / "tirk.lock")) {
    EXPECT_EQ(fs::file_size(dir / "tirk.lock"), 0u) << "the lock file holds text";
  }
  for (const auto& [name, text] : testing::regular_files_of(dir)) {
    if (name == "stdout.txt" || name == "stderr.txt" || name == "head.txt" || name == "deck") continue;
    EXPECT_EQ(text.find("genoutput:"), std::string::npos) << name << " holds the report";
    EXPECT_EQ(text.find("tirk:"), std::string::npos) << name << " holds a stop line";
  }
  if (c.after) c.after(out);
  fs::remove_all(dir);
}

TEST(HostileStreams, EachEndsInARefusalOrARightRunAndNoFileTakesTheReport) {
  const int nprocs = omp_get_num_procs();
  // a deck whose echo (121 bytes a line) fills any pipe before its reader
  // has read one line
  const std::string padded = kDeck + std::string(3000, '\n');
  const std::string over_lines = kDeck + std::string(max_deck_lines, '\n');
  ASSERT_LT(over_lines.size(), max_deck_bytes);
  auto threads_capped = [](const std::string& asked) {
    return [asked](const std::string& out) {
      EXPECT_EQ(testing::reported_threads(out), 128);
      EXPECT_TRUE(has_line(out, "get_omp_env: warning! requested threads/procs exceed maxprocs"));
      EXPECT_TRUE(has_line(out, "get_omp_env: maxprocs, nthreads, nprocs 128 " + asked + " *")) << out;
      EXPECT_TRUE(has_line(out, "get_omp_env: clamped to nthreads = 128"));
      // the same bits as on one thread
      EXPECT_TRUE(has_line(out, base_run().ivoutput));
    };
  };
  // refused before the banner: the report is the refusal alone
  auto no_echo = [](const std::string& out) {
    EXPECT_EQ(out.find("genoutput:"), std::string::npos);
    EXPECT_LT(out.size(), 300u) << out.substr(0, 300);
  };
  ASSERT_GT(deck_product_work(kWideHead), 90 * work_per_thread);
  ASSERT_LT(deck_product_work(kWideHead), heavy_work);

  const std::vector<Case> cases = {
      // standard output closed: nothing to write the report on, and no file
      // opened later takes its place
      {"standard output closed", kDeck, "{tirk} < deck >&- 2> stderr.txt", 1, kOpen, {}, {"deck", "stderr.txt"}},
      {"standard output and error closed", kDeck, "{tirk} < deck >&- 2>&-", 1, "", {}, {"deck"}},
      // standard error closed, a run that stops: its lines go to the report
      // alone
      {"standard error closed, a stop", kWideHead, "{tirk} < deck > stdout.txt 2>&-", 1, "", {kWideHeadStop},
       {"deck", "stdout.txt", "tirk.lock"}},
      {"standard error closed, a whole run", kDeck, "{tirk} < deck > stdout.txt 2>&-", 0, "", {"*IVOUTPUT*"},
       {"+job", "stdout.txt"}},

      // standard input that cannot be read: refused before the banner
      {"standard input closed", kDeck, "{tirk} <&- > stdout.txt 2> stderr.txt", 1, kClosedIn, {kClosedIn},
       {"deck", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},
      {"standard input a folder", kDeck, "{tirk} < . > stdout.txt 2> stderr.txt", 1,
       "tirk: error! the input deck cannot be read from standard input (Is a directory)", {"tirk: error!*"},
       {"deck", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},
      {"standard input open for writing", kDeck, "{tirk} 0>> other > stdout.txt 2> stderr.txt", 1,
       "tirk: error! the input deck cannot be read from standard input (Bad file descriptor)", {"tirk: error!*"},
       {"deck", "other", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},

      // a report into a pipe whose reader is gone: said like a full device
      {"report into a pipe that closes", padded,
       "{ {tirk} < deck 2> stderr.txt; echo $? > status.txt; } | head -1 > head.txt", 1, kOpen, {},
       {"deck", "stderr.txt", "status.txt", "head.txt", "tirk.lock"}},

      // standard input beyond the bounds, refused before the echo
      {"a deck followed by too many lines", over_lines, "{tirk} < deck > stdout.txt 2> stderr.txt", 1, kTooMany,
       {kTooMany}, {"deck", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},
      {"zero bytes beyond the bound", kDeck, "head -c 9000000 /dev/zero | {tirk} > stdout.txt 2> stderr.txt", 1,
       kTooLong, {kTooLong}, {"deck", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},
      {"an endless line under 2 GB", kDeck,
       "(" + address_cap("2097152") + "{tirk} < /dev/zero > stdout.txt 2> stderr.txt)", 1, kTooLong, {kTooLong},
       {"deck", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},
      {"endless lines", kDeck, "yes | {tirk} > stdout.txt 2> stderr.txt", 1, kTooMany, {kTooMany},
       {"deck", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2", no_echo},

      // thread counts beyond the cap never reach the runtime: 128 threads,
      // in bounded memory (64 GB: room for the library's buffers of 128
      // threads, nothing like the stacks of more); counts of nine digits
      // and more, which the runtime reads as its own default, a negative or
      // no count, are capped the same way
      {"99999999 threads asked", kDeck, "(" + address_cap("67108864") + "{tirk} < deck > stdout.txt 2> stderr.txt)", 0, "",
       {"*IVOUTPUT*"}, {"+job", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=99999999", threads_capped("99999999")},
      {"1000 threads asked", kDeck, "(" + address_cap("67108864") + "{tirk} < deck > stdout.txt 2> stderr.txt)", 0, "",
       {"*IVOUTPUT*"}, {"+job", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=1000", threads_capped("1000")},
      {"999999999 threads asked", kDeck, "(" + address_cap("67108864") + "{tirk} < deck > stdout.txt 2> stderr.txt)", 0, "",
       {"*IVOUTPUT*"}, {"+job", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=999999999", threads_capped("999999999")},
      // (the count shows in the 32-bit field of a team size: 2147483647)
      {"2147483648 threads asked", kDeck, "(" + address_cap("67108864") + "{tirk} < deck > stdout.txt 2> stderr.txt)", 0, "",
       {"*IVOUTPUT*"}, {"+job", "stdout.txt", "stderr.txt"}, "OMP_NUM_THREADS=2147483648", threads_capped("2147483647")},
      // idle cores handed over beyond the machine: at most its cores
      {"idle cores beyond the machine", kWideHead, "{tirk} < deck > stdout.txt 2> stderr.txt", 1,
       "tirk: " + kWideHeadStop, {kWideHeadStop},
       {"deck", "stdout.txt", "stderr.txt", "tirk.lock"}, "-u OMP_NUM_THREADS TIRK_IDLE_CORES=99999999",
       [nprocs](const std::string& out) {
         const int n = testing::reported_threads(out);
         EXPECT_GE(n, 1);
         EXPECT_LE(n, std::min(nprocs, 128));
       }},
  };
  for (const Case& c : cases) run_case(c);
}

// Three spin-degenerate orbitals between two biased leads (64 x 64
// products, which the linear-algebra library runs in a team of its own
// outside the hierarchy's parallel regions), ntier 2: a steady state in
// half a second.
const std::string kThreeOrbitals =
    "2\n2\n6\n3\n2\n2\n20.0 20.0\n0.5 0.5 0.5 0.5 0.5 0.5\n0.5 0.5\n0.5 0.5 -0.5 -0.5\n0.02\n0.01\n"
    "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para5 e1up = -1.0 /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";

// 64 threads under an address-space limit of 4 GB: the library's team (one
// work buffer of 128 MiB a thread) asked for more than the limit holds and
// retried the refused map for ever in the set-up's first product.  The run
// ends, on the threads the limit holds, with the currents of one thread.
TEST(HostileStreams, ManyThreadsUnderAnAddressSpaceLimitRunToTheEnd) {
  const std::string cap = address_cap("4000000");
  if (cap.empty()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const auto one = testing::run_program(TIRK_BINARY, kThreeOrbitals, false, "OMP_NUM_THREADS=1");
  ASSERT_EQ(one.status, 0) << one.err;
  std::string ivoutput;
  for (const auto& l : lines_of(one.out))
    if (l.find("IVOUTPUT") != std::string::npos) ivoutput = l;
  ASSERT_FALSE(ivoutput.empty());

  const fs::path dir = testing::fresh_dir("address-limit");
  write_file(dir / "deck", kThreeOrbitals);
  const std::string line = "cd '" + dir.string() + "' && (" + cap + "timeout 60 env OMP_NUM_THREADS=64 '" +
                           std::string(TIRK_BINARY) + "' < deck > stdout.txt 2> stderr.txt)";
  const int rc = std::system(line.c_str());
  const std::string out = read_file(dir / "stdout.txt");
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << "124: the run did not end\n" << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_TRUE(has_line(out, ivoutput)) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  const int n = testing::reported_threads(out);
  EXPECT_GE(n, 1);
  EXPECT_LT(n, 64);
  EXPECT_TRUE(has_line(out, "get_omp_env: warning! the address-space limit (ulimit -v) leaves room for the work buffers of *"));
  EXPECT_TRUE(has_line(out, "get_omp_env: clamped to nthreads = " + std::to_string(n)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tirk
