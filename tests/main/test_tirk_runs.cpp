// tirk as a user runs it: a deck on standard input, the report on standard
// output, the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_program;

std::string example_deck() {
  return read_file(TIRK_SOURCE_DIR "/tests/decks/single_level_bias.in");
}

// The report without the lines that depend on the clock or the machine.
std::string stable_part(const std::string& out) {
  // Dropped lines leave no gap: what remains is joined in order, one newline after each, so two
  // reports compare equal when their kept lines match.
  std::string r;
  const auto l = lines_of(out);
  for (size_t i = 0; i < l.size(); ++i) {
    // The heading itself is kept and only the line after it goes, so a report that lacks the
    // heading still differs. The match is on the whole line, including the trailing blank.
    if (i > 0 && (l[i - 1] == " Job started on " || l[i - 1] == " Job finished on ")) continue;  // dates
    if (l[i].find("ZQ_DBG_TIMER") != std::string::npos) continue;
    // Both words must be on the line; a line with "time" alone stays in the comparison.
    if (l[i].find("time") != std::string::npos && l[i].find("cpu") != std::string::npos) continue;
    // timings of the set-up and the solvers
    bool timing = false;
    // Here any one of the fragments is enough to drop the line.
    for (const char* t : {"secs", "leaving ", "itier =", "CPU time"})
      timing = timing || l[i].find(t) != std::string::npos;
    if (timing) continue;
    r += l[i] + "\n";
  }
  return r;
}

TEST(TirkRun, ExampleDeckShowsBannerEchoAndParameters) {
  const std::string deck = example_deck();
  const auto r = run_program(TIRK_BINARY, deck);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string& out = r.out;
  const std::string frame = " " + std::string(73, '+');
  // Exactly one character comes before the frame at the top of the report.
  EXPECT_EQ(out.find(frame), 1u);
  EXPECT_NE(out.find("\n Job started on \n"), std::string::npos);
  // the deck echo: every line padded to 120 columns, between the markers
  const auto l = lines_of(out);
  size_t open = 0;
  while (open < l.size() && l[open].find("genoutput: original input file") == std::string::npos) ++open;
  // Without the opening marker, open ends at l.size(); stopping here keeps the indexing below from
  // starting past the end.
  ASSERT_LT(open, l.size());
  const auto deck_lines = lines_of(deck);
  for (size_t k = 0; k < deck_lines.size(); ++k) {
    // The length is checked apart from the text, since the next check compares only the part the
    // deck line covers.
    ASSERT_EQ(l[open + 1 + k].size(), 120u);
    EXPECT_EQ(l[open + 1 + k].substr(0, deck_lines[k].size()), deck_lines[k]);
  }
  // With 3 deck lines the echo fills open + 1 to open + 3, so the closing marker is due at open +
  // 4.
  EXPECT_EQ(l[open + 1 + deck_lines.size()],
            " genoutput: <=========================================== end of input file");
  // Each text is searched for on its own, so their order in the report is not checked. Blanks and
  // number widths must match exactly, and a leading newline ties the text to the start of a line.
  for (const char* expect :
       {" get_omp_env: number of threads =            1\n",
        " get_omp_env: The code is running in serial mode \n",
        " main: COP truncation is adopted for the hierarchy \n",
        "\n  Pade-Spectral-Decomposition (PSD) Scheme is used \n",
        " units for quantum dots are employed                      \n",
        "\n evaluatepara: input file read successfully! \n",
        " evaluatepara: system parameters used \n",
        " evaluatepara: nalf  =            2\n",
        " evaluatepara: bandwidth(nalf) \nevaluatepara:  0.100000E+002   0.100000E+002\n",
        " evaluatepara: engyshift(nalf,nspin) \n"
        "evaluatepara:  0.250000E+000   0.250000E+000  -0.250000E+000  -0.250000E+000\n",
        " evaluatepara: Temperature of leads (Kelvin) \n"}) {
    EXPECT_NE(out.find(expect), std::string::npos) << "missing: " << expect << "\n" << out;
  }
}

TEST(TirkRun, PipedAndRedirectedDecksGiveTheSameReport) {
  const std::string deck = example_deck();
  // The two runs differ only in the last argument, the way the deck reaches standard input.
  const auto a = run_program(TIRK_BINARY, deck, false);
  const auto b = run_program(TIRK_BINARY, deck, true);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(stable_part(a.out), stable_part(b.out));
}

struct Refusal {
  const char* name;
  std::string deck;
  // Empty when only the exit status is checked. An empty first entry becomes a bare newline, so
  // the message after it must begin a line.
  std::vector<std::string> tail;  // the last lines of the report, exactly
};

// A complete head, in the order init, ntier, nmats, norbs, nspin, nalf, band width, linewidth, kT,
// energy shift, tmax, dt. Cases append a group to it, so the refusal comes from that group; those
// on norbs and nalf end their deck at nalf.
const std::string kHead = "0\n3\n10\n1\n1\n1\n10.0\n0.5\n1.0\n0.0\n10.0\n0.01\n";

TEST(TirkRun, RefusalsExitWithFailure) {
  const std::vector<Refusal> cases = {
      {"funits", kHead + "$units funits = 3 $end\n",
       {" main: error! unknown funits=            3"}},
      {"nstep_ssp", kHead + "&perturb lssp = T /\n",
       {"", " main: error! ", " main: unknown nstep_ssp =            0"}},
      {"norbs", "0\n3\n10\n5\n1\n1\n", {" evaluatepara: error! wrong norbs from input            5           4"}},
      {"nalf", "0\n3\n10\n1\n1\n7\n",
       {" evaluatepara: error! nalf > maxalf ", " evaluatepara: nalf, maxalf            7           6"}},
      {"nband", kHead + "&band lband = T, nband = -1 /\n",
       {" evaluatepara: error! nband <= 0 found           -1"}},
      {"lsimple tiers", "0\n4\n10\n1\n1\n1\n10.0\n0.5\n1.0\n0.0\n10.0\n0.01\n"
                        "&jobinfo lsimple = T, lwalf = F /\n",
       {"", " evaluatepara: number of tiers exceeds limit ",
        " maximal ntier allowed is            3  with lsimple=T "}},
      {"undeclared key", kHead + "&jobinfo nosuchkey = 1 /\n", {}},
      {"missing head item", "0\n3\n10\n1\n1\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_program(TIRK_BINARY, c.deck);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string expect;
    for (const auto& l : c.tail) expect += l + "\n";
    // Guards the unsigned subtraction below: a report shorter than the tail would wrap it, and
    // substr would throw.
    ASSERT_GE(r.out.size(), expect.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expect.size()), expect) << r.out;
  }
}

}  // namespace
}  // namespace tirk
