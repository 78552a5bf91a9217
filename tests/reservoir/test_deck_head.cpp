// Read errors of the deck head are reported where the value is missing: a
// short line (whose read runs on into the next lines) at that line, a value
// left out at its item when the comments or the shape of the head tell it,
// and a value that is there but wrong at its own place, never blamed on an
// item upstream that only looks odd.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "reservoir/deck_head.hpp"

namespace tirk {
namespace {

struct Outcome {
  bool stopped = false;
  std::string last;  // the last line of the report
  std::string report;
  DeckHead head;
};

Outcome read_head(const std::string& text) {
  Outcome o;
  ReportCapture cap;
  const Deck deck = Deck::from_string(text);
  try {
    DeckHeadReader r(deck);
    r.read_sizes(o.head);
    r.read_rest(o.head);
  } catch (const StopRun&) {
    o.stopped = true;
  }
  o.report = cap.str();
  std::string t = o.report;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  o.last = t.substr(t.rfind('\n') + 1);
  return o;
}

// Two leads with spin: the energy shifts are four values.  `lines` are the
// head lines; a group follows.
std::string deck(const std::vector<std::string>& lines) {
  std::string d;
  for (const auto& l : lines) d += l + "\n";
  return d + "&jobinfo psdjob = T /\n&field fieldtype = 0 /\n0 0 0 0\n";
}

const std::vector<std::string> kCommented = {
    "2   ! init",      "3   ! ntier",       "10  ! nmats",     "1   ! norbs",
    "2   ! nspin",     "2   ! nalf",        "10.0 10.0   ! band widths",
    "0.1 0.1   ! linewidths", "0.1 0.1   ! kT", "0.25 0.25 -0.25 -0.25   ! energy shifts",
    "10.0  ! tmax",    "0.01  ! dt"};
const std::vector<std::string> kBare = {"2",       "3",       "10",      "1",
                                        "2",       "2",       "10.0 10.0", "0.1 0.1",
                                        "0.1 0.1", "0.25 0.25 -0.25 -0.25", "10.0",   "0.01"};

std::vector<std::string> without(std::vector<std::string> v, size_t i) {
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
  return v;
}
std::vector<std::string> with(std::vector<std::string> v, size_t i, const std::string& line) {
  v[i] = line;
  return v;
}
// The energy shifts over two lines, as a long list may be written.
std::vector<std::string> split_shifts(const std::vector<std::string>& v) {
  std::vector<std::string> w = with(v, 9, "0.25 0.25");
  w.insert(w.begin() + 10, "-0.25 -0.25");
  return w;
}

TEST(DeckHead, ReadErrorsNameTheItemAndLineOfTheMissingValue) {
  struct Case {
    const char* what;
    std::string deck;
    std::string last;  // the last report line, blanks trimmed; "" when the head reads
  };
  const std::vector<Case> cases = {
      {"a whole head", deck(kCommented), ""},
      {"an empty deck", "\n\n",
       "read error in item init, deck line 1: end of input after 0 of 1 value(s); the deck is empty (it is read "
       "from standard input: tirk < deck.in > report.txt)"},
      {"energy shifts over two lines", deck(split_shifts(kBare)), ""},
      {"nmats left out, the comments name the lines", deck(without(kCommented, 2)),
       "read error in item nmats, deck line 3: value missing (the line holds norbs by its comment, and the items "
       "after it were read one line early)"},
      {"nspin left out, the comments name the lines", deck(without(kCommented, 4)),
       "read error in item nspin, deck line 5: value missing (the line holds nalf by its comment, and the items "
       "after it were read one line early)"},
      // without comments the values cannot tell: a size left out is any size
      {"nmats left out, no comments: the items it may be", deck(without(kBare, 2)),
       "read error in the deck head, deck lines 1 to 6: the value of init, ntier, nmats, norbs or nalf is missing "
       "(the items after it were read one line early)"},
      // the shifts line read as the two kT values: the band widths may be
      // missing, or a size (any size), but not the shifts, whose line holds
      // four values
      {"band widths left out, the comments name the line", deck(without(kCommented, 6)),
       "read error in item bandwidth, deck line 7: value missing (the line holds linewidth by its comment, and the "
       "items after it were read one line early)"},
      {"band widths left out, no comments: the items whose lines then fit", deck(without(kBare, 6)),
       "read error in the deck head, deck lines 6 to 9: the value of nalf, bandwidth, linewidth or dinvbeta is "
       "missing (the items after it were read one line early)"},
      {"a short linewidth line", deck(with(kBare, 7, "0.1")),
       "read error in item linewidth, deck line 8: 1 of 2 value(s) on its line (the read went on to deck line 9; "
       "each item of the deck head starts on a line of its own)"},
      {"a short energy-shift line", deck(with(kBare, 9, "0.25 0.25 -0.25")),
       "read error in item engyshift, deck line 10: 3 of 4 value(s) on its line (the read went on to deck line 11; "
       "each item of the deck head starts on a line of its own)"},
      {"a short line with its comment: at its place already", deck(with(kCommented, 9, "0.25 0.25 -0.25  ! shifts")),
       "read error in item engyshift, deck line 10: unreadable value '!' (real expected), value 4 of 4; a value is "
       "missing before the comment"},
      {"nmats line left empty", deck(with(kCommented, 2, "")),
       "read error in item nmats, deck line 3: value missing (deck line 4 holds norbs by its comment, and the items "
       "after it were read one line early)"},
      {"nmats erased before its comment", deck(with(kCommented, 2, "    ! nmats")),
       "read error in item nmats, deck line 3: unreadable value '!' (integer expected); a value is missing before "
       "the comment"},
      {"a NaN after shifts over two lines: at its place", deck(with(split_shifts(kBare), 11, "NaN")),
       "read error in item tmax, deck line 12: non-finite value 'NaN' (a finite real expected)"},
      {"a word in the last shift: at its place", deck(with(kBare, 9, "0.25 0.25 -0.25 abc")),
       "read error in item engyshift, deck line 10: unreadable value 'abc' (real expected), value 4 of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = read_head(c.deck);
    EXPECT_EQ(o.stopped, !c.last.empty()) << o.report;
    if (c.last.empty()) {
      EXPECT_EQ(o.head.engyshift, (std::vector<double>{0.25, 0.25, -0.25, -0.25}));
      EXPECT_EQ(o.head.dt, 0.01);
      continue;
    }
    const size_t a = o.last.find_first_not_of(' ');
    EXPECT_EQ(o.last.substr(a), c.last) << o.report;
    // the items read so far are listed with their values and lines
    if (c.deck.size() > 2) {
      EXPECT_NE(o.report.find("evaluatepara: the deck head as read up to the error"), std::string::npos);
      EXPECT_NE(o.report.find("evaluatepara:   init      2                         deck line 1: 2"),
                std::string::npos)
          << o.report;
    }
  }
}

}  // namespace
}  // namespace tirk
