// What the terminal tells a user whose report goes to a file
// (tirk < deck > report.txt): the warnings that bear on what a result means
// are repeated on standard error, as the stop lines are, and not when
// standard output and standard error are one file; a stop names what to
// fix in the deck or on disk; a shifted deck head is named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_program;

// A level (or levels) between two biased leads, ntier 2: a steady state in
// a fraction of a second.  Each head item on its own line with a comment.
struct Impurity {
  int norbs = 1, nspin = 1;
  std::string kT = "0.5 0.5";
  std::string bandwidth = "20.0 20.0";
  int init = 2, nmats = 10;
  std::string linewidths{};  // empty: 0.5 for every lead and orbital
  int ntier = 2;
};

// The defaults with `norbs` orbitals of `nspin` spin states.
Impurity impurity_of(int norbs, int nspin) {
  Impurity m;
  m.norbs = norbs;
  m.nspin = nspin;
  return m;
}

std::string repeat(const std::string& v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + v;
  return s;
}

std::string head(const Impurity& m) {
  std::string shifts = repeat("0.5", m.nspin) + " " + repeat("-0.5", m.nspin);
  return std::to_string(m.init) + "   ! init\n" + std::to_string(m.ntier) + "   ! ntier\n" + std::to_string(m.nmats) +
         "   ! nmats\n" +
         std::to_string(m.norbs) + "   ! norbs\n" + std::to_string(m.nspin) + "   ! nspin\n2   ! nalf\n" +
         m.bandwidth + "   ! band widths\n" + (m.linewidths.empty() ? repeat("0.5", 2 * m.norbs) : m.linewidths) + "   ! linewidths\n" + m.kT +
         "   ! kT of each lead\n" + shifts + "   ! energy shifts\n0.05   ! tmax\n0.01   ! dt\n";
}

std::string deck(const Impurity& m, const std::string& groups) {
  return head(m) + "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n" + groups + "&field fieldtype = 0 /\n" +
         repeat("0.0", 2 * m.nspin) + "\n";
}

// The report's lines, blanks trimmed.
std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(text)) {
    const size_t a = l.find_first_not_of(' ');
    v.push_back(a == std::string::npos ? "" : l.substr(a, l.find_last_not_of(' ') - a + 1));
  }
  return v;
}

bool has(const std::vector<std::string>& v, const std::string& l) {
  for (const auto& x : v)
    if (x == l) return true;
  return false;
}

// How many lines of text begin with `part`.
size_t count_starting(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (const std::string& l : trimmed_lines(text)) n += l.rfind(part, 0) == 0;
  return n;
}

const std::string kSpinless = "&para2 edot = 0.2 /\n";
const std::string kAbsentDefaults = ": its defaults are used, every one of them 0";

// Each case: what standard error holds with the report in a file (each
// line begins as given, in this order, and nothing else), and each of those
// lines is a line of the report too.
TEST(TerminalLines, WarningsThatBearOnAResultReachTheTerminal) {
  struct Case {
    const char* what;
    std::string deck;
    int status;
    std::vector<std::string> err;
  };
  const Impurity level, anderson = impurity_of(1, 2);
  Impurity cold;
  cold.kT = "0.5 0.005";
  Impurity decoupled;
  decoupled.linewidths = "0.5 0.0";
  Impurity wide;
  wide.bandwidth = "20.0 20.0 20.0";
  // a restart in a folder holding no saved state: solved from nothing
  Impurity restart;
  restart.init = 3;
  std::string restart_sparse = deck(restart, kSpinless);
  restart_sparse.replace(restart_sparse.find("lanahs = F"), 10, "lanahs = F lsparse = T");
  Impurity filtered{1, 2};
  filtered.ntier = 3;
  filtered.nmats = 6;
  filtered.linewidths = "1.0 1.0";
  const std::vector<Case> cases = {
      {"a deck that reads as meant", deck(level, kSpinless), 0, {}},
      // every level energy and U at 0: a current twice the one meant
      {"&paral for &para1",
       deck(anderson, "&paral eup = -1.0 edown = -1.0 uu = 2.0 /\n"),
       0,
       {"tirk: warning! group &paral (deck line 15) is not a group of tirk and is not read; probably &para1 was meant",
        "tirk: calchs: warning! the deck has no group &para1 (the level energies and interactions of this model)" +
            kAbsentDefaults}},
      {"the model group of an Anderson impurity left out", deck(anderson, ""), 0,
       {"tirk: calchs: warning! the deck has no group &para1"}},
      {"the model group of a spinless level left out", deck(level, ""), 0,
       {"tirk: calchs: warning! the deck has no group &para2"}},
      {"the model group of two spinless levels left out", deck(impurity_of(2, 1), ""), 0,
       {"tirk: calchs: warning! the deck has no group &para3"}},
      {"a group given twice", deck(level, kSpinless + "&para2 edot = 0.4 /\n"), 0,
       {"tirk: warning! group &para2 appears again at deck line 16: only its first copy (deck line 15) is read"}},
      {"a group of tirk this job does not read", deck(level, kSpinless + "&para1 uu = 2.0 /\n"), 0,
       {"tirk: warning! group &para1 (deck line 16) was not read by this job: its values took no effect"}},
      // the poles cannot follow a Fermi function this sharp
      {"a cold lead", deck(cold, kSpinless), 0,
       {"tirk: evaluatepara: warning! lead  2: the pole expansion differs from the exact correlation function by"}},
      {"a decoupled lead", deck(decoupled, kSpinless), 0,
       {"tirk: evaluatepara: warning! lead  2 is decoupled: its linewidth is 0 for every orbital and spin, so it "
        "carries no current"}},
      {"a stationary solve that ends above crit",
       deck(level, kSpinless + "&converge crit = 1e-14 maxit0 = 2 /\n"), 2,
       {"tirk: main: warning! the stationary solve ended above crit: residual, crit",
        "tirk: main: the run ends with exit status 2"}},
      // the solves of the two sides of the pair, each above crit_dos
      {"a frequency solve that ends above crit_dos",
       deck(level, kSpinless + "&dos ldos = T lfreq_dos = T freq_dos = 0.3 maxit_dos = 2 crit_dos = 1e-14 "
                               "lread_dos = F /\n"),
       2,
       {"tirk: solve_cf_tfqmr: warning! the frequency solve ended above crit_dos: residual, crit_dos",
        "tirk: main: the run ends with exit status 2",
        "tirk: solve_cf_tfqmr: warning! the frequency solve ended above crit_dos: residual, crit_dos",
        "tirk: main: the run ends with exit status 2"}},
      // the filter of the top tier, at its coarsest, leaves P(empty) at
      // -0.008 (0.075 without it): a converged state of status 0 that is no
      // result
      {"a filter that leaves a negative probability",
       deck(filtered, "&para1 eup = -2.0 edown = -2.0 uu = 1.0 /\n"
                      "&filter lfilter = T nfilter_count = 1 nfilter_long = 2 /\n"),
       0,
       {"tirk: checkrho: Warning! rho is not positive definite!",
        "tirk: main: warning! the stationary reduced density matrix leaves the physical range: smallest eigenvalue "
        "/ trace",
        "tirk: main: the filter of the top tier (lfilter = T, nfilter_count = 1) drops couplings this state needs "
        "at ntier = 3: raise ntier, or leave the filter off (lfilter = F)"}},
      {"a head line with a value more than its item takes", deck(wide, kSpinless), 0,
       {"tirk: evaluatepara: warning! deck line 7 holds 3 values, of which bandwidth takes 2 and the rest are not "
        "read"}},
      {"init 3 with no saved state", deck(restart, kSpinless), 0,
       {"tirk: main: no <variables.sav> to go on from: the run starts fresh"}},
      {"init 3 in sparse storage with no saved state", restart_sparse, 0,
       {"tirk: main: no <rho_spa.sav> to go on from: the run starts fresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), c.err.size()) << r.err;
    const std::vector<std::string> report = trimmed_lines(r.out);
    for (size_t i = 0; i < err.size(); ++i) {
      EXPECT_EQ(err[i].rfind(c.err[i], 0), 0u) << err[i];
      // the same line in the report ("tirk: " added unless it has it)
      EXPECT_TRUE(has(report, err[i]) || has(report, err[i].substr(6))) << err[i];
    }
  }
}

// The report and standard error on one file: each line is there once.
TEST(TerminalLines, NotRepeatedWhenBothGoToOneFile) {
  const Impurity anderson = impurity_of(1, 2);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {deck(anderson, "&paral eup = -1.0 /\n"),
       {"tirk: warning! group &paral", "calchs: warning! the deck has no group &para1"}},
      {deck(Impurity{}, kSpinless + "&converge crit = 1e-14 maxit0 = 2 /\n"),
       {"main: warning! the stationary solve ended above crit", "main: the run ends with exit status 2"}},
  };
  for (const auto& [text, lines] : cases) {
    const auto dir = testing::fresh_dir("onefile");
    testing::write_file(dir / "deck", text);
    const std::string cmd =
        "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 '" + TIRK_BINARY + "' < deck > out.txt 2>&1";
    std::system(cmd.c_str());
    const std::string out = read_file(dir / "out.txt");
    for (const std::string& l : lines) {
      EXPECT_EQ(count_starting(out, l), 1u) << l << "\n" << out;
      EXPECT_EQ(count_starting(out, "tirk: " + l), 0u) << l;
    }
  }
}

// A stop says what to fix: the lines on standard error (in this order,
// each beginning as given) end with the ones that name it.
TEST(TerminalLines, StopsNameWhatToFix) {
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> err;
  };
  const Impurity level;
  const std::string full = deck(level, kSpinless);
  const std::string no_row = full.substr(0, full.rfind("0.0 0.0"));
  const std::string no_field = full.substr(0, full.find("&field"));

  // A saved state of another number of poles, for a start from it.
  const auto saved = run_program(TIRK_BINARY, full);
  ASSERT_EQ(saved.status, 0) << saved.out;
  const std::vector<std::pair<std::string, std::string>> state = {
      {"variables.sav", read_file(saved.dir / "variables.sav")},
      {"indextable.sav", read_file(saved.dir / "indextable.sav")}};
  Impurity more_poles;
  more_poles.init = 3;
  more_poles.nmats = 12;
  Impurity evolve = more_poles;
  evolve.init = 1;

  // the deck of `make run` with its band-width line (deck line 7) deleted
  std::string shifted;
  {
    const auto l = lines_of(read_file(std::string(TIRK_SOURCE_DIR) + "/examples/single_level_bias.in"));
    for (size_t i = 0; i < l.size(); ++i)
      if (i != 6) shifted += l[i] + "\n";
  }

  const std::vector<Case> cases = {
      {"no row of switch-on times after &field", no_row, {},
       {"tirk: evaluatepara: error reading tchar from input",
        "tirk: evaluatepara: reading the row of switch-on times tchar (2 values, one per lead and spin) after group "
        "&field (which ends on deck line 16), the read reached the end of the deck (deck line 16): the deck must "
        "hold there a line of 2 values"}},
      {"no &field", no_field, {},
       {"tirk: evaluatepara: error reading tchar from input",
        "tirk: evaluatepara: reading the row of switch-on times tchar (2 values, one per lead and spin) after group "
        "&field: the read reached the end of the deck (deck line 15); the deck has no group &field: it must end "
        "with &field fieldtype = 0 / and a line of 2 values"}},
      {"a word in the row", no_row + "0.0 abc\n", {},
       {"tirk: evaluatepara: error reading tchar from input",
        "tirk: evaluatepara: reading the row of switch-on times tchar (2 values, one per lead and spin) after group "
        "&field (which ends on deck line 16), the read reached deck line 17 (unreadable value 'abc'"}},
      {"init 3 on the saved state of another nmats", deck(more_poles, kSpinless), state,
       {"tirk: initialize2: error! incompatible <variables.sav>",
        "tirk: initialize2: header word, value read, value of this run",
        "tirk: initialize2: header word 3 is ncor, the number of pole terms of each lead, which nmats sets (nmats = "
        "12 in this run, plus the extra terms of its pole scheme): <variables.sav> was saved for another "
        "hierarchy; remove <variables.sav> (init = 3 then starts afresh) or start with init = 2"}},
      {"init 1 on the saved state of another nmats", deck(evolve, kSpinless), state,
       {"tirk: initialize2: error! incompatible <variables.sav>",
        "tirk: initialize2: header word, value read, value of this run",
        "tirk: initialize2: header word 3 is ncor, the number of pole terms of each lead, which nmats sets (nmats = "
        "12 in this run, plus the extra terms of its pole scheme): <variables.sav> was saved for another "
        "hierarchy; remove <variables.sav> and start afresh with init = 2, or run the deck it was saved with"}},
      // line 9's four shifts read as the two kT values: the head is shifted
      {"the band-width line of the default deck deleted", shifted, {},
       {"tirk: evaluatepara: warning! deck line 9 holds 4 values, of which dinvbeta takes 2 and the rest are not "
        "read: the sign of an item missing before it (each later item then reads the line of the next); probably "
        "bandwidth is missing, at deck line 7",
        "tirk: evaluatepara: the read failed at: read error in item engyshift, deck line 10",
        "tirk: read error in item bandwidth, deck line 7: value missing (the line holds linewidth by its comment, "
        "and the items after it were read one line early)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=1", c.files);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), c.err.size()) << r.err;
    for (size_t i = 0; i < err.size(); ++i) EXPECT_EQ(err[i].rfind(c.err[i], 0), 0u) << err[i];
  }
}

}  // namespace
}  // namespace tirk
