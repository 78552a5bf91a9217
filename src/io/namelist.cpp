/*
 * Reads one named Fortran namelist group from a deck into variables the caller has declared
 * beforehand. Declarations are stored as type tags with raw pointers and extents, so key() calls
 * must come before read(). The read searches the deck for the group, then walks its assignments:
 * each key is looked up, its subscripts become a list or run of storage offsets, and its values
 * are converted and written one item at a time. An error inside the group prints one line and
 * stops the run; only an absent group is reported through the return value.
 */
#include "io/namelist.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/stop.hpp"
#include "io/lexer.hpp"
#include "io/report.hpp"
#include "io/typing_slips.hpp"

namespace tirk {

using lex::Cursor;
using lex::Item;
using lex::Mode;

struct Namelist::Impl {
  enum class Type { logical, int32, int64, real, complex, string };

  // The pointer is untyped and not owned: `type` alone decides the cast made when a value is
  // stored, so the two must agree, and the variable must outlive the read.
  struct KeyDecl {
    std::string name;  // as declared (messages)
    Type type;
    void* ptr;
    std::vector<int64_t> extents;  // empty for a scalar
    bool given = false;            // assigned in the group read
    // The empty product makes a scalar size 1. A negative extent counts as 0, so two negative
    // extents cannot multiply into a positive size.
    int64_t size() const {
      int64_t n = 1;
      for (int64_t e : extents) n *= e < 0 ? 0 : e;
      return n;
    }
  };

  // The elements an assignment fills: either a run of storage from `start`
  // to the end of the variable (whole variable or one element named), or
  // the listed elements of a section.
  struct Target {
    int64_t start = 0;
    int64_t count = 0;
    std::vector<int64_t> list;
    bool section = false;
    // Maps the k-th value of an assignment to a 0-based storage offset. Callers keep k below
    // `count`; nothing is checked here.
    int64_t at(int64_t k) const { return section ? list[static_cast<size_t>(k)] : start + k; }
  };

  std::vector<KeyDecl> keys;
  std::unordered_map<std::string, size_t> index;  // lower-case name -> keys

  // emplace() receives the position the new declaration would take, and leaves the old position in
  // place when the lower-cased name is already known. A redeclared key therefore keeps its place
  // in the order but gets a new type, pointer and extents, and its `given` flag starts again at
  // false.
  void add(std::string_view name, Type t, void* p, std::vector<int64_t> ext) {
    const std::string l = lex::lowered(name);
    auto [it, fresh] = index.emplace(l, keys.size());
    KeyDecl d{std::string(name), t, p, std::move(ext)};
    if (fresh) {
      keys.push_back(std::move(d));
    } else {
      keys[it->second] = std::move(d);  // a later declaration replaces the earlier
    }
  }
};

namespace {

using Impl = Namelist::Impl;
using Type = Impl::Type;

// The whole reading of one group; fails by printing one line and stopping.
class GroupReader {
 public:
  GroupReader(const Deck& deck, const std::string& group, Impl& impl)
      : deck_(deck), group_(group), impl_(impl) {}

  // Cursor just after the group name, or false when the group is absent.
  bool find(Cursor& out) const;

  // Reads assignments up to the group end; returns the line of the end.
  size_t body(Cursor& c, size_t open_line);

 private:
  // Takes a 0-based line and prints it 1-based. The switches and lookups below rely on this not
  // returning, since the code after a failed check uses the value as if it had passed.
  [[noreturn]] void fail(size_t line, const std::string& what) const {
    report().w("read error in group " + group_ + ", deck line " + std::to_string(line + 1) + ": " + what);
    stop_run();
  }
  [[noreturn]] void fail_key(size_t line, const Impl::KeyDecl& k, const std::string& what) const {
    fail(line, "key '" + k.name + "': " + what);
  }

  std::string meant_key(const std::string& name) const;
  Impl::Target subscripts(Cursor& c, const Impl::KeyDecl& k);
  void values(Cursor& c, const Impl::KeyDecl& k, const Impl::Target& t, size_t open_line);
  void assign(const Item& it, const Impl::KeyDecl& k, const Impl::Target& t, int64_t from);

  // Only references are held, so the reader must not outlive the deck, the name or the
  // declarations; read() keeps it on the stack for one call.
  const Deck& deck_;
  const std::string& group_;
  Impl& impl_;
};

// No physical input is NaN or infinite (nor a real too large for a double):
// such a value passes every check written as a comparison, so it is refused
// where it is read.
std::string finite_only(const Item& it, double re, double im = 0.0) {
  if (std::isfinite(re) && std::isfinite(im)) return {};
  return "non-finite value " + lex::shown(it) + " (a finite real expected)";
}

// Characters that may stand directly before "&" or "$" of a group opener. The slash lets a group
// open right behind the end of another, as in "/&band".
bool before_opener(char ch) { return lex::is_blank(ch) || ch == ',' || ch == '/' || ch == ';'; }
bool after_name(int ch) {
  return ch == lex::kEol || lex::is_blank(ch) || ch == ',' || ch == '/' || ch == ';' || ch == '!';
}

// Scans from the top of the deck, ignoring case, and takes the first match, so groups may stand in
// any order and a second group of the same name is not reached. `out` is written only on success.
bool GroupReader::find(Cursor& out) const {
  const std::string name = lex::lowered(group_);
  for (size_t l = 0; l < deck_.size(); ++l) {
    const std::string& s = deck_.line(l);
    for (size_t i = 0; i < s.size(); ++i) {
      const char ch = s[i];
      if (ch == '!') break;  // the rest of the line is a comment
      // An opener counts at the start of a line or after a separator; in "x&band" the "&" is
      // passed over.
      if ((ch != '&' && ch != '$') || (i > 0 && !before_opener(s[i - 1]))) continue;
      if (s.size() - i - 1 < name.size()) continue;
      if (lex::lowered(std::string_view(s).substr(i + 1, name.size())) != name) continue;
      Cursor c(deck_, l, i + 1 + name.size());
      if (!after_name(c.peek())) continue;  // "&band" is not "&bandx"
      out = c;
      return true;
    }
  }
  return false;
}

// Expects the cursor just behind the group name. Each turn of the loop skips separators, then
// either returns at a terminator or handles one "key = values" assignment. `open_line` is passed
// along so that a group that is never closed is reported where it opens, not at the end of the
// deck.
size_t GroupReader::body(Cursor& c, size_t open_line) {
  for (;;) {
    c.skip_space(Mode::namelist);
    const int ch = c.peek();
    if (ch == ',' || ch == ';') {
      c.advance();
      continue;
    }
    const size_t line = c.line();
    if (ch == lex::kEof) fail(open_line, "group not closed (no \"/\" or \"$end\") before the end of input");
    if (ch == '/') return line;
    if (ch == '$' || ch == '&') {
      const std::string_view r = c.rest();
      // Both "$end" and "&end" close the group, in either case, but only as a whole word: "&endx"
      // falls through and is reported as an opener met before the group was closed.
      if (r.size() >= 4 && lex::lowered(r.substr(1, 3)) == "end" &&
          (r.size() == 4 || !lex::is_name_char(static_cast<unsigned char>(r[4]))))
        return line;
      std::string tok(1, static_cast<char>(ch));
      for (size_t i = 1; i < r.size() && lex::is_name_char(static_cast<unsigned char>(r[i])); ++i) tok += r[i];
      fail(line, "group not closed (no \"/\" or \"$end\") before '" + tok + "'");
    }
    if (!lex::is_alpha(ch)) {
      std::string what = "'";
      // Quotes the offending text up to a blank or comma, and 40 characters at most, to keep the
      // message on one short line.
      for (char x : c.rest().substr(0, 40)) {
        if (lex::is_blank(x) || x == ',') break;
        what += x;
      }
      what += "' where a key is expected";
      fail(line, what);
    }

    std::string name;
    while (lex::is_name_char(c.peek())) {
      name.push_back(static_cast<char>(c.peek()));
      c.advance();
    }
    const auto found = impl_.index.find(lex::lowered(name));
    if (found == impl_.index.end()) fail(line, "undeclared key '" + name + "'" + meant_key(name));
    Impl::KeyDecl& k = impl_.keys[found->second];
    // Set as soon as the key is named, before its values are seen, so a key followed only by null
    // values also counts as given. The reference stays valid because no declaration is added
    // during a read.
    k.given = true;

    c.skip_space(Mode::namelist);
    Impl::Target t;
    if (c.peek() == '(') {
      t = subscripts(c, k);
      c.skip_space(Mode::namelist);
    } else {
      // Without subscripts the target starts at offset 0 and covers the whole variable; for a
      // scalar that is one element.
      t.count = k.size();
    }
    if (c.peek() != '=') fail_key(c.line(), k, "'=' expected after the key");
    c.advance();
    values(c, k, t, open_line);
  }
}

// The key of this group probably meant by an undeclared one: the nearest
// within two typing slips (one for a name of three characters or fewer, which
// two slips turn into too many others), as "; probably <key> was meant", or
// "" when none is that near.
std::string GroupReader::meant_key(const std::string& name) const {
  // The views point into the names held by `keys`, which does not change while they are in use.
  std::vector<std::string_view> known;
  for (const Impl::KeyDecl& k : impl_.keys) known.push_back(k.name);
  auto near = near_names(name, known, name.size() <= 3 ? 2 : 4);
  if (near.empty()) return "";
  // Counts the candidates that tie with the first one, which relies on near_names() giving the
  // nearest first. Distances 2, 2, 4 give nearest = 2, and both tied names are offered.
  size_t nearest = 1;
  while (nearest < near.size() && near[nearest].first == near[0].first) ++nearest;
  if (nearest == 1) return "; probably " + near[0].second + " was meant";
  std::string w = "; probably one of";
  for (size_t k = 0; k < nearest; ++k) w += (k ? ", " : " ") + near[k].second;
  return w + " was meant";
}

// Turns "(...)" behind a key into storage offsets in three passes: parse every subscript as
// lo:hi:step, check each against its extent, then compute the offsets. The cursor must stand on
// "(" and is left behind ")". Errors name the line of the opening parenthesis.
Impl::Target GroupReader::subscripts(Cursor& c, const Impl::KeyDecl& k) {
  const size_t line = c.line();
  if (k.extents.empty()) fail_key(line, k, "subscript given for a scalar key");
  c.advance();  // "("

  // One signed integer, or nothing.
  auto number = [&](int64_t& v) -> bool {
    c.skip_space(Mode::namelist);
    std::string tok;
    if (c.peek() == '+' || c.peek() == '-') {
      tok.push_back(static_cast<char>(c.peek()));
      c.advance();
    }
    while (lex::is_digit(c.peek())) {
      tok.push_back(static_cast<char>(c.peek()));
      c.advance();
    }
    // Returning false leaves `v` untouched, which is how an omitted bound keeps the default
    // already placed in the triplet.
    if (tok.empty()) return false;
    bool overflow = false;
    if (!lex::parse_int(tok, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v,
                        overflow))
      fail_key(line, k, "unreadable subscript '" + tok + "'");
    return true;
  };

  struct Triplet {
    int64_t lo, hi, step;
    bool range;
  };
  std::vector<Triplet> subs;
  for (;;) {
    const int64_t d = static_cast<int64_t>(subs.size());
    // Subscripts beyond the rank get extent 0 instead of reading past `extents`; the mismatch is
    // reported after the loop, when the full number of subscripts is known.
    const int64_t ext = d < static_cast<int64_t>(k.extents.size()) ? k.extents[static_cast<size_t>(d)] : 0;
    // The defaults are 1 and the extent whatever the sign of the stride. "(::-1)" on an extent of
    // 5 thus means 1:5:-1 and is refused as empty; the reversed order has to be written
    // "(5:1:-1)".
    Triplet s{1, ext, 1, false};
    const bool has_lo = number(s.lo);
    c.skip_space(Mode::namelist);
    if (c.peek() == ':') {
      s.range = true;
      c.advance();
      number(s.hi);
      c.skip_space(Mode::namelist);
      if (c.peek() == ':') {
        c.advance();
        if (!number(s.step)) fail_key(line, k, "stride missing in a subscript");
        if (s.step == 0) fail_key(line, k, "zero stride in a subscript");
        c.skip_space(Mode::namelist);
      }
    } else if (!has_lo) {
      // Reached for "()" or "(,2)": an index may be left out only beside a colon.
      fail_key(line, k, "malformed subscript");
    } else {
      s.hi = s.lo;
    }
    subs.push_back(s);
    if (c.peek() == ',') {
      c.advance();
      continue;
    }
    if (c.peek() == ')') {
      c.advance();
      break;
    }
    fail_key(line, k, "malformed subscript");
  }
  if (subs.size() != k.extents.size())
    fail_key(line, k,
             std::to_string(subs.size()) + " subscript(s) for an array of rank " + std::to_string(k.extents.size()));

  // Check every subscript against its extent and count the elements.
  Impl::Target t;
  bool section = false;
  for (size_t d = 0; d < subs.size(); ++d) {
    const Triplet& s = subs[d];
    const int64_t ext = k.extents[d];
    // One range in any dimension makes the whole reference a section, even "(1:1)", and a section
    // takes no values beyond its listed elements.
    section = section || s.range;
    // Number of indices the triplet visits: 2:9:3 gives (9-2)/3+1 = 3, namely 2, 5 and 8. The
    // division needs the zero stride refused during parsing, and the count means something only
    // once the empty case below is ruled out.
    const int64_t n = s.step > 0 ? (s.hi - s.lo) / s.step + 1 : (s.lo - s.hi) / -s.step + 1;
    if ((s.step > 0 && s.hi < s.lo) || (s.step < 0 && s.hi > s.lo))
      fail_key(line, k, "empty section in dimension " + std::to_string(d + 1));
    // The check uses the last index actually visited, not the written bound, so 2:9:3 is accepted
    // for an extent of 8. The indices between lie between these two, so checking both ends keeps
    // every offset inside the variable.
    const int64_t last = s.lo + (n - 1) * s.step;
    for (int64_t idx : {s.lo, last}) {
      if (idx < 1 || idx > ext)
        fail_key(line, k,
                 "index " + std::to_string(idx) + " outside 1.." + std::to_string(ext) + " in dimension " +
                     std::to_string(d + 1));
    }
  }

  if (!section) {
    // One element: the values fill the storage from there on.
    int64_t off = 0, stride = 1;
    for (size_t d = 0; d < subs.size(); ++d) {
      // The first index runs fastest. With extents 3,4 the element (2,3) lies at 1*1 + 2*3 = 7,
      // leaving room for 12-7 = 5 values.
      off += (subs[d].lo - 1) * stride;
      stride *= k.extents[d];
    }
    t.start = off;
    t.count = k.size() - off;
    return t;
  }

  // A section: its elements in array element order (first index fastest).
  t.section = true;
  std::vector<int64_t> idx(subs.size());
  for (size_t d = 0; d < subs.size(); ++d) idx[d] = subs[d].lo;
  // Works like an odometer: the first dimension steps, and one that passes its bound goes back to
  // `lo` and carries into the next. When all have wrapped, the section is complete. With extents
  // 3,4 the section (1:3:2,2:3) lists the offsets 3, 5, 6, 8.
  for (;;) {
    int64_t off = 0, stride = 1;
    for (size_t d = 0; d < subs.size(); ++d) {
      off += (idx[d] - 1) * stride;
      stride *= k.extents[d];
    }
    t.list.push_back(off);
    size_t d = 0;
    for (; d < subs.size(); ++d) {
      const Triplet& s = subs[d];
      idx[d] += s.step;
      if ((s.step > 0 && idx[d] <= s.hi) || (s.step < 0 && idx[d] >= s.hi)) break;
      idx[d] = s.lo;
    }
    if (d == subs.size()) break;
  }
  t.count = static_cast<int64_t>(t.list.size());
  return t;
}

// Takes items until the group ends or the next key begins, filling the target from its first
// element. `filled` counts elements passed, nulls included, and never exceeds t.count. The
// terminator is not judged here; body() looks at it again from the cursor.
void GroupReader::values(Cursor& c, const Impl::KeyDecl& k, const Impl::Target& t, size_t open_line) {
  int64_t filled = 0;
  bool after_value = false;
  // Decimal comma candidates of a real key ("0,2"), read as two values
  // as a list reads them.
  std::vector<lex::DecimalComma> commas;
  const auto candidate = [&](const Item& it, lex::DecimalComma& d) {
    return k.type == Type::real && lex::decimal_comma(it, deck_, d);
  };
  // Does not return. It first looks ahead over the remaining values of the key to choose between
  // two messages.
  const auto too_many = [&](const Item& it) {
    // With the candidates read as decimal numbers, do the values fit?  Then
    // a decimal comma was meant, and the refusal names the number to write.
    lex::DecimalComma d;
    if (candidate(it, d)) commas.push_back(d);
    int64_t total = filled + it.repeat;
    // The look-ahead runs on copies of the cursor and the separator state.
    Cursor rest = c;
    bool after = after_value;
    for (;;) {
      const Item x = lex::next_item(rest, Mode::namelist, after);
      if (x.kind != Item::Kind::value && x.kind != Item::Kind::null) break;
      total += x.repeat;
      if (x.kind == Item::Kind::value && candidate(x, d)) commas.push_back(d);
    }
    // Each candidate read as one number saves one value. For a real scalar given "0,2" the total
    // is 2 and one candidate brings it to 1, which fits, so the decimal comma is named. Fewer
    // values than room also pass, since an assignment need not fill its target.
    if (!commas.empty() && total - static_cast<int64_t>(commas.size()) <= t.count)
      fail_key(commas.front().line, k, lex::decimal_comma_refusal(commas.front()));
    fail_key(it.line, k,
             k.extents.empty() ? std::string("too many values for a scalar")
                               : "too many values (room for " + std::to_string(t.count) + ")");
  };
  for (;;) {
    const Item it = lex::next_item(c, Mode::namelist, after_value);
    switch (it.kind) {
      case Item::Kind::eof:
        fail(open_line, "group not closed (no \"/\" or \"$end\") before the end of input");
      case Item::Kind::slash:
      case Item::Kind::stop:
        // Notes wait until the end of the values, because only then is it known that the count
        // fits and the two-value reading stands. first_note() keeps a place in the deck from being
        // noted twice.
        for (const lex::DecimalComma& d : commas)
          if (deck_.first_note(d.line, d.col))
            report().warn("tirk: note! deck line " + std::to_string(d.line + 1) + ", key " + k.name + " of group " +
                          group_ + ": " + lex::decimal_comma_note(d) + " ");
        return;
      case Item::Kind::bad:
        fail_key(it.line, k, it.error);
      case Item::Kind::null:
        // Empty fields between commas past the last element change nothing
        // and are let pass; an r* null that overruns is an error.
        if (it.comma_null && filled >= t.count) break;
        if (it.repeat > t.count - filled) too_many(it);
        // The elements under a null are stepped over and keep their contents: "1,,3" leaves the
        // second one as it was.
        filled += it.repeat;
        break;
      case Item::Kind::value: {
        // Must come before assign(), which writes `repeat` elements without checking. Unlike a
        // list read, which cuts an excess repeat count short, a group refuses it: 4*0 with room
        // for 3 is an error.
        if (it.repeat > t.count - filled) too_many(it);
        assign(it, k, t, filled);
        lex::DecimalComma d;
        if (candidate(it, d)) commas.push_back(d);
        filled += it.repeat;
        break;
      }
    }
  }
}

// Converts the item once and stores the result in `repeat` consecutive places of the target.
// Storing happens only when the conversion gave no error, so an unreadable item changes nothing
// before the run stops.
void GroupReader::assign(const Item& it, const Impl::KeyDecl& k, const Impl::Target& t, int64_t from) {
  std::string err;
  auto put = [&](auto* base, auto v) {
    for (int64_t r = 0; r < it.repeat; ++r) base[t.at(from + r)] = v;
  };
  switch (k.type) {
    case Type::logical: {
      bool v = false;
      err = lex::to_logical(it, v);
      if (err.empty()) put(static_cast<bool*>(k.ptr), v);
      break;
    }
    case Type::int32: {
      int64_t v = 0;
      // Converted in 64 bits with the 32-bit limits passed along, so the range is judged before
      // the narrowing cast.
      err = lex::to_int(it, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v);
      if (err.empty()) put(static_cast<int32_t*>(k.ptr), static_cast<int32_t>(v));
      break;
    }
    case Type::int64: {
      int64_t v = 0;
      err = lex::to_int(it, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v);
      if (err.empty()) put(static_cast<int64_t*>(k.ptr), v);
      break;
    }
    case Type::real: {
      double v = 0;
      err = lex::to_real(it, v);
      // Tested only after a successful conversion, so the first error text is kept.
      if (err.empty()) err = finite_only(it, v);
      if (err.empty()) put(static_cast<double*>(k.ptr), v);
      break;
    }
    case Type::complex: {
      cplx v;
      err = lex::to_complex(it, v);
      if (err.empty()) err = finite_only(it, v.real(), v.imag());
      if (err.empty()) put(static_cast<cplx*>(k.ptr), v);
      break;
    }
    case Type::string: {
      std::string v;
      err = lex::to_string(it, Mode::namelist, v);
      if (err.empty()) put(static_cast<std::string*>(k.ptr), v);
      break;
    }
  }
  if (!err.empty()) fail_key(it.line, k, err);
}

}  // namespace

// The deleter is given here, where Impl is a complete type that `delete` can destroy.
Namelist::Namelist(std::string_view group)
    : group_(group), impl_(new Impl, [](Impl* p) { delete p; }) {}

// Keeps the address of `v`, not its value; a key the group does not mention leaves the variable
// with what the caller put there. Returning *this lets declarations be chained.
Namelist& Namelist::key(std::string_view name, bool& v) {
  impl_->add(name, Type::logical, &v, {});
  return *this;
}
Namelist& Namelist::key(std::string_view name, int32_t& v) {
  impl_->add(name, Type::int32, &v, {});
  return *this;
}
Namelist& Namelist::key(std::string_view name, int64_t& v) {
  impl_->add(name, Type::int64, &v, {});
  return *this;
}
Namelist& Namelist::key(std::string_view name, double& v) {
  impl_->add(name, Type::real, &v, {});
  return *this;
}
Namelist& Namelist::key(std::string_view name, cplx& v) {
  impl_->add(name, Type::complex, &v, {});
  return *this;
}
Namelist& Namelist::key(std::string_view name, std::string& v) {
  impl_->add(name, Type::string, &v, {});
  return *this;
}
// `first` must point to contiguous storage for the product of the extents, laid out with the first
// index fastest. Empty extents would declare a scalar, which refuses subscripts.
Namelist& Namelist::key(std::string_view name, bool* first, std::vector<int64_t> extents) {
  impl_->add(name, Type::logical, first, std::move(extents));
  return *this;
}
Namelist& Namelist::key(std::string_view name, int32_t* first, std::vector<int64_t> extents) {
  impl_->add(name, Type::int32, first, std::move(extents));
  return *this;
}
Namelist& Namelist::key(std::string_view name, int64_t* first, std::vector<int64_t> extents) {
  impl_->add(name, Type::int64, first, std::move(extents));
  return *this;
}
Namelist& Namelist::key(std::string_view name, double* first, std::vector<int64_t> extents) {
  impl_->add(name, Type::real, first, std::move(extents));
  return *this;
}
Namelist& Namelist::key(std::string_view name, cplx* first, std::vector<int64_t> extents) {
  impl_->add(name, Type::complex, first, std::move(extents));
  return *this;
}

// Ignores case, and answers false alike for a key that was declared but not assigned and for a
// name never declared.
bool Namelist::given(std::string_view name) const {
  const auto found = impl_->index.find(lex::lowered(name));
  return found != impl_->index.end() && impl_->keys[found->second].given;
}

std::vector<std::string> Namelist::given_keys() const {
  std::vector<std::string> out;
  // The order is that of declaration, not of appearance in the deck.
  for (const Impl::KeyDecl& k : impl_->keys)
    if (k.given) out.push_back(lex::lowered(k.name));
  return out;
}

// Only builds the text; sending it to the report is left to the caller.
std::string unused_key_warning(std::string_view who, std::string_view key, std::string_view group,
                               std::string_view why) {
  return std::string(who) + ": warning! key " + std::string(key) + " of group " + std::string(group) +
         " is not used: " + std::string(why) + " ";
}

// Warns only about listed keys that the group assigned, so a caller can pass all the keys a
// setting makes irrelevant.
void Namelist::warn_unused(std::string_view who, const std::vector<std::string>& keys, std::string_view why) const {
  for (const std::string& k : keys)
    if (given(k)) report().warn(unused_key_warning(who, k, group_, why));
}

bool Namelist::read(const Deck& deck) {
  // Set before the search, so that after an absent group the next line is the end of the deck.
  next_line_ = deck.size();
  deck.note_sought(group_);
  GroupReader g(deck, group_, *impl_);
  Cursor c(deck, 0);
  if (!g.find(c)) return false;
  // Taken before body() moves the cursor on; both ends are needed to mark the lines as taken.
  const size_t open_line = c.line();
  const size_t end_line = g.body(c, open_line);
  deck.note_taken(open_line, end_line);
  // Whatever follows the terminator on its line is passed over by a reader that continues from
  // here.
  next_line_ = end_line + 1;
  return true;
}

}  // namespace tirk
