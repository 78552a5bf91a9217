// The groups a deck carries against the groups tirk reads: misspelt names
// are named with the group probably meant, repeated groups are named, the
// list of tirk's groups is the one its readers use, and no deck shipped with
// tirk draws a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/deck.hpp"
#include "io/deck_groups.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kHead = "2\n3\n10\n1\n2\n2\n10 10\n0.1 0.1\n0.1 0.1\n0.25 0.25 -0.25 -0.25\n10\n0.01\n";

TEST(DeckGroups, ForeignGroupsAreNamedWithTheGroupMeant) {
  struct Case {
    const char* what;
    std::string groups;                  // after the head (line 13 on)
    std::vector<std::string> warnings;   // exactly
  };
  const std::string not_ours = ") is not a group of tirk and is not read";
  const std::vector<Case> cases = {
      {"all groups tirk's, any case and either form", "&jobinfo psdjob = T /\n$UNITS funits = 1 $end\n&para1 /\n", {}},
      {"l for 1: the look-alike is the one meant", "&paral eup = -0.6 edown = -1.2 uu = 2.0 /\n",
       {"tirk: warning! group &paral (deck line 13" + not_ours + "; probably &para1 was meant"}},
      {"a letter left out", "&unit funits = 0 /\n",
       {"tirk: warning! group &unit (deck line 13" + not_ours + "; probably &units was meant"}},
      {"two letters swapped, $ form", "$untis funits = 0 $end\n",
       {"tirk: warning! group $untis (deck line 13" + not_ours + "; probably $units was meant"}},
      {"a letter too many", "&fieldd fieldtype = 0 /\n",
       {"tirk: warning! group &fieldd (deck line 13" + not_ours + "; probably &field was meant"}},
      {"no look-alike: every group one edit away", "&parab /\n",
       {"tirk: warning! group &parab (deck line 13" + not_ours +
        "; probably one of &para1, &para2, &para3, &para4, &para5 was meant"}},
      {"far from every group: the plain warning", "&zzzz a = 1 /\n",
       {"tirk: warning! group &zzzz (deck line 13" + not_ours}},
      {"a repeated group: only its first copy is read", "&units funits = 1 /\n&field /\n&units funits = 0 /\n",
       {"tirk: warning! group &units appears again at deck line 15: only its first copy (deck line 13) is read"}},
      {"openers in comments, values and closers are no groups",
       "&jobinfo psdjob = T ! &zzzz\n $end\n&units funits=1 &end\n0.0 ! &qq\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(foreign_group_warnings(Deck::from_string(kHead + c.groups)), c.warnings);
  }
}

TEST(DeckGroups, UnreadGroupsOfTirkAreNamedAfterTheRun) {
  const Deck deck = Deck::from_string(kHead + "&units funits = 1 /\n&chebyshev /\n&zzzz /\n&units /\n");
  int32_t funits = 0;
  Namelist("units").key("funits", funits).read(deck);
  Namelist("dos").read(deck);  // sought, absent: nothing to say
  // the foreign group has its warning before the run; the repeated one too
  EXPECT_EQ(unread_group_warnings(deck),
            std::vector<std::string>{"tirk: warning! group &chebyshev (deck line 14) was not read by this job: its "
                                     "values took no effect"});
  // a copy of the deck shares what was read
  const Deck copy = deck;
  Namelist("chebyshev").read(copy);
  EXPECT_TRUE(unread_group_warnings(deck).empty());
}

// Lines no reader took are named with their deck line; a group no reader
// took is named by the group warnings already, and so are the lines of its
// body and the rows after it.  Blank lines and comment lines are no one's.
TEST(DeckGroups, LinesNoReaderTookAreNamed) {
  const Deck deck = Deck::from_string(kHead +
                                      "! the groups\n"                    // 13
                                      "&units funits = 1\n   /\n"        // 14-15
                                      "\n"                                // 16
                                      "& converge crit = 1e-3 /\n"       // 17
                                      "&band lband = T nband = 1 /\n"    // 18
                                      "1.0 2.0 0.5\n"                    // 19
                                      "crit = 1e-3\n"                    // 20
                                      "&deltav ldeltav = T\n /\n"       // 21-22
                                      "0.1 0.1\n0.1 0.1\n"               // 23-24
                                      "&zzzz a = 1 /\n2 2\n"             // 25-26
                                      "&field fieldtype = 0 /\n"         // 27
                                      "0.0 0.0 0.0 0.0\n"                // 28
                                      "trailing text\n");                // 29
  ListReader head(deck, 0);
  int32_t sizes[6];
  double v[4];
  for (int k = 0; k < 6; ++k) head.read("size", sizes[k]);
  for (int n : {2, 2, 2, 4, 1, 1}) head.read("head", v, n);
  int32_t funits = 0, nband = 0, fieldtype = 0;
  bool lband = false;
  Namelist("units").key("funits", funits).read(deck);
  Namelist band("band");
  band.key("lband", lband).key("nband", nband).read(deck);
  ListReader(deck, band.next_line()).read("band row", v, 3);
  Namelist field("field");
  field.key("fieldtype", fieldtype).read(deck);
  ListReader(deck, field.next_line()).read("tchar", v, 4);
  const std::string none =
      " is read by no reader of tirk: it lies outside the deck head, the groups and the rows they read, and took "
      "no effect";
  EXPECT_EQ(untaken_line_warnings(deck),
            (std::vector<std::string>{
                "tirk: warning! deck line 17 (& converge crit = 1e-3 /)" + none +
                    "; a group name follows its & without a blank (&converge), so no group opens here ",
                "tirk: warning! deck line 20 (crit = 1e-3)" + none +
                    "; an assignment is read only inside its group (&group key = value /) ",
                "tirk: warning! deck line 29 (trailing text)" + none + " "}));
  // a reader of a copy takes the lines of the deck; a quiet one (a probe)
  // takes none
  const Deck copy = deck;
  ListReader(copy, 28).read("tail", v, 0);
  EXPECT_EQ(untaken_line_warnings(deck).size(), 2u);
  const Deck probed = Deck::from_string("1.0\n");
  ListReader(probed, 0).quiet().read("probe", v, 1);
  EXPECT_FALSE(probed.was_taken(0));
}

// The list of tirk's groups is the set of group names its readers use: a
// group missing from it would be called foreign, a stale one never named.
TEST(DeckGroups, ListOfGroupsIsTheReadersOwn) {
  const std::regex reader(
      R"re((?:Namelist\s+\w+\(|read_model_group\(\s*s,\s*|read_kick\(\s*s,\s*)"([A-Za-z0-9_]+)")re");
  std::set<std::string> in_code;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(TIRK_SOURCE_DIR) / "src")) {
    if (e.path().extension() != ".cpp") continue;
    const std::string text = text_of(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), reader); it != std::sregex_iterator(); ++it)
      in_code.insert((*it)[1].str());
  }
  std::set<std::string> listed;
  for (std::string_view g : tirk_groups()) listed.insert(std::string(g));
  EXPECT_GT(in_code.size(), 40u);
  EXPECT_EQ(in_code, listed);
}

// The decks shipped with tirk (the examples and the decks of the tests) use
// tirk's groups only, each once.
TEST(DeckGroups, ShippedDecksDrawNoWarning) {
  int decks = 0;
  for (const char* dir : {"examples", "tests/decks"}) {
    for (const auto& e : fs::directory_iterator(fs::path(TIRK_SOURCE_DIR) / dir)) {
      if (e.path().extension() != ".in") continue;
      SCOPED_TRACE(e.path().string());
      ++decks;
      EXPECT_TRUE(foreign_group_warnings(Deck::from_string(text_of(e.path()))).empty());
    }
  }
  EXPECT_GE(decks, 10);
}

}  // namespace
}  // namespace tirk
