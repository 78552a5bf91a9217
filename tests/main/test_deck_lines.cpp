// How tirk reads the lines of a deck, through the program: a comma between
// digits separates values as a list reads them, unless the value count
// shows a decimal comma; a line that no reader takes is named; a deck head
// whose lists fit a larger size than the one given says which.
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

// A level with spin between two biased leads, ntier 2: a steady state of a
// fraction of a second.  `head` replaces head lines (0-based) by others,
// `groups` follows the head.
const std::vector<std::string> kSpinHead = {
    "2          ! init",        "2          ! ntier",         "6          ! nmats",
    "1          ! norbs",       "2          ! nspin",         "2          ! nalf",
    "20.0 20.0  ! band widths", "0.5 0.5    ! linewidths",    "1.0 1.0    ! kT",
    "0.5 0.5 -0.5 -0.5  ! energy shifts", "0.05       ! tmax", "0.01       ! dt"};
const std::string kSpinGroups =
    "&jobinfo lanahs = F /\n&para1 eup = 0.2 edown = 0.2 uu = 1.0 /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";

// The same without spin: the readini rows of one orbital hold two values.
const std::vector<std::string> kSpinlessHead = {
    "2          ! init",        "2          ! ntier",         "6          ! nmats",
    "1          ! norbs",       "1          ! nspin",         "2          ! nalf",
    "20.0 20.0  ! band widths", "0.5 0.5    ! linewidths",    "1.0 1.0    ! kT",
    "0.5 -0.5   ! energy shifts", "0.05       ! tmax",         "0.01       ! dt"};
const std::string kSpinlessGroups =
    "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n&field fieldtype = 0 /\n0.0 0.0\n";

struct Edit {
  int line;
  std::string text;
};

std::string deck(const std::vector<std::string>& head, const std::vector<Edit>& edits, const std::string& groups) {
  std::vector<std::string> h = head;
  for (const Edit& e : edits) h[static_cast<size_t>(e.line)] = e.text;
  std::string d;
  for (const auto& l : h) d += l + "\n";
  return d + groups;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(text))
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

std::string replaced(std::string d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? d : d.replace(at, from.size(), to);
}

// Values written "4,4" where the item takes two are the two values 4 and 4,
// as a list reads them: the run goes on, says so on standard error, and
// gives exactly the results of the deck written with blanks.  A comma whose
// two sides make no number ("4,4.0") is a plain separator, with no note.
TEST(DeckCommas, CommaListsRunAsTheListReadsThem) {
  const std::string note = "tirk: note! deck line ";
  struct Case {
    const char* what;
    std::string commas, blanks;
    std::string said;  // standard error, whole ("" for nothing)
    const char* result;  // the report line (or data file) both runs must give alike
  };
  const std::string td = "&readini lreadini = T /\n";
  const std::vector<Case> cases = {
      {"two band widths", deck(kSpinHead, {{6, "4,4        ! band widths"}}, kSpinGroups),
       deck(kSpinHead, {{6, "4 4        ! band widths"}}, kSpinGroups),
       note + "7, item bandwidth: '4,4' is read as two values, 4 and 4 (a comma separates values; the number 4.4 "
              "is written with a point)",
       " IVOUTPUT "},
      {"two kT", deck(kSpinHead, {{8, "1,1        ! kT"}}, kSpinGroups),
       deck(kSpinHead, {{8, "1 1        ! kT"}}, kSpinGroups),
       note + "9, item dinvbeta: '1,1' is read as two values, 1 and 1 (a comma separates values; the number 1.1 is "
              "written with a point)",
       " IVOUTPUT "},
      {"the four shifts, the second pair negative", deck(kSpinHead, {{9, "1,1 -1,-1  ! energy shifts"}}, kSpinGroups),
       deck(kSpinHead, {{9, "1 1 -1 -1  ! energy shifts"}}, kSpinGroups),
       note + "10, item engyshift: '1,1' is read as two values, 1 and 1 (a comma separates values; the number 1.1 "
              "is written with a point)",
       " IVOUTPUT "},
      {"two switch-on times of the spinless level", replaced(deck(kSpinlessHead, {}, kSpinlessGroups), "\n0.0 0.0\n", "\n0,0\n"),
       deck(kSpinlessHead, {}, kSpinlessGroups),
       note + "17, item tchar: '0,0' is read as two values, 0 and 0 (a comma separates values; the number 0.0 is "
              "written with a point)",
       " IVOUTPUT "},
      {"the four switch-on times as two pairs", replaced(deck(kSpinHead, {}, kSpinGroups), "0.0 0.0 0.0 0.0", "0,0 0,0"),
       deck(kSpinHead, {}, kSpinGroups),
       note + "16, item tchar: '0,0', '0,0' are each read as two values (a comma separates values; the numbers 0.0, "
              "0.0 are written with a point)",
       " IVOUTPUT "},
      {"a separator after an integer before a decimal point", deck(kSpinHead, {{6, "4,4.0      ! band widths"}}, kSpinGroups),
       deck(kSpinHead, {{6, "4 4.0      ! band widths"}}, kSpinGroups), "", " IVOUTPUT "},
      {"the diagonal of a starting state",
       deck(kSpinlessHead, {{0, "4          ! init"}}, kSpinlessGroups + td + "1,0\n"),
       deck(kSpinlessHead, {{0, "4          ! init"}}, kSpinlessGroups + td + "1 0\n"),
       note + "19, item rhodiag: '1,0' is read as two values, 1 and 0 (a comma separates values; the number 1.0 is "
              "written with a point)",
       "curr.data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = run_program(TIRK_BINARY, c.commas, false, "OMP_NUM_THREADS=1");
    const auto b = run_program(TIRK_BINARY, c.blanks, false, "OMP_NUM_THREADS=1");
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(a.err, c.said.empty() ? "" : c.said + "\n");
    EXPECT_EQ(b.err, "");
    const std::string res = c.result;
    if (res.find(".data") != std::string::npos) {
      const std::string fa = read_file(a.dir / res);
      EXPECT_FALSE(fa.empty());
      EXPECT_EQ(fa, read_file(b.dir / res));
    } else {
      const auto la = lines_with(a.out, res);
      ASSERT_EQ(la.size(), 1u) << a.out;
      EXPECT_EQ(la, lines_with(b.out, res));
    }
  }
}

// Where the values read as a list leave a value over on the line and the
// same line read with decimal points holds exactly the item's values, a
// decimal comma was meant: the run stops and names the number to write.
TEST(DeckCommas, DecimalCommasThatTheCountShowsAreRefused) {
  const std::string likely = ": a decimal comma is likely; write ";
  std::vector<std::string> one_lead = kSpinHead;
  one_lead[5] = "1          ! nalf";
  one_lead[7] = "0.5        ! linewidth";
  one_lead[8] = "1.0        ! kT";
  one_lead[9] = "0.5 -0.5   ! energy shifts";
  const std::string one_lead_groups =
      "&jobinfo lanahs = F /\n&para1 eup = 0.2 edown = 0.2 uu = 1.0 /\n&field fieldtype = 0 /\n0.0 0.0\n";
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> said;  // the lines of standard error, each a line's beginning
  };
  const std::vector<Case> cases = {
      {"the band width of one lead", deck(one_lead, {{6, "4,4        ! band width"}}, one_lead_groups),
       {"tirk: read error in item bandwidth, deck line 7: '4,4' reads as two values, 4 and 4" + likely + "4.4"}},
      {"two kT with decimal commas", deck(kSpinHead, {{8, "1,5 1,5    ! kT"}}, kSpinGroups),
       {"tirk: read error in item dinvbeta, deck line 9: '1,5' reads as two values, 1 and 5" + likely + "1.5"}},
      {"a scalar key", replaced(deck(kSpinHead, {}, kSpinGroups), "uu = 1.0", "uu = 1,5"),
       {"tirk: read error in group para1, deck line 14: key 'uu': '1,5' reads as two values, 1 and 5" + likely +
        "1.5"}},
      {"the switch-on times of the spinless level",
       replaced(deck(kSpinlessHead, {}, kSpinlessGroups), "\n0.0 0.0\n", "\n0,5 0,5\n"),
       {"tirk: evaluatepara: error reading tchar from input",
        "tirk: evaluatepara: reading the row of switch-on times tchar (2 values, one per lead and spin) after group "
        "&field (which ends on deck line 16), the read reached deck line 17 ('0,5' reads as two values, 0 and 5" +
            likely + "0.5)"}},
      {"the diagonal of a starting state",
       deck(kSpinlessHead, {{0, "4          ! init"}}, kSpinlessGroups + "&readini lreadini = T /\n1,0 0,0\n"),
       {"tirk: initialize1: error reading diagonal of rho",
        "tirk: initialize1: deck line 19: '1,0' reads as two values, 1 and 0" + likely + "1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=1");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), c.said.size()) << r.err;
    for (size_t i = 0; i < err.size(); ++i) EXPECT_EQ(err[i].rfind(c.said[i], 0), 0u) << err[i];
  }
}

// A line outside the head, the groups and the rows and blocks that readers
// take is named at the end of the run with its deck line: a group opener
// with a blank after its "&", an assignment outside any group, a row after
// a group that reads none.  Its value took no effect (crit stays 1e-8: the
// run reports the criterion it used).  A well-formed deck with every kind
// of row and block draws no warning.
TEST(DeckLines, LinesNoReaderTakesAreNamed) {
  const std::string none = ") is read by no reader of tirk: it lies outside the deck head, the groups and the rows "
                           "they read, and took no effect";
  const std::string base = deck(kSpinHead, {}, kSpinGroups);
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> warnings;  // the warning lines of standard error, whole
    std::string crit = "1.0000000000000000E-008";  // the criterion the run used
  };
  const std::vector<Case> cases = {
      {"a blank after the & of a group", replaced(base, "&field", "& converge crit = 1e-3 /\n&field"),
       {"tirk: warning! deck line 15 (& converge crit = 1e-3 /" + none +
        "; a group name follows its & without a blank (&converge), so no group opens here"}},
      {"an assignment outside any group", replaced(base, "&field", "crit = 1e-3\n&field"),
       {"tirk: warning! deck line 15 (crit = 1e-3" + none +
        "; an assignment is read only inside its group (&group key = value /)"}},
      {"the group written whole", replaced(base, "&field", "&converge crit = 1e-3 /\n&field"), {},
       "1.0000000000000000E-003"},
      {"a row after a group that reads none, and text after the last row",
       replaced(base, "&para1 eup = 0.2 edown = 0.2 uu = 1.0 /\n",
                "&para1 eup = 0.2 edown = 0.2 uu = 1.0 /\n0.1 0.1\n") + "the end\n",
       {"tirk: warning! deck line 15 (0.1 0.1" + none, "tirk: warning! deck line 18 (the end" + none}},
      // a group of tirk this job does not read is named once, with its rows
      {"an unread group and its rows", base + "&deltav ldeltav = T /\n0.1 0.1\n0.1 0.1\n",
       {"tirk: warning! group &deltav (deck line 17) was not read by this job: its values took no effect"}},
      {"a well-formed deck: comments, blank lines, rows and blocks",
       deck(kSpinHead, {}, "") + "\n! a level with spin between two leads\n" +
           "&jobinfo lanahs = F /\n! the model\n"
           "&hamil_sys lgenhs = T /\nhsys terms follow\n edot 1 1 0.2\n edot 2 1 0.2\n udot 1 1 1.0\nend\n"
           "&spin3d lbfield3d = T /\n 3d magnetic field\n 0.0, 0.0, 0.01\n"
           "&band lband = T nband = 2 lband_same = T /\n0.5 10.0 0.0\n0.5 10.0 1.0\n\n"
           "&field fieldtype = 0 /\n0.0 0.0\n  0.0 0.0\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=1");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_with(r.err, "warning"), c.warnings) << r.err;
    // the report holds the same lines, after the result
    for (const auto& w : c.warnings)
      EXPECT_EQ(lines_with(r.out, w.substr(6)).size(), 1u) << w;
    EXPECT_LT(r.out.find(" IVOUTPUT "), r.out.find(" warning!")) << r.out;
    EXPECT_EQ(lines_with(r.out, "  convergence criteria   :    " + c.crit).size(), 1u) << r.out;
  }
}

// nalf = 1 under lists written for two leads: each list line holds twice
// the values its item takes.  No item is missing; the warning names the
// size the lists fit.
TEST(DeckHeadSizes, ListsOfALargerSizeAreNamed) {
  struct Case {
    const char* what;
    std::string deck;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"nalf 1 under the lists of two leads", deck(kSpinHead, {{5, "1          ! nalf"}}, kSpinGroups),
       "tirk: evaluatepara: warning! deck line 7 holds 2 values, of which bandwidth takes 1 and the rest are not "
       "read: the lists of the deck head fit nalf = 2 (deck line 6 gives 1), with every line holding exactly its "
       "item's values; the run goes on with the sizes given"},
      {"nspin 1 under the lists of two spins", deck(kSpinHead, {{4, "1          ! nspin"}}, kSpinGroups),
       "tirk: evaluatepara: warning! deck line 10 holds 4 values, of which engyshift takes 2 and the rest are not "
       "read: the lists of the deck head fit nspin = 2 (deck line 5 gives 1), with every line holding exactly its "
       "item's values; the run goes on with the sizes given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=1");
    EXPECT_EQ(lines_with(r.err, "evaluatepara: warning! deck line"), std::vector<std::string>{c.said}) << r.err;
  }
}

}  // namespace
}  // namespace tirk
