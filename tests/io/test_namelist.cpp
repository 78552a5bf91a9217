#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/array.hpp"
#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/listread.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::same;
using testing::sections;
using testing::slurp;

const std::string kFixtures = std::string(TIRK_SOURCE_DIR) + "/tests/io/fixtures/";

// The variables of the reference group g, at the values the reference
// program gives them before its read.
struct GroupG {
  int32_t i = -1;
  int32_t ia[4] = {-1, -1, -1, -1};
  int64_t j8 = -1;
  double r = -1;
  double a[5] = {-1, -1, -1, -1, -1};
  DMat m;
  cplx c{-1, -1};
  cplx ca[2] = {{-1, -1}, {-1, -1}};
  bool l = false;
  bool la[3] = {false, false, false};
  std::string s = "dflt";

  GroupG() {
    m.allocate(2, 3);
    m.fill(-1);
  }
  Namelist declare() {
    Namelist nl("g");
    nl.key("i", i).key("ia", ia, {4}).key("J8", j8).key("r", r).key("a", a, {5}).key("m", m);
    nl.key("c", c).key("ca", ca, {2}).key("l", l).key("la", la, {3}).key("s", s);
    return nl;
  }
};

enum class Outcome { found, absent, stopped };

Outcome read_g(const std::string& text, GroupG& g, std::string* msg = nullptr, size_t* next = nullptr) {
  const Deck d = Deck::from_string(text);
  Namelist nl = g.declare();
  ReportCapture cap;
  Outcome o;
  try {
    o = nl.read(d) ? Outcome::found : Outcome::absent;
  } catch (const StopRun& e) {
    EXPECT_EQ(e.status, 1);
    o = Outcome::stopped;
  }
  if (msg) *msg = cap.str();
  if (next) *next = nl.next_line();
  return o;
}

// Compares the variables with the reference program's print-out.
void expect_matches(const GroupG& g, const std::string& ref) {
  std::istringstream in(ref);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    auto reals = [&]() {
      std::vector<double> v;
      std::string t;
      while (ls >> t) v.push_back(std::strtod(t.c_str(), nullptr));
      return v;
    };
    auto ints = [&]() {
      std::vector<int64_t> v;
      int64_t x;
      while (ls >> x) v.push_back(x);
      return v;
    };
    auto logs = [&]() {
      std::vector<bool> v;
      std::string t;
      while (ls >> t) v.push_back(t == "T");
      return v;
    };
    SCOPED_TRACE("key " + key);
    if (key == "i") {
      EXPECT_EQ(ints(), std::vector<int64_t>{g.i});
    } else if (key == "ia") {
      EXPECT_EQ(ints(), (std::vector<int64_t>{g.ia[0], g.ia[1], g.ia[2], g.ia[3]}));
    } else if (key == "j8") {
      EXPECT_EQ(ints(), std::vector<int64_t>{g.j8});
    } else if (key == "r" || key == "a" || key == "m" || key == "c" || key == "ca") {
      std::vector<double> have;
      if (key == "r") have = {g.r};
      if (key == "a") have.assign(g.a, g.a + 5);
      if (key == "m") have.assign(g.m.begin(), g.m.end());
      if (key == "c") have = {g.c.real(), g.c.imag()};
      if (key == "ca") have = {g.ca[0].real(), g.ca[0].imag(), g.ca[1].real(), g.ca[1].imag()};
      const std::vector<double> want = reals();
      ASSERT_EQ(have.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(same(have[k], want[k])) << k << ": " << have[k] << " vs " << want[k];
    } else if (key == "l") {
      EXPECT_EQ(logs(), std::vector<bool>{g.l});
    } else if (key == "la") {
      EXPECT_EQ(logs(), (std::vector<bool>{g.la[0], g.la[1], g.la[2]}));
    } else if (key == "s") {
      const size_t b = line.find('['), e = line.rfind(']');
      EXPECT_EQ(g.s, line.substr(b + 1, e - b - 1));
    }
  }
}

// Every case of the committed reference set: the same outcome and, when the
// group was read, the same values as the Fortran run-time library gives.
TEST(Namelist, AgreesWithFortranReferenceReads) {
  const auto cases = sections(slurp(kFixtures + "namelist_nml_cases.txt"));
  const auto refs = sections(slurp(kFixtures + "namelist_nml_ref.out"));
  ASSERT_EQ(cases.size(), refs.size());
  ASSERT_GT(cases.size(), 50u);
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& [name, text] = cases[n];
    ASSERT_EQ(name, refs[n].first);
    SCOPED_TRACE("case " + name + "\n" + text);
    const std::string& ref = refs[n].second;
    const std::string status = ref.substr(7, ref.find('\n') - 7);
    GroupG g;
    std::string msg;
    const Outcome o = read_g(text, g, &msg);
    const bool non_finite = ref.find("Infinity") != std::string::npos || ref.find("NaN") != std::string::npos;
    if (status == "ok" && non_finite) {
      // The Fortran library takes an infinity or a NaN; this reader refuses
      // it, since no deck value may be non-finite.
      EXPECT_EQ(o, Outcome::stopped);
      EXPECT_NE(msg.find("non-finite value"), std::string::npos) << msg;
    } else if (status == "ok") {
      ASSERT_EQ(o, Outcome::found) << msg;
      expect_matches(g, ref);
    } else if (status == "error") {
      EXPECT_EQ(o, Outcome::stopped);
      EXPECT_EQ(msg.rfind(" read error in group g, deck line ", 0), 0u) << msg;
    } else {  // end of input: the group is absent, or it was never closed
      ASSERT_EQ(status, "eof");
      if (name.rfind("absent", 0) == 0) {
        EXPECT_EQ(o, Outcome::absent) << msg;
        expect_matches(g, ref);  // untouched
      } else {
        EXPECT_EQ(o, Outcome::stopped);
      }
    }
  }
}

// An undeclared key one or two typing slips from a key of the group is
// named with the key probably meant, the nearest ones (a look-alike
// character is the nearest slip); a name far from every key gets no guess.
TEST(Namelist, UndeclaredKeyNamesTheKeyProbablyMeant) {
  struct Case {
    const char* key;
    const char* meant;  // the end of the message after the key ("" for no guess)
  };
  const Case cases[] = {
      {"edwon", "; probably edown was meant"},          // two letters swapped
      {"lspase", "; probably lsparse was meant"},       // one left out
      {"lsparce", "; probably lsparse was meant"},      // one replaced
      {"EDWNO", "; probably edown was meant"},          // two slips, any case
      {"u", "; probably uu was meant"},
      {"gxl", "; probably gx1 was meant"},              // l for 1 before gx2
      {"gx3", "; probably one of gx1, gx2 was meant"},  // as near as each other
      {"ex", ""},                                       // short: one slip only
      {"lscreen", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    double edot = 0, eup = 0, edown = 0, uu = 0, gx1 = 0, gx2 = 0;
    bool lsparse = false, lscale = false;
    Namelist nl("g");
    nl.key("edot", edot).key("eup", eup).key("edown", edown).key("uu", uu).key("gx1", gx1).key("gx2", gx2);
    nl.key("lsparse", lsparse).key("lscale", lscale);
    const Deck d = Deck::from_string(std::string("&g eup = 1.0 ") + c.key + " = 1 /\n");
    ReportCapture cap;
    EXPECT_THROW(nl.read(d), StopRun);
    EXPECT_EQ(cap.str(), " read error in group g, deck line 1: undeclared key '" + std::string(c.key) + "'" +
                             c.meant + "\n");
  }
}

// The one line a read error prints: group, deck line (1-based), key.
TEST(Namelist, ReadErrorsNameGroupLineAndKey) {
  struct Case {
    const char* deck;
    const char* message;  // the whole line, without the leading blank and the newline
  };
  const Case cases[] = {
      {"1\n2\n&g i=1,\n  foo = 2 /\n",  //
       "read error in group g, deck line 4: undeclared key 'foo'"},
      {"&G\n I = 1.5 /\n",  //
       "read error in group g, deck line 2: key 'i': unreadable value '1.5' (integer expected)"},
      {"&g l = 1 /\n",  //
       "read error in group g, deck line 1: key 'l': unreadable value '1' (logical expected)"},
      {"&g\nr = T\n/\n",  //
       "read error in group g, deck line 2: key 'r': unreadable value 'T' (real expected)"},
      {"&g c = 1.5 /\n",  //
       "read error in group g, deck line 1: key 'c': unreadable value '1.5' (complex (re, im) expected)"},
      {"&g s = abc /\n",  //
       "read error in group g, deck line 1: key 's': unreadable value 'abc' (quoted string expected)"},
      {"&g r = NaN /\n",  //
       "read error in group g, deck line 1: key 'r': non-finite value 'NaN' (a finite real expected)"},
      {"&g a(2) = 1.0 1d400 /\n",  //
       "read error in group g, deck line 1: key 'a': non-finite value '1d400' (a finite real expected)"},
      {"&g c = (0.5, -inf) /\n",  //
       "read error in group g, deck line 1: key 'c': non-finite value '(0.5,-inf)' (a finite real expected)"},
      {"&g i = 3000000000 /\n",  //
       "read error in group g, deck line 1: key 'i': integer '3000000000' out of range"},
      {"&g i = 1\n 2 /\n",  //
       "read error in group g, deck line 2: key 'i': too many values for a scalar"},
      {"&g r = -0,5 /\n",  //
       "read error in group g, deck line 1: key 'r': '-0,5' reads as two values, -0 and 5: a decimal comma is "
       "likely; write -0.5"},
      {"&g a(4) = 1 2 3 /\n",  //
       "read error in group g, deck line 1: key 'a': too many values (room for 2)"},
      {"&g a = 6*0.5 /\n",  //
       "read error in group g, deck line 1: key 'a': too many values (room for 5)"},
      {"&g\n\n a(6) = 1 /\n",  //
       "read error in group g, deck line 3: key 'a': index 6 outside 1..5 in dimension 1"},
      {"&g m(1,4) = 1 /\n",  //
       "read error in group g, deck line 1: key 'm': index 4 outside 1..3 in dimension 2"},
      {"&g m(1) = 1 /\n",  //
       "read error in group g, deck line 1: key 'm': 1 subscript(s) for an array of rank 2"},
      {"&g i(1) = 1 /\n",  //
       "read error in group g, deck line 1: key 'i': subscript given for a scalar key"},
      {"&g i = 0*1 /\n",  //
       "read error in group g, deck line 1: key 'i': zero repeat count '0*'"},
      {"&g s = 'abc\n /\n",  //
       "read error in group g, deck line 1: key 's': string not closed before the end of input"},
      {"&g c = (1 2) /\n",  //
       "read error in group g, deck line 1: key 'c': malformed complex value (expected (re, im))"},
      {"&g i 5 /\n",  //
       "read error in group g, deck line 1: key 'i': '=' expected after the key"},
      {"&g 5 /\n",  //
       "read error in group g, deck line 1: '5' where a key is expected"},
      {"head\n&g i=2\n r=1\n",  //
       "read error in group g, deck line 2: group not closed (no \"/\" or \"$end\") before the end of input"},
      {"&g i=2\n&h x=1 /\n",  //
       "read error in group g, deck line 2: group not closed (no \"/\" or \"$end\") before '&h'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    GroupG g;
    std::string msg;
    EXPECT_EQ(read_g(c.deck, g, &msg), Outcome::stopped);
    EXPECT_EQ(msg, std::string(" ") + c.message + "\n");
  }
}

// next_line(): where the rows that follow a group begin.
TEST(Namelist, NextLineIsTheLineAfterTheGroupEnd) {
  struct Case {
    const char* deck;
    size_t next;
  };
  const Case cases[] = {
      {"&g i=1 /\nrow\n", 1},
      {"head\n$g i=1 $end\nrow\n", 2},
      {"head\n&g\n i=1\n/\nrow\n", 4},
      {"&g i=1\n r=2 &end\n", 2},
      {"&g i=1 ! / in a comment\n s='/' /\nrow\n", 2},
      {"&g s='a\n/b' /\nrow\n", 2},
      {"&g i=1 /", 1},
      {"&h x=1 /\n&g i=1 /\n&k /\n", 2},
      {"&a /\n&b /\n", 2},  // absent: the deck's size
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    GroupG g;
    size_t next = 99;
    std::string msg;
    const Outcome o = read_g(c.deck, g, &msg, &next);
    EXPECT_NE(o, Outcome::stopped) << msg;
    EXPECT_EQ(next, c.next);
  }
}

// Where this reader deliberately parts from the Fortran run-time library.
TEST(Namelist, SoundWhereTheFortranLibraryIsNot) {
  {
    // gfortran silently drops a value written against "$end"; here it counts.
    GroupG g;
    EXPECT_EQ(read_g("$g i=5$end\n", g), Outcome::found);
    EXPECT_EQ(g.i, 5);
  }
  {
    // Empty fields after the last element change nothing: no error, like
    // gfortran for one trailing empty field (it refuses two).
    GroupG g;
    EXPECT_EQ(read_g("&g i=1,,, a=5*1,, /\n", g), Outcome::found);
    EXPECT_EQ(g.i, 1);
    EXPECT_EQ(g.a[4], 1.0);
  }
  {
    // An opener must stand at the start of a line or after a blank, comma or
    // slash: text glued to it, or a quoted "&g", does not open the group.
    GroupG g;
    EXPECT_EQ(read_g("x&g i=1 /\n&h s='&g i=2 /' /\n", g), Outcome::absent);
    EXPECT_EQ(g.i, -1);
  }
}

TEST(Namelist, AbsentGroupLeavesEverythingAndStopsNothing) {
  GroupG g;
  size_t next = 0;
  EXPECT_EQ(read_g("2\n&gg i=1 /\n$gx i=2 $end\n", g, nullptr, &next), Outcome::absent);
  EXPECT_EQ(next, 3u);
  expect_matches(g, "i -1\nia -1 -1 -1 -1\nj8 -1\nr -1\nl F\ns [dflt]\n");
}

TEST(Namelist, ArraysOfEveryKindAndShape) {
  Array<int64_t, 3> t;
  t.allocate(2, 2, 2);
  bool b[4] = {false, false, false, false};  // b(2,2)
  ZVec z;
  z.allocate(3);
  IVec iv;
  iv.allocate(3);
  Namelist nl("Shapes");
  nl.key("t", t).key("b", b, {2, 2}).key("z", z).key("iv", iv);
  const Deck d = Deck::from_string(
      "&SHAPES\n"
      "  T(2,1,2) = 7 8 9 , t(1,1,1)=-1\n"
      "  b(:,2) = 2*.true. z(2) = (0.5d0, -1e1) 1*(2,3)\n"
      "  iv(3:1:-1) = 1 2 3\n"
      "/\n");
  ASSERT_TRUE(nl.read(d));
  EXPECT_EQ(t(1, 1, 1), -1);
  EXPECT_EQ(t(2, 1, 2), 7);
  EXPECT_EQ(t(1, 2, 2), 8);
  EXPECT_EQ(t(2, 2, 2), 9);
  EXPECT_EQ(t(1, 2, 1), 0);
  EXPECT_FALSE(b[0]);
  EXPECT_FALSE(b[1]);
  EXPECT_TRUE(b[2]);
  EXPECT_TRUE(b[3]);
  EXPECT_EQ(z(1), cplx(0, 0));
  EXPECT_EQ(z(2), cplx(0.5, -10));
  EXPECT_EQ(z(3), cplx(2, 3));
  EXPECT_EQ(iv(1), 3);
  EXPECT_EQ(iv(3), 1);
  EXPECT_EQ(nl.next_line(), 5u);
}

// given(): the keys the group assigns, however they are written (any case,
// one element, a section); not a declared key the group leaves alone, nor
// any key of a group the deck does not hold.
TEST(Namelist, GivenNamesTheKeysTheGroupAssigns) {
  double r = 0, x = 0;
  bool l = false;
  IVec iv;
  iv.allocate(3);
  Namelist nl("gv");
  nl.key("r", r).key("x", x).key("lSwitch", l).key("iv", iv);
  ASSERT_TRUE(nl.read(Deck::from_string("&GV R = 1.0 LSWITCH = T iv(2:3) = 4 5 /\n")));
  EXPECT_TRUE(nl.given("r"));
  EXPECT_TRUE(nl.given("lswitch"));
  EXPECT_TRUE(nl.given("IV"));
  EXPECT_FALSE(nl.given("x"));
  EXPECT_FALSE(nl.given("undeclared"));
  Namelist absent("other");
  absent.key("r", r);
  ASSERT_FALSE(absent.read(Deck::from_string("&gv r = 2.0 /\n")));
  EXPECT_FALSE(absent.given("r"));
}

// A whole deck the way the program reads it: head, groups in reverse order,
// rows after a group; the same values whatever the order of the groups.
// A real key given "1,5": two values, as a list reads them, where the key
// has room for them (noted once); refused as a decimal comma where it has
// not and the decimal reading fits; the group's lines are taken.
TEST(Namelist, DecimalCommaDecidedByTheRoomOfTheKey) {
  GroupG g;
  std::string msg;
  ASSERT_EQ(read_g("&g a = 1,5 /\n", g, &msg), Outcome::found);
  EXPECT_EQ(g.a[0], 1.0);
  EXPECT_EQ(g.a[1], 5.0);
  EXPECT_EQ(msg, " tirk: note! deck line 1, key a of group g: '1,5' is read as two values, 1 and 5 (a comma "
                 "separates values; the number 1.5 is written with a point) \n");
  GroupG h;
  ASSERT_EQ(read_g("&g a(5) = 1,5 /\n", h, &msg), Outcome::stopped);
  EXPECT_EQ(msg, " read error in group g, deck line 1: key 'a': '1,5' reads as two values, 1 and 5: a decimal comma "
                 "is likely; write 1.5\n");
  GroupG k;
  ASSERT_EQ(read_g("&g a(5) = 1,5 2,5 /\n", k, &msg), Outcome::stopped);  // neither reading fits
  EXPECT_EQ(msg, " read error in group g, deck line 1: key 'a': too many values (room for 1)\n");
  const Deck d = Deck::from_string("\n&g\n r = 1 /\n\n");
  GroupG l;
  Namelist nl = l.declare();
  nl.read(d);
  EXPECT_FALSE(d.was_taken(0));
  EXPECT_TRUE(d.was_taken(1));
  EXPECT_TRUE(d.was_taken(2));
  EXPECT_FALSE(d.was_taken(3));
}

TEST(Namelist, DeckWithHeadGroupsAndRows) {
  const std::string head =
      "2                    ! init\n"
      "3 ntier\n"
      "20\n"
      "1\n"
      "2\n"
      "2\n"
      "10.0 10.0\n"
      "0.1\n"
      "  0.2\n"
      "0.025 0.025\n"
      "0.5 -0.5 0.5 -0.5\n"
      "100.\n"
      "1.d-2\n";
  const std::string units = "$units funits = 2 $end\n";
  const std::string band =
      "&BAND lband = T, nband = 2\n"
      " lband_same = .false. /\n"
      "1.0 2.0 0.5\n"
      "1.0 3.0 -0.5\n";
  const std::string job = "&jobinfo lsimple = f, ltd = T ! time evolution\n/\n";
  for (const std::string& body : {units + band + job, job + band + units}) {
    SCOPED_TRACE(body);
    const Deck d = Deck::from_string(head + body);
    ListReader in(d, 0);
    int32_t init = 0, ntier = 0, nmats = 0, norbs = 0, nspin = 0, nalf = 0;
    in.read("init", init);
    in.read("ntier", ntier);
    in.read("nmats", nmats);
    in.read("norbs", norbs);
    in.read("nspin", nspin);
    in.read("nalf", nalf);
    double bw[2], lw[2], kt[2], es[4], tmax = 0, dt = 0;
    in.read("bandwidth", bw, nalf);
    in.read("linewidth", lw, nalf * norbs);
    in.read("dinvbeta", kt, nalf);
    in.read("engyshift", es, nalf * nspin);
    in.read("tmax", tmax);
    in.read("dt", dt);
    EXPECT_EQ(init, 2);
    EXPECT_EQ(ntier, 3);
    EXPECT_EQ(nmats, 20);
    EXPECT_EQ(lw[1], 0.2);
    EXPECT_EQ(es[3], -0.5);
    EXPECT_EQ(dt, 0.01);

    int32_t funits = 1, nband = 0;
    bool lband = false, lband_same = true, lsimple = true, ltd = false;
    Namelist("units").key("funits", funits).read(d);
    Namelist nb("band");
    nb.key("lband", lband).key("nband", nband).key("lband_same", lband_same);
    ASSERT_TRUE(nb.read(d));
    Namelist("jobinfo").key("lsimple", lsimple).key("ltd", ltd).read(d);
    EXPECT_EQ(funits, 2);
    EXPECT_TRUE(lband);
    EXPECT_FALSE(lband_same);
    EXPECT_EQ(nband, 2);
    EXPECT_FALSE(lsimple);
    EXPECT_TRUE(ltd);

    ListReader rows(d, nb.next_line());
    double row1[3], row2[3];
    rows.read("band row", row1, 3);
    rows.read("band row", row2, 3);
    EXPECT_EQ(row1[1], 2.0);
    EXPECT_EQ(row2[2], -0.5);
  }
}

}  // namespace
}  // namespace tirk
