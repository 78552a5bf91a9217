// What a new user meets first, through the tirk program: a misspelt group
// is named (with the group probably meant) instead of being skipped in
// silence, a refusal shows its reason on standard error as well as in the
// report, a deck head with a value missing is reported at the item and line
// where the value is missing, the slips of a deck are named with their fix,
// and tirk given arguments or a terminal says how to run it instead of
// waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::read_file;
using testing::run_program;

// A spinless level between two biased leads, ntier 2: its steady state
// takes a fraction of a second.  Each head item on its own line, with or
// without a comment naming it; `drop` leaves out one head line (0-based),
// `replace` gives one head line other values.
struct HeadLine {
  std::string values, comment;
};
const std::vector<HeadLine> kHead = {
    {"2", "init: steady state"}, {"2", "ntier"},        {"10", "nmats"},        {"1", "norbs"},
    {"1", "nspin"},              {"2", "nalf"},         {"20.0 20.0", "band widths"},
    {"0.5 0.5", "linewidths"},   {"0.5 0.5", "kT of each lead"}, {"0.5 -0.5", "energy shifts"},
    {"0.05", "tmax"},            {"0.01", "dt"}};
const std::string kGroups = "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n";
const std::string kField = "&field fieldtype = 0 /\n0.0 0.0\n";

std::string deck(const std::string& extra = "", bool comments = true, int drop = -1, int replace = -1,
                 const std::string& values = "") {
  std::string d;
  for (int i = 0; i < static_cast<int>(kHead.size()); ++i) {
    if (i == drop) continue;
    const HeadLine& h = kHead[static_cast<size_t>(i)];
    d += i == replace ? values : h.values;
    if (comments) d += "   ! " + h.comment;
    d += "\n";
  }
  return d + kGroups + extra + kField;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (l.find(part) != std::string::npos) out.push_back(l);
    at = end + 1;
  }
  return out;
}

TEST(FirstHour, GroupsNoReaderTakesAreNamed) {
  const std::string read_ok = " evaluatepara: input file read successfully!";
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> warnings;  // the warning lines of the report, exactly
    bool before_job;                    // printed before the deck head is read
  };
  const std::string foreign = ") is not a group of tirk and is not read";
  const std::vector<Case> cases = {
      {"the deck as it stands", deck(), {}, true},
      {"&paral for &para1", deck("&paral eup = -0.6 edown = -1.2 uu = 2.0 /\n"),
       {" tirk: warning! group &paral (deck line 16" + foreign + "; probably &para1 was meant"}, true},
      {"&unit for &units", deck("&unit funits = 0 /\n"),
       {" tirk: warning! group &unit (deck line 16" + foreign + "; probably &units was meant"}, true},
      {"a group far from every group of tirk", deck("&zzzz a = 1 /\n"),
       {" tirk: warning! group &zzzz (deck line 16" + foreign}, true},
      {"a group of tirk this job does not read (a spinless level reads para2)", deck("&para1 eup = 1.0 /\n"),
       {" tirk: warning! group &para1 (deck line 16) was not read by this job: its values took no effect"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // the warnings are repeated on standard error (the report goes to a file)
    std::string err;
    for (const auto& w : c.warnings) err += w.substr(1) + "\n";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(lines_with(r.out, "warning! group"), c.warnings) << r.out;
    if (!c.warnings.empty()) {
      const size_t warned = r.out.find(c.warnings[0]), read = r.out.find(read_ok);
      ASSERT_NE(read, std::string::npos) << r.out;
      EXPECT_EQ(warned < read, c.before_job);
    }
  }
}

TEST(FirstHour, RefusalsShowTheirReasonOnStandardError) {
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> reason;  // the last report lines (blanks trimmed), which stderr repeats after "tirk: "
    std::string listed;               // a line of the listing of the head items read, or ""
  };
  const std::vector<Case> cases = {
      {"an undeclared key", deck("&units funitz = 1 /\n"),
       {"read error in group units, deck line 16: undeclared key 'funitz'; probably funits was meant"}, ""},
      {"two lines of a size check", deck("", true, -1, 5, "7"),
       {"evaluatepara: error! nalf > maxalf", "evaluatepara: nalf, maxalf            7           6"}, ""},
      // nmats left out: nmats, norbs and nspin read the next lines and nalf
      // meets the band widths; the comments say which value is missing
      {"nmats missing", deck("", true, 2),
       {"evaluatepara: the read failed at: read error in item nalf, deck line 6: unreadable value '20.0' "
        "(integer expected)",
        "read error in item nmats, deck line 3: value missing (the line holds norbs by its comment, and the "
        "items after it were read one line early)"},
       "evaluatepara:   nmats     1                         deck line 3: 1   ! norbs"},
      // a short linewidth line without comments: the later reads run on
      // until tmax meets the first group, five lines and three items later
      {"a short linewidth line", deck("", false, -1, 7, "0.5"),
       {"evaluatepara: the read failed at: read error in item tmax, deck line 13: unreadable value "
        "'&jobinfo' (real expected)",
        "read error in item linewidth, deck line 8: 1 of 2 value(s) on its line (the read went on to deck "
        "line 9; each item of the deck head starts on a line of its own)"},
       "evaluatepara:   linewidth 0.5 0.5                   deck lines 8-9: 0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> tail = testing::lines_of(r.out);
    ASSERT_GE(tail.size(), c.reason.size()) << r.out;
    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(c.reason.size()));
    std::string err;
    for (auto& l : tail) l = l.substr(1, l.find_last_not_of(' '));
    for (const auto& l : c.reason) err += "tirk: " + l + "\n";
    EXPECT_EQ(tail, c.reason) << r.out;
    EXPECT_EQ(r.err, err);
    if (!c.listed.empty()) {
      EXPECT_EQ(lines_with(r.out, c.listed).size(), 1u) << r.out;
    }
  }
}

// Slips a physicist makes in a deck: a decimal comma, an editor's byte-order
// mark, the spin switches of a spinless deck left at their defaults, a
// misspelt key, a head line that is a comment alone, the last head line
// left out.  Each is read as meant or stopped with the line that names the
// fix; none runs on silently wrong.
TEST(FirstHour, DeckSlipsAreNamed) {
  auto with = [](std::string d, const std::string& from, const std::string& to) {
    const size_t at = d.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? d : d.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string deck;
    int status;
    std::string said;  // a whole line of standard error ("" for none at all)
  };
  const std::string comma = "a decimal comma is likely; write ";
  const std::vector<Case> cases = {
      // read as Fortran reads a list, lead 1 would be decoupled (0 and 5)
      {"decimal commas in the linewidths", deck("", true, -1, 7, "0,5   0,5"), 1,
       "read error in item linewidth, deck line 8: '0,5' reads as two values, 0 and 5: " + comma + "0.5"},
      {"a decimal comma in a group key", with(deck(), "edot = 0.2", "edot = 0,2"), 1,
       "read error in group para2, deck line 15: key 'edot': '0,2' reads as two values, 0 and 2: " + comma +
           "0.2"},
      {"commas that separate values", deck("", true, -1, 7, "0.5, 0.5"), 0, ""},
      {"commas without blanks after a decimal point", deck("", true, -1, 7, "0.5,0.5"), 0, ""},
      {"a byte-order mark", "\xEF\xBB\xBF" + deck(), 0, ""},
      {"a spinless deck with the spin switches at their defaults",
       with(deck(), "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n", ""), 1,
       "buildspin3d: a deck of nspin = 1 sets lspin3d = F in &spin3d and lanahs = F in &jobinfo (both need two "
       "spin states)"},
      {"a key with a letter left out", with(deck(), "lanahs = F", "lanahs = F lspase = F"), 1,
       "read error in group jobinfo, deck line 13: undeclared key 'lspase'; probably lsparse was meant"},
      {"a key with two letters swapped", with(deck(), "edot = 0.2", "edto = 0.2"), 1,
       "read error in group para2, deck line 15: undeclared key 'edto'; probably edot was meant"},
      {"a head line that is a comment alone", "! the level between two leads\n" + deck(), 1,
       "read error in item init, deck line 1: unreadable value '!' (integer expected); a line of the deck head "
       "cannot be a comment alone (write the comment after its item's value)"},
      {"the last head line left out", deck("", true, 11), 1,
       "read error in item dt, deck line 12: value missing (deck line 12 opens the groups: the last line of the "
       "deck head, dt, is missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.said.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_EQ(lines_with(r.err, c.said), std::vector<std::string>{"tirk: " + c.said}) << r.err;
  }
}

// The report and standard error on one file: the reason is there once.
TEST(FirstHour, ReasonNotRepeatedWhenBothGoToOneFile) {
  const auto dir = testing::fresh_dir("onefile");
  testing::write_file(dir / "deck", deck("&units funitz = 1 /\n"));
  const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 '" + TIRK_BINARY +
                          "' < deck > out.txt 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_EQ(lines_with(read_file(dir / "out.txt"), "undeclared key 'funitz'").size(), 1u);
}

// tirk run with arguments, or with a terminal on standard input, says how to
// run it and exits with status 1 at once; its standard input (a pipe kept
// open, or a terminal) is never waited on.
TEST(FirstHour, ArgumentsOrATerminalGetTheHint) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    bool terminal;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a deck named as an argument", {"deck.in"}, false, "tirk: tirk takes no arguments"},
      {"--help", {"--help"}, false, "tirk: tirk takes no arguments"},
      {"a terminal on standard input", {}, true, "tirk: standard input is a terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = testing::fresh_dir("hint");
    int in = -1, keep = -1;
    if (c.terminal) {
      keep = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(keep, 0);
      ASSERT_EQ(::grantpt(keep), 0);
      ASSERT_EQ(::unlockpt(keep), 0);
      in = ::open(::ptsname(keep), O_RDWR | O_NOCTTY);
    } else {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);
      in = p[0];
      keep = p[1];  // held open: a reader of the pipe would wait for ever
    }
    ASSERT_GE(in, 0);
    const std::string err = (dir / "stderr.txt").string(), out = (dir / "stdout.txt").string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(in, 0);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(e, 2);
      ::dup2(o, 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(99);
      std::vector<char*> argv{const_cast<char*>(TIRK_BINARY)};
      for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
      argv.push_back(nullptr);
      ::execv(TIRK_BINARY, argv.data());
      ::_exit(98);
    }
    int status = 0;
    bool ended = false;
    for (int k = 0; k < 200 && !ended; ++k) {  // 10 s at most
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(in);
    ::close(keep);
    ASSERT_TRUE(ended) << "tirk waited on its standard input";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const std::string said = read_file(err);
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_NE(said.find("tirk < deck.in > report.txt"), std::string::npos) << said;
    EXPECT_EQ(read_file(out), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "tirk.lock"));  // nothing began
  }
}

}  // namespace
}  // namespace tirk
