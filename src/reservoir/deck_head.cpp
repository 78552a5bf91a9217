#include "reservoir/deck_head.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/stop.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "module/state.hpp"

namespace tirk {

namespace {

constexpr int kHeadItems = 12;
constexpr const char* kHeadName[kHeadItems] = {"init",      "ntier",     "nmats",    "norbs",
                                               "nspin",     "nalf",      "bandwidth", "linewidth",
                                               "dinvbeta",  "engyshift", "tmax",     "dt"};

std::string head_line_no(size_t l) { return "deck line " + std::to_string(l + 1); }

bool head_blank_line(const std::string& s) { return s.find_first_not_of(" \t\r\f\v") == std::string::npos; }

// The first character of a line that is not blank, or 0.
char first_mark(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\f\v");
  return a == std::string::npos ? '\0' : s[a];
}
bool comment_line(const Deck& deck, size_t l) { return l < deck.size() && first_mark(deck.line(l)) == '!'; }

std::string head_values_text(const int32_t* v, int64_t n) {
  std::string t;
  for (int64_t i = 0; i < n; ++i) {
    if (i) t += ' ';
    t += std::to_string(v[i]);
  }
  return t;
}
std::string head_values_text(const double* v, int64_t n) {
  std::string t;
  char buf[32];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%g", v[i]);
    if (i) t += ' ';
    t += buf;
  }
  return t;
}

// The head item a line's comment names by its first word ("! nmats: ...",
// "! linewidths (meV)"), or -1.
int item_of_comment(const std::string& line) {
  const size_t bang = line.find('!');
  if (bang == std::string::npos) return -1;
  std::string word;
  for (size_t i = bang + 1; i < line.size(); ++i) {
    const char c = line[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else if (!word.empty() || (c != ' ' && c != '\t'))
      break;
  }
  static const std::pair<std::string_view, int> words[] = {
      {"init", 0},       {"ntier", 1},      {"nmats", 2},     {"norbs", 3},     {"nspin", 4},
      {"nalf", 5},       {"band", 6},       {"bandwidth", 6}, {"bandwidths", 6}, {"linewidth", 7},
      {"linewidths", 7}, {"kt", 8},         {"dinvbeta", 8},  {"energy", 9},    {"engyshift", 9},
      {"tmax", 10},      {"dt", 11}};
  for (const auto& [w, k] : words)
    if (word == w) return k;
  return -1;
}

// How many values the rest of a line holds after a read stopped at `col`
// (its comment and a slash end them): values the read did not take.
int64_t values_after(const std::string& line, size_t col) {
  std::string rest = col < line.size() ? line.substr(col) : std::string();
  rest = rest.substr(0, rest.find_first_of("!/"));
  // counted as a list reads them, every comma between digits a separator
  // ("0,2" is two values): a count has no place for the refusal of a
  // decimal comma, which a blank after the comma rules out
  std::string spaced;
  for (size_t i = 0; i < rest.size(); ++i) {
    spaced += rest[i];
    if (rest[i] == ',' && i > 0 && i + 1 < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(rest[i + 1])))
      spaced += ' ';
  }
  rest = spaced;
  const size_t a = rest.find_first_not_of(" \t");
  if (a == std::string::npos) return 0;
  if (rest[a] == ',') rest = rest.substr(a + 1);  // the separator after the last value taken
  const Deck own = Deck::from_string(rest);
  std::vector<double> v;
  int64_t n = 0;
  for (int64_t k = 1; k <= 64; ++k) {
    v.assign(static_cast<size_t>(k), 0.0);
    ListReader in(own, 0);
    if (!in.quiet().try_read(v.data(), k)) break;
    n = k;
  }
  return n;
}

// One item as a pass read it.
struct HeadItemRead {
  int item = 0;
  size_t start = 0;            // the line its read began on (0-based; empty lines before its values count)
  size_t first = 0, last = 0;  // its deck lines (0-based)
  size_t end_col = 0;          // where its read stopped on its last line
  std::string values;
  bool left_out = false;
  int64_t extra = 0;  // values on its last line after those it took
};

// One pass over the head.  `skip` is an item taken as absent from the deck
// (not read, the later items one line earlier); `shortened` an item read
// from its own line only.  Both -1 for the plain read.
struct HeadPass {
  explicit HeadPass(const Deck& d, int skip_item = -1, int shortened_item = -1)
      : deck(d), skip(skip_item), shortened(shortened_item) {}

  const Deck& deck;
  int skip, shortened;
  int resized = -1;         // a size (norbs, nspin, nalf) taken as resized_to instead of its line's value
  int32_t resized_to = 0;
  size_t line = 0;
  std::vector<HeadItemRead> reads;
  int failed_item = -1;
  std::string error;
  size_t error_line = 0, error_col = 0;

  size_t value_line(size_t l) const {
    while (l < deck.size() && head_blank_line(deck.line(l))) ++l;
    return l;
  }

  bool probe() const { return skip >= 0 || shortened >= 0 || resized >= 0; }

  template <class T>
  bool item(int k, T* v, int64_t n) {
    if (!read_item(k, v, n)) return false;
    if constexpr (std::is_same_v<T, int32_t>)
      if (k == resized) v[0] = resized_to;
    return true;
  }

  template <class T>
  bool read_item(int k, T* v, int64_t n) {
    if (k == skip) {
      // a size left out is taken as 1: the later reads then take the
      // fewest values of their lines, which fits any true size
      if constexpr (std::is_same_v<T, int32_t>)
        if (k >= 3) v[0] = 1;
      reads.push_back({k, line, line, line, 0, "", true});
      return true;
    }
    const size_t first = value_line(line);
    if (k == shortened && first < deck.size()) {
      const Deck own = Deck::from_string(deck.line(first));
      ListReader in(own, 0);
      const bool whole = in.quiet().try_read(v, n);
      if (!whole && in.error().rfind("end of input", 0) != 0) return fail(k, in.error(), first, in.error_col());
      reads.push_back({k, line, first, first, whole ? in.end_col() : std::string::npos, head_values_text(v, n), false,
                       whole ? values_after(deck.line(first), in.end_col()) : 0});
      line = first + 1;
      return true;
    }
    ListReader in(deck, line);
    if (probe()) in.quiet();
    in.named(kHeadName[k]);
    if (!in.try_read(v, n)) return fail(k, in.error(), in.error_line(), in.error_col());
    reads.push_back({k, line, first, in.line() - 1, in.end_col(), head_values_text(v, n), false,
                     values_after(deck.line(in.line() - 1), in.end_col())});
    line = in.line();
    return true;
  }
  bool fail(int k, const std::string& why, size_t at, size_t col) {
    failed_item = k;
    error = why;
    error_line = at;
    error_col = col;
    return false;
  }

  // Whether an item of this pass read the value at (line, col).
  bool took(size_t l, size_t col) const {
    for (const HeadItemRead& r : reads)
      if (!r.left_out && r.first <= l && (l < r.last || (l == r.last && col < r.end_col))) return true;
    return false;
  }

  // Every item read from a line of its own, and every value of its line.
  bool exact() const {
    for (const HeadItemRead& r : reads)
      if (!r.left_out && (r.last != r.first || r.extra != 0)) return false;
    return true;
  }

  bool sizes(DeckHead& h) {
    return item(0, &h.init, 1) && item(1, &h.ntier, 1) && item(2, &h.nmats, 1) && item(3, &h.norbs, 1) &&
           item(4, &h.nspin, 1) && item(5, &h.nalf, 1);
  }
  bool rest(DeckHead& h) {
    const int64_t nalf = h.nalf;
    h.bandwidth.assign(static_cast<size_t>(nalf), 0.0);
    h.linewidth.assign(static_cast<size_t>(nalf * h.norbs), 0.0);
    h.dinvbeta.assign(static_cast<size_t>(nalf), 0.0);
    h.engyshift.assign(static_cast<size_t>(nalf * h.nspin), 0.0);
    return item(6, h.bandwidth.data(), nalf) && item(7, h.linewidth.data(), nalf * h.norbs) &&
           item(8, h.dinvbeta.data(), nalf) && item(9, h.engyshift.data(), nalf * h.nspin) &&
           item(10, &h.tmax, 1) && item(11, &h.dt, 1);
  }
};

// Whether the groups, a comment line or the end of the deck follow the head
// as pass p read it.
bool groups_follow(const HeadPass& p) {
  const size_t l = p.value_line(p.line);
  if (l >= p.deck.size()) return true;
  const char c = first_mark(p.deck.line(l));
  return c == '&' || c == '$' || c == '!';
}

bool head_sizes_fit(const DeckHead& h) {
  return h.norbs >= 1 && h.norbs <= maxorbs && h.nspin >= 1 && h.nspin <= maxspin && h.nalf >= 1 &&
         h.nalf <= maxalf;
}

// Whether the whole head reads under the hypothesis, ends where the groups
// begin (a group, a comment line or the end of the deck next), and either
// reads the value the plain read failed on or ends before it: a hypothesis
// that only skips an unreadable value (as the rest of a line) explains
// nothing.
bool head_reads(const Deck& deck, int skip, int shortened, const HeadPass& plain, bool* exact = nullptr) {
  HeadPass p(deck, skip, shortened);
  DeckHead h;
  if (!p.sizes(h) || !head_sizes_fit(h) || !p.rest(h)) return false;
  // a size left out (norbs, nspin, nalf) is any size: the value counts of
  // the later lines cannot rule it out
  if (exact) *exact = (skip >= 3 && skip <= 5) || p.exact();
  // A comment the plain read met where it wanted a value is the rest of a
  // line under the hypothesis, as comments are: that explains it.
  const bool comment = plain.error.rfind("unreadable value '!", 0) == 0;
  if (!comment && plain.error_col != std::string::npos && plain.error_line < p.line &&
      !p.took(plain.error_line, plain.error_col))
    return false;
  return groups_follow(p);
}

// The sizes other than the deck's own with which every line of the head
// holds exactly its item's values: lists written for two leads under
// nalf = 1 read as one lead, their second values left over, which no
// missing item explains.  Only larger sizes: lists too short for their
// size make the reads run on into the next line, a read error.
std::string fitting_sizes(const Deck& deck, const HeadPass& plain) {
  constexpr int32_t most[] = {maxorbs, maxspin, maxalf};
  std::string fits;
  for (int k = 3; k <= 5; ++k) {
    if (static_cast<int>(plain.reads.size()) <= k) break;
    const HeadItemRead& r = plain.reads[static_cast<size_t>(k)];
    const int32_t given = std::atoi(r.values.c_str());
    for (int32_t v = given + 1; v <= most[k - 3]; ++v) {
      HeadPass p(deck);
      p.resized = k;
      p.resized_to = v;
      DeckHead h;
      if (!p.sizes(h) || !head_sizes_fit(h) || !p.rest(h) || !p.exact() || !groups_follow(p)) continue;
      fits += (fits.empty() ? "" : " or ") + std::string(kHeadName[k]) + " = " + std::to_string(v) + " (" +
              head_line_no(r.first) + " gives " + std::to_string(given) + ")";
    }
  }
  return fits;
}

// How many of the n values of item k its own line holds.
int64_t values_on_line(const Deck& deck, size_t line, int k, int64_t n) {
  const Deck own = Deck::from_string(deck.line(line));
  std::vector<double> dv(static_cast<size_t>(n));
  for (int64_t m = n - 1; m > 0; --m) {
    ListReader in(own, 0);
    in.quiet();
    if (k <= 5) {
      std::vector<int32_t> iv(static_cast<size_t>(m));
      if (in.try_read(iv.data(), m)) return m;
    } else if (in.try_read(dv.data(), m)) {
      return m;
    }
  }
  return 0;
}

// The line that names where a value is actually missing, or "" when no
// hypothesis explains the failure of pass p.
std::string missing_value(const Deck& deck, const HeadPass& p, int64_t failed_count) {
  // An item whose read ran on into the next line: its own line is short.
  int spill = -1;
  size_t spill_line = 0;
  for (const HeadItemRead& r : p.reads)
    if (!r.left_out && r.last > r.first) {
      spill = r.item;
      spill_line = r.first;
      break;
    }
  const size_t failed_first = p.value_line(p.reads.empty() ? 0 : p.reads.back().last + 1);
  if (spill < 0 && p.error_line > failed_first) {
    spill = p.failed_item;
    spill_line = failed_first;
  }
  if (spill >= 0 && head_reads(deck, -1, spill, p)) {
    // the count the item needs: its read under the shortened hypothesis
    HeadPass q(deck, -1, spill);
    DeckHead h;
    q.sizes(h);
    int64_t n = 1;
    if (spill >= 6) {
      const int64_t counts[] = {h.nalf, h.nalf * h.norbs, h.nalf, h.nalf * h.nspin, 1, 1};
      n = counts[spill - 6];
    }
    if (spill == p.failed_item) n = failed_count;
    const int64_t m = values_on_line(deck, spill_line, spill, n);
    return "read error in item " + std::string(kHeadName[spill]) + ", " + head_line_no(spill_line) + ": " +
           std::to_string(m) + " of " + std::to_string(n) + " value(s) on its line (the read went on to " +
           head_line_no(spill_line + 1) + "; each item of the deck head starts on a line of its own)";
  }

  // Every line read holds the item its comment names, and the failed read
  // met the groups or the end of the deck: the items read are where they
  // belong, and the head ends early, from the failed item on (its last
  // line, dt, left out most often).
  const bool head_ends_early = [&] {
    const char at = p.error_line < deck.size() ? first_mark(deck.line(p.error_line)) : '\0';
    if (p.error_col != std::string::npos && at != '&' && at != '$') return false;
    for (const HeadItemRead& r : p.reads)
      if (r.first >= deck.size() || item_of_comment(deck.line(r.first)) != r.item) return false;
    return !p.reads.empty();
  }();
  if (head_ends_early) {
    const int k = p.failed_item;
    const std::string where =
        p.error_col == std::string::npos ? "the deck ends" : head_line_no(p.error_line) + " opens the groups";
    const std::string what = k == kHeadItems - 1 ? std::string("the last line of the deck head, dt, is missing")
                                                 : "the lines of the deck head from " + std::string(kHeadName[k]) +
                                                       " to dt are missing";
    return "read error in item " + std::string(kHeadName[k]) + ", " + head_line_no(p.reads.back().last + 1) +
           ": value missing (" + where + ": " + what + ")";
  }

  // An item whose value is missing altogether: with it left out, the head
  // reads.  The comment of the line it read may name the next item.
  std::vector<int> fits, exact_fits;
  const int last = p.failed_item;
  for (int j = 0; j <= last; ++j) {
    bool exact = false;
    if (head_reads(deck, j, -1, p, &exact)) {
      fits.push_back(j);
      if (exact) exact_fits.push_back(j);
    }
  }
  if (fits.empty()) return "";
  // the line an item's values were read from (its comment), and the line
  // its read began on (an empty line where the value is missing)
  const size_t failed_start = p.reads.empty() ? 0 : p.reads.back().last + 1;
  auto line_of = [&](int j) {
    return j < static_cast<int>(p.reads.size()) ? p.reads[static_cast<size_t>(j)].first : failed_first;
  };
  auto start_of = [&](int j) {
    return j < static_cast<int>(p.reads.size()) ? p.reads[static_cast<size_t>(j)].start : failed_start;
  };
  int named = -1;
  for (int j : fits) {
    const int c = line_of(j) < deck.size() ? item_of_comment(deck.line(line_of(j))) : -1;
    if (c > j) {
      named = j;
      break;
    }
  }
  // without a comment to tell, the items whose absence makes every line's
  // value count fit its item
  if (named < 0 && !exact_fits.empty()) fits = exact_fits;
  if (named < 0 && fits.size() == 1) named = fits[0];
  if (named >= 0) {
    const int c = line_of(named) < deck.size() ? item_of_comment(deck.line(line_of(named))) : -1;
    std::string w = "read error in item " + std::string(kHeadName[named]) + ", " + head_line_no(start_of(named)) +
                    ": value missing (";
    if (c > named)
      w += (line_of(named) == start_of(named) ? std::string("the line") : head_line_no(line_of(named))) +
           " holds " + kHeadName[c] + " by its comment, and ";
    return w + "the items after it were read one line early)";
  }
  std::string names;
  for (size_t i = 0; i < fits.size(); ++i) {
    if (i > 0) names += i + 1 == fits.size() ? " or " : ", ";
    names += kHeadName[fits[i]];
  }
  return "read error in the deck head, deck lines " + std::to_string(start_of(fits.front()) + 1) + " to " +
         std::to_string(start_of(fits.back()) + 1) + ": the value of " + names +
         " is missing (the items after it were read one line early)";
}

// A line that holds more values than the item read from it takes: the
// values of the line after it went to the next item, the sign of a head
// with an item missing before it.  The warning for the first such line (when
// no read before it ran on into the next line, which the error diagnosis
// names), with the item probably missing where the values or the comments
// tell it; "" when there is none.
std::string extra_values_warning(const Deck& deck, const HeadPass& p) {
  const HeadItemRead* r = nullptr;
  for (const HeadItemRead& q : p.reads) {
    if (q.left_out) continue;
    if (q.last > q.first) return "";
    if (q.extra > 0) {
      r = &q;
      break;
    }
  }
  if (r == nullptr) return "";
  const int64_t took = 1 + static_cast<int64_t>(std::count(r->values.begin(), r->values.end(), ' '));
  std::string w = "evaluatepara: warning! " + head_line_no(r->first) + " holds " + std::to_string(took + r->extra) +
                  " values, of which " + kHeadName[r->item] + " takes " + std::to_string(took) +
                  " and the rest are not read: ";
  // A size too small for the lists: every line read, none missing.
  const std::string sizes = fitting_sizes(deck, p);
  if (!sizes.empty())
    return w + "the lists of the deck head fit " + sizes +
           ", with every line holding exactly its item's values; the run goes on with the sizes given ";
  w += "the sign of an item missing before it (each later item then reads the line of the next)";
  // Which item, left out, makes every line hold exactly its item's values.
  HeadPass none(deck);
  none.error_col = std::string::npos;
  std::vector<int> fits;
  for (int j = 0; j <= r->item; ++j) {
    bool exact = false;
    if (head_reads(deck, j, -1, none, &exact) && exact) fits.push_back(j);
  }
  int named = -1;
  for (int j : fits) {
    const size_t l = p.reads[static_cast<size_t>(j)].first;
    if (l < deck.size() && item_of_comment(deck.line(l)) > j) {
      named = j;
      break;
    }
  }
  if (named < 0 && fits.size() == 1) named = fits[0];
  if (named >= 0)
    w += "; probably " + std::string(kHeadName[named]) + " is missing, at " +
         head_line_no(p.reads[static_cast<size_t>(named)].start);
  return w + " ";
}

[[noreturn]] void head_read_error(const Deck& deck, const HeadPass& p, int64_t failed_count) {
  auto& rep = report();
  if (!p.reads.empty()) {
    rep.blank();
    rep.w("evaluatepara: the deck head as read up to the error (item, values, deck line):");
  }
  for (const HeadItemRead& r : p.reads) {
    std::string name = kHeadName[r.item];
    name.resize(10, ' ');
    std::string vals = r.values;
    if (vals.size() < 24) vals.resize(24, ' ');
    std::string text = r.first < deck.size() ? deck.line(r.first) : "";
    const size_t a = text.find_first_not_of(" \t");
    text = a == std::string::npos ? "" : text.substr(a, 60);
    const std::string where = r.last > r.first ? "deck lines " + std::to_string(r.first + 1) + "-" +
                                                     std::to_string(r.last + 1)
                                               : head_line_no(r.first);
    rep.w("evaluatepara:   " + name + vals + "  " + where + ": " + text);
  }
  std::string plain = "read error in item " + std::string(kHeadName[p.failed_item]) + ", " +
                      head_line_no(p.error_line) + ": " + p.error;
  // the head is read list-directed: a comment is no comment there, and a
  // line of a comment alone is read as a value like any other (unless the
  // comment names the item read: then its value was left out before it)
  if (p.error.rfind("unreadable value '!", 0) == 0)
    plain += comment_line(deck, p.error_line) && item_of_comment(deck.line(p.error_line)) != p.failed_item
                 ? "; a line of the deck head cannot be a comment alone (write the comment after its item's value)"
                 : "; a value is missing before the comment";
  if (p.value_line(0) >= deck.size())
    plain += "; the deck is empty (it is read from standard input: tirk < deck.in > report.txt)";
  // A decimal comma is the reason itself: the values around it are where
  // the user put them.
  const bool decimal_comma = p.error.find("a decimal comma is likely") != std::string::npos;
  const std::string found = decimal_comma ? "" : missing_value(deck, p, failed_count);
  const std::string shifted = decimal_comma ? "" : extra_values_warning(deck, p);
  if (!shifted.empty()) rep.warn(shifted);
  rep.blank();
  if (found.empty()) {
    rep.w(plain);
  } else {
    rep.w("evaluatepara: the read failed at: " + plain);
    rep.w(found);
  }
  stop_run();
}

}  // namespace

void DeckHeadReader::read_sizes(DeckHead& h) {
  HeadPass p(deck_);
  if (!p.sizes(h)) head_read_error(deck_, p, 1);
  line_ = p.line;
}

void DeckHeadReader::read_rest(DeckHead& h) {
  // The whole head again, so that the listing and the diagnosis of an error
  // see every item; the sizes read the same as before.
  HeadPass p(deck_);
  DeckHead again = h;
  if (!p.sizes(again) || !p.rest(h)) {
    const int64_t counts[] = {h.nalf, h.nalf * h.norbs, h.nalf, h.nalf * h.nspin, 1, 1};
    head_read_error(deck_, p, p.failed_item >= 6 ? counts[p.failed_item - 6] : 1);
  }
  line_ = p.line;
  const std::string shifted = extra_values_warning(deck_, p);
  if (!shifted.empty()) {
    report().blank();
    report().warn(shifted);
  }
}

}  // namespace tirk
