// Lines that say what a run does where its deck asks for something the run
// does not give: a unit system that only names its units, a key or a kick
// that changes nothing, a hierarchy without a tier, a start that falls
// outside the sparse pattern.  Each line is in the report and, where it
// bears on a result, on standard error; each claim of "changes nothing" is
// checked against the run without the key, and each "changes something"
// case has no such line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ivoutput.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::ivoutput;
using testing::ld;
using testing::lines_of;
using testing::read_file;
using testing::run_program;

// The spinless level between two biased leads at ntier 2 (a steady state
// or a 30-step evolution in a fraction of a second), with another job
// selector, ntier or bias and extra groups.
std::string level(int init, const std::string& extra = "", const std::string& ntier = "2",
                  const std::string& bias = "0.5 -0.5") {
  auto l = lines_of(read_file(fs::path(TIRK_SOURCE_DIR) / "tests/decks/level_bias_rk4.in"));
  l[0] = std::to_string(init);
  l[1] = ntier;
  l[9] = bias;
  std::string d;
  for (const auto& x : l) d += x + "\n";
  return d + extra;
}

std::string replaced(std::string d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? d : d.replace(at, from.size(), to);
}

// A report line as standard error repeats it: without its outer blanks.
std::string trimmed(const std::string& l) {
  const size_t a = l.find_first_not_of(' ');
  return a == std::string::npos ? "" : l.substr(a, l.find_last_not_of(' ') - a + 1);
}

// The lines of standard error that hold any of the markers, without "tirk: ".
std::vector<std::string> said(const std::string& err, const std::vector<std::string>& markers) {
  std::vector<std::string> found;
  for (const auto& l : lines_of(err))
    for (const auto& m : markers)
      if (l.find(m) != std::string::npos) {
        found.push_back(l.rfind("tirk: ", 0) == 0 ? l.substr(6) : l);
        break;
      }
  return found;
}

// funits names the units of the report and changes no number: the run of
// funits = 2 gives the IVOUTPUT line of funits = 0 (and of 1) bit for bit,
// and says so in the report and on standard error; the runs of 0 and 1
// say in the report alone what the funits = 2 their lines point to does.
TEST(StatedMeaning, UnitsLinesOfEachUnitSystem) {
  const std::string note =
      " main: note: funits = 2 changes no computation: it computes what funits = 0 computes, in eV, fs and nA, "
      "not in atomic units \n";
  const std::string warning =
      "main: warning! funits = 2 changes no computation: the run computes what funits = 0 computes, the deck's "
      "energies taken in eV and its times in fs (hbar = 0.658211928 eV*fs), and its numbers are in eV, fs and "
      "nA (the currents labelled a.u. A too); a deck converted into Hartree as said above gets wrong rates";
  struct Case {
    int funits;
    std::string banner_end;  // the banner's last line, kept as it was, before the new one
    std::string line;        // the new line of the report
    std::vector<std::string> err;
  };
  const std::vector<Case> cases = {
      {0, " \"$units funits = 2 $end\"\n", note, {}},
      {1, " \"$units funits = 2 $end\"\n", note, {}},
      {2, " divide time parameters by a factor of 27.21138625\n\n", " " + warning + " \n", {warning}},
  };
  std::vector<double> reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.funits);
    const auto r = run_program(TIRK_BINARY, level(2, "&units funits = " + std::to_string(c.funits) + " /\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.banner_end + c.line), std::string::npos) << r.out.substr(0, 6000);
    EXPECT_EQ(said(r.err, {"funits"}), c.err) << r.err;
    const auto iv = ivoutput(r.out);
    ASSERT_EQ(iv.size(), 5u) << r.out;  // count, level, N, two currents
    if (reference.empty()) reference = iv;
    EXPECT_EQ(iv, reference);
  }
  EXPECT_GT(reference[3], 1.0);  // a current flows: the comparison is not one of zeros
}

// Keys and kicks that the run leaves without effect are named where they
// are, and the run is then the one without them, file for file; where they
// act, nothing is said.  A hierarchy without a tier is refused with the
// rule it breaks; a start outside the projector's pattern says what
// replaces it.
TEST(StatedMeaning, WhatChangesNothingIsSaid) {
  const std::vector<std::string> markers = {"is not used:", "changes nothing", "must be at least 2",
                                            "elements asked for", "outside the sparse pattern"};
  const std::string jacobi = "&method methodss = 4 /\n";
  const std::string step = "&deltav ldeltav = T /\n0.3\n-0.3\n";
  const std::string fresh = "init = 4 starts fresh, every auxiliary density operator zero, and the ";
  const std::string later = "; start from a solved or saved state (init 0, 1 or 5) for its response";
  // the pulse's amplitudes are the head's shifts; its shift function is 0
  auto pulse = [](int init) {
    return replaced(level(init), "&field fieldtype = 0 /\n0.0 0.0         ! bias switched on at once\n",
                    "&field fieldtype = -1 /\n");
  };
  auto unbiased = [](int init) { return level(init, "", "2", "0.0 0.0"); };
  const std::string projected =
      "2\n2\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.3 0.3 -0.2 -0.2\n10.0\n0.01\n"
      "$jobinfo psdjob = T lsparse = T $end\n$para1 eup = -0.3 edown = -0.3 uu = 2.0 gx1 = 1.0 $end\n"
      "$spin3d lspin3d = T $end\n$project lproj = T nproji = 1 nprojf = 2 $end\n"
      "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  struct Case {
    const char* what;
    std::string deck;
    int status;
    std::vector<std::string> err;  // the lines of standard error that hold a marker
    std::string without;           // the deck that does without ("": no comparison)
    std::string compared;          // "curr.data" or "IVOUTPUT"
    bool same;                     // whether the two agree bit for bit (IVOUTPUT: its sweep count too)
  };
  const std::vector<Case> cases = {
      {"e_jacobi without lread_jacobi", level(2, jacobi + "&jacobi e_jacobi = 4.0 /\n"), 0,
       {"prelude_jacobi: warning! key e_jacobi of group jacobi is not used: lread_jacobi = F: the sweeps use the "
        "suggested shift ejac"},
       level(2, jacobi), "IVOUTPUT", true},
      {"e_jacobi with lread_jacobi", level(2, jacobi + "&jacobi lread_jacobi = T e_jacobi = 4.0 /\n"), 0, {},
       level(2, jacobi), "IVOUTPUT", false},
      {"bias step on a fresh start", level(4, step), 0,
       {"main: warning! key ldeltav of group deltav is not used: " + fresh +
        "bias step acts on those alone: the run is the one without the step" + later},
       level(4), "curr.data", true},
      {"bias step after the equilibrium solve", level(0, step), 0, {}, level(0), "curr.data", false},
      {"lead pulse on a fresh start", pulse(4), 0,
       {"main: warning! the delta-function-type voltage pulse (fieldtype = -1, group field) changes nothing: " +
        fresh +
        "pulse acts on those alone, its lead shifts being 0 at every time: the run evolves the hierarchy "
        "without any bias" +
        later},
       unbiased(4), "curr.data", true},
      {"lead pulse after the equilibrium solve", pulse(0), 0, {}, unbiased(0), "curr.data", false},
      {"ntier 1", level(2, "", "1"), 1,
       {"ntier (item 2 of the deck head) must be at least 2: tiers count from 0, the reduced density matrix, "
        "and the auxiliary density operators start at tier 1"},
       "", "", false},
      {"a start outside the projector's pattern", projected, 0,
       {trimmed(ld("initialize1_spa: Warning! elements asked for, elements in the pattern ", int64_t{1},
                   int64_t{0})),
        "initialize1_spa: 1 of the 1 nonzero elements of the default start, the fully occupied state, lie "
        "outside the sparse pattern of rho, which the projector (group project) confines to the eigenstates it "
        "keeps, and are dropped; this start is not used: the eigenstate analysis (lanahs = T) replaces it below "
        "by the Boltzmann mixture of the eigenstates the projector keeps"},
       "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, c.status) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << r.err;
    EXPECT_EQ(said(r.err, markers), c.err) << r.err;
    if (c.without.empty()) continue;
    const auto w = run_program(TIRK_BINARY, c.without, false, "OMP_NUM_THREADS=2");
    ASSERT_EQ(w.status, 0) << w.err;
    if (c.compared == "IVOUTPUT") {
      ASSERT_FALSE(ivoutput(r.out).empty());
      EXPECT_EQ(ivoutput(r.out) == ivoutput(w.out), c.same);
    } else {
      const std::string a = read_file(r.dir / c.compared), b = read_file(w.dir / c.compared);
      ASSERT_GT(lines_of(a).size(), 20u);
      EXPECT_EQ(a == b, c.same);
    }
  }
}

// A frequency-mode correlation solve that its iteration limit ends gives
// its count first, then an empty line, the kernel's status and the
// status's line, for both solves of the pair.
TEST(StatedMeaning, FrequencySolveGivesItsCountBeforeItsStatus) {
  std::string deck = read_file(fs::path(TIRK_SOURCE_DIR) / "examples/anderson_spectral.in");
  deck = replaced(deck, "@FREQ@", "-1.0");
  deck = replaced(deck, "crit_dos = 1e-8", "crit_dos = 1e-8 maxit_dos = 40");
  const auto r = run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
  EXPECT_EQ(r.status, 2) << r.err;  // both solves end above crit_dos
  const auto l = lines_of(r.out);
  int ended = 0;
  for (size_t k = 0; k + 3 < l.size(); ++k) {
    if (l[k].rfind(" solve_cf_tfqmr: TFQMR stopped   after", 0) != 0) continue;
    ++ended;
    EXPECT_EQ(l[k + 1], "");
    EXPECT_EQ(l[k + 2], ld("solve_cf_tfqmr: ierr = ", 4));
    EXPECT_EQ(l[k + 3].rfind(" solve_cf_tfqmr: TFQMR failed to converge after ", 0), 0u) << l[k + 3];
  }
  EXPECT_EQ(ended, 2) << r.out;
  EXPECT_EQ(r.out.find("TFQMR converged after"), std::string::npos);
}

}  // namespace
}  // namespace tirk
