/*
 * Deck text becomes typed values in two stages. next_item moves a Cursor over the deck lines,
 * classifies what it meets and keeps constants as text in an Item; the to_* functions then convert
 * that text and return an empty string or the reason it does not fit. The cursor and the
 * after_value flag carry the state from one item to the next, so a reader passes the same pair
 * through a whole list. The conversions test an item's form but not its kind, so the kind has to
 * be checked first. The decimal comma helpers go back to the deck line using the columns recorded
 * by the scan.
 */
#include "io/lexer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace tirk::lex {

std::string lowered(std::string_view s) {
  std::string r(s);
  for (char& ch : r) ch = lower(ch);
  return r;
}

std::string_view Cursor::rest() const {
  if (line_ >= deck_->size()) return {};
  std::string_view s = deck_->line(line_);
  return col_ < s.size() ? s.substr(col_) : std::string_view{};
}

// Stops at the line end without crossing it. Jumping over a comment puts the column at the line's
// size, so the next peek gives kEol and the loop returns.
void Cursor::skip_blanks(Mode m) {
  for (;;) {
    const int ch = peek();
    if (is_blank(ch)) {
      advance();
    } else if (m == Mode::namelist && ch == '!') {
      col_ = deck_->line(line_).size();  // a comment runs to the end of the line
    } else {
      return;
    }
  }
}

void Cursor::skip_space(Mode m) {
  for (;;) {
    skip_blanks(m);
    // kEof differs from kEol, so the loop also ends past the last line.
    if (peek() != kEol) return;
    next_line();
  }
}

namespace {

// Characters that end an undelimited token.
bool ends_token(int ch, Mode m) {
  // "(" and "=" are absent here, so they stay inside a plain token.
  if (ch == kEol || ch == kEof || is_blank(ch) || ch == ',' || ch == ';' || ch == '/') return true;
  return m == Mode::namelist && (ch == '!' || ch == '$' || ch == '&');
}

// next_item calls this only when the cursor is on a character that does not end a token, so a
// plain value has at least one character.
std::string scan_plain(Cursor& c, Mode m) {
  std::string t;
  while (!ends_token(c.peek(), m)) {
    t.push_back(static_cast<char>(c.peek()));
    c.advance();
  }
  return t;
}

// One part of (re, im): ends at a blank, a line end, a comma or the ")".
std::string scan_part(Cursor& c) {
  std::string t;
  for (int ch = c.peek(); ch != kEol && ch != kEof && !is_blank(ch) && ch != ',' && ch != ')' &&
                          ch != '/' && ch != ';' && ch != '!';
       ch = c.peek()) {
    t.push_back(static_cast<char>(ch));
    c.advance();
  }
  return t;
}

void scan_complex(Cursor& c, Mode m, Item& it) {
  it.form = Item::Form::complex;
  c.advance();  // "("
  // Blanks and line ends are skipped around both parts, so a complex value may spread over several
  // lines.
  c.skip_space(m);
  it.re = scan_part(c);
  c.skip_space(m);
  // Only the punctuation and the presence of a part are tested here; whether the parts are numbers
  // is found out in to_complex.
  if (c.peek() != ',' || it.re.empty()) {
    it.kind = Item::Kind::bad;
    it.error = "malformed complex value (expected (re, im))";
    return;
  }
  c.advance();
  c.skip_space(m);
  it.im = scan_part(c);
  c.skip_space(m);
  if (c.peek() != ')' || it.im.empty()) {
    it.kind = Item::Kind::bad;
    it.error = "malformed complex value (expected (re, im))";
    return;
  }
  c.advance();
}

void scan_quoted(Cursor& c, Item& it) {
  it.form = Item::Form::quoted;
  // Only the quote character that opened the string can close it; the other kind is ordinary text.
  const int q = c.peek();
  c.advance();
  for (;;) {
    const int ch = c.peek();
    if (ch == kEof) {
      it.kind = Item::Kind::bad;
      it.error = "string not closed before the end of input";
      return;
    }
    if (ch == kEol) {  // a string may go on in the next line; the line end is not part of it
      c.next_line();
      continue;
    }
    c.advance();
    if (ch == q) {
      // A closing quote in the last column peeks kEol and ends the string, so the two halves of a
      // doubled quote must stand on the same line.
      if (c.peek() != q) return;
      c.advance();  // a doubled quote stands for one
    }
    it.text.push_back(static_cast<char>(ch));
  }
}

}  // namespace

bool at_assignment(const Cursor& start) {
  // The look-ahead runs on a copy, so the caller's cursor stays where it was even when the test
  // crosses lines.
  Cursor c = start;
  if (!is_alpha(c.peek())) return false;
  while (is_name_char(c.peek())) c.advance();
  c.skip_space(Mode::namelist);
  if (c.peek() == '(') {
    // Subscripts: digits, signs, colons, commas and blanks up to ")".
    c.advance();
    for (;;) {
      c.skip_space(Mode::namelist);
      const int ch = c.peek();
      if (ch == ')') break;
      // kEof is refused here too, which ends the loop when the parenthesis is never closed.
      if (!(is_digit(ch) || ch == ',' || ch == ':' || ch == '+' || ch == '-')) return false;
      c.advance();
    }
    c.advance();
    c.skip_space(Mode::namelist);
  }
  return c.peek() == '=';
}

Item next_item(Cursor& c, Mode m, bool& after_value) {
  Item it;
  for (;;) {
    c.skip_space(m);
    // Recorded before a repeat count is taken, so for "3*0.5" the column is that of the "3".
    it.line = c.line();
    it.col = c.col();
    const int ch = c.peek();
    if (ch == kEof) {
      it.kind = Item::Kind::eof;
      return it;
    }
    if (ch == ',' || ch == ';') {
      c.advance();
      // For "1,,2" the first comma clears the flag and the second, finding it false, yields a
      // null, giving 1, null, 2. The flag stays false after such a null, so each further comma
      // makes another one.
      if (after_value) {  // the separator that ends the value just taken
        after_value = false;
        continue;
      }
      it.kind = Item::Kind::null;
      it.comma_null = true;
      return it;
    }
    if (ch == '/') {
      // The cursor stays on the slash, as it does for stop, so another call returns the same item
      // until the caller moves on.
      it.kind = Item::Kind::slash;
      return it;
    }
    if (m == Mode::namelist && (ch == '$' || ch == '&' || (is_alpha(ch) && at_assignment(c)))) {
      it.kind = Item::Kind::stop;
      return it;
    }
    break;
  }

  // Set before the repeat count is examined so that "3*" counts as a value too: in "3*,5" the
  // comma ends the three nulls and adds no fourth.
  after_value = true;
  it.kind = Item::Kind::value;

  // A repeat count: digits immediately followed by "*".
  if (is_digit(c.peek())) {
    // The digits are only peeked at, so a number without "*" is still whole for scan_plain.
    size_t n = 0;
    while (is_digit(c.peek_at(n))) ++n;
    if (c.peek_at(n) == '*') {
      const std::string digits(c.rest().substr(0, n));
      c.advance(n + 1);
      int64_t r = 0;
      bool overflow = false;
      // r stays 0 when parsing fails, so the overflow flag is what tells a count that is too large
      // from a true zero.
      if (!parse_int(digits, 0, std::numeric_limits<int64_t>::max(), r, overflow) || r == 0) {
        it.kind = Item::Kind::bad;
        it.error = r == 0 && !overflow ? "zero repeat count '" + digits + "*'"
                                       : "repeat count '" + digits + "*' out of range";
        return it;
      }
      it.repeat = r;
      // The constant must touch the "*": "3* 5" is three nulls followed by the value 5.
      if (ends_token(c.peek(), m)) {
        it.kind = Item::Kind::null;
        return it;
      }
    }
  }

  const int ch = c.peek();
  if (ch == '\'' || ch == '"') {
    scan_quoted(c, it);
  } else if (ch == '(') {
    scan_complex(c, m, it);
  } else {
    it.text = scan_plain(c, m);
    it.end = c.col();
    return it;
  }
  // A quoted or complex value ends at its own delimiter, so text stuck to it, as in 'ab'cd, has to
  // be caught here.
  if (it.kind == Item::Kind::value && !ends_token(c.peek(), m)) {
    it.kind = Item::Kind::bad;
    it.error = "unexpected text '" + std::string(c.rest().substr(0, 20)) + "' after a value";
  }
  return it;
}

// `out` is written only on success.
bool parse_int(std::string_view s, int64_t lo, int64_t hi, int64_t& out, bool& overflow) {
  overflow = false;
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  // Accumulate as a negative number so that the most negative value fits.
  int64_t v = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    const int d = s[i] - '0';
    // Division truncates toward zero, which gives the smallest v for which v * 10 - d still fits.
    // With v = -922337203685477580, a digit 8 reaches the minimum exactly, while a 9 makes the
    // bound -922337203685477579 and counts as overflow.
    if (v < (min + d) / 10) overflow = true;
    // v is frozen after an overflow, since going on would overflow a signed integer, which is
    // undefined.
    if (!overflow) v = v * 10 - d;
  }
  if (overflow) return false;
  if (!neg) {
    // The minimum has no positive counterpart, so it must be refused before the negation.
    if (v == min) {
      overflow = true;
      return false;
    }
    v = -v;
  }
  if (v < lo || v > hi) {
    overflow = true;
    return false;
  }
  out = v;
  return true;
}

bool parse_real(std::string_view s, double& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // The sign is taken off first because std::from_chars accepts no leading "+"; it is put back at
  // the end.
  const std::string rest = lowered(s.substr(i));
  if (rest == "inf" || rest == "infinity") {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (rest == "nan") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Fortran form: digits [. digits] with at least one digit, then an
  // optional exponent written E, D or Q with an optional sign, or a bare
  // sign ("1.5+3" is 1.5e3).
  std::string norm;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." fails.
  size_t ndig = 0;
  while (i < s.size() && is_digit(s[i])) {
    norm.push_back(s[i++]);
    ++ndig;
  }
  if (i < s.size() && s[i] == '.') {
    norm.push_back(s[i++]);
    while (i < s.size() && is_digit(s[i])) {
      norm.push_back(s[i++]);
      ++ndig;
    }
  }
  if (ndig == 0) return false;
  if (i < s.size()) {
    const char e = lower(s[i]);
    if (e == 'e' || e == 'd' || e == 'q') {
      ++i;
    } else if (s[i] != '+' && s[i] != '-') {
      return false;
    }
    // std::from_chars knows only "e", so D, Q and a bare sign are all rewritten: "1.5d3" becomes
    // "1.5e3" and "1.5-3" becomes "1.5e-3".
    norm.push_back('e');
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm.push_back(s[i++]);
    size_t nexp = 0;
    while (i < s.size() && is_digit(s[i])) {
      norm.push_back(s[i++]);
      ++nexp;
    }
    // An exponent without digits or any text after it makes the whole token unreadable.
    if (nexp == 0 || i != s.size()) return false;
  }
  double v = 0;
  const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
  if (r.ptr != norm.data() + norm.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large: infinity, as the C library gives; too small: zero.
    size_t epos = norm.find('e');
    const bool big = epos != std::string::npos && norm[epos + 1] != '-';
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

// Only the first letter after an optional point decides, so any plain word beginning with t or f
// is accepted.
bool parse_logical(std::string_view s, bool& out) {
  size_t i = 0;
  if (i < s.size() && s[i] == '.') ++i;
  if (i == s.size()) return false;
  const char ch = lower(s[i]);
  if (ch != 't' && ch != 'f') return false;
  out = ch == 't';  // what follows the letter (".true.", "true", ...) does not matter
  return true;
}

// `d` is filled only when every test passes.
bool decimal_comma(const Item& it, const Deck& deck, DecimalComma& d) {
  if (it.kind != Item::Kind::value || it.form != Item::Form::plain || it.line >= deck.size()) return false;
  const std::string& t = it.text;
  const size_t first = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (first == t.size()) return false;
  for (size_t i = first; i < t.size(); ++i)
    if (!is_digit(static_cast<unsigned char>(t[i]))) return false;
  const std::string& line = deck.line(it.line);
  // it.end is the column just after the token, so the comma must stand there with a digit directly
  // behind it.
  if (it.end + 1 >= line.size() || line[it.end] != ',' || !is_digit(static_cast<unsigned char>(line[it.end + 1])))
    return false;
  // The word around the comma (up to blanks and other separators) holds no
  // other comma: "0,0,0" is a list of values written without blanks, never
  // one number.
  auto bound = [](char ch) { return is_blank(ch) || ch == ';' || ch == '/' || ch == '=' || ch == '!'; };
  // Widen to the whole word. In "x=0,25 7" the item starts at column 2 and its comma is at 3; a
  // stays at 2 because "=" bounds it and b stops at the blank in column 6, giving the word "0,25"
  // and the fraction "25".
  size_t a = it.col, b = it.end + 1;
  while (a > 0 && !bound(line[a - 1])) --a;
  while (b < line.size() && !bound(line[b])) ++b;
  const std::string_view word = std::string_view(line).substr(a, b - a);
  const std::string frac(std::string_view(line).substr(it.end + 1, b - it.end - 1));
  // "2,3*0.0" is a value and a repeat count, whatever was meant
  if (std::count(word.begin(), word.end(), ',') != 1 || frac.find('*') != std::string::npos) return false;
  double x = 0;
  // The right part may carry an exponent: "1,5d3" is tried as "1.5d3" and is a candidate.
  if (!parse_real(t + "." + frac, x)) return false;
  d.line = it.line;
  d.col = it.col;
  d.comma = it.end;
  d.left = t;
  d.right = frac;
  return true;
}

std::string decimal_comma_refusal(const DecimalComma& d) {
  return "'" + d.written() + "' reads as two values, " + d.left + " and " + d.right +
         ": a decimal comma is likely; write " + d.meant();
}

std::string decimal_comma_note(const DecimalComma& d) {
  return "'" + d.written() + "' is read as two values, " + d.left + " and " + d.right +
         " (a comma separates values; the number " + d.meant() + " is written with a point)";
}

bool real_left(const std::string& line, size_t col) {
  if (col >= line.size()) return false;
  // The cursor keeps a pointer to this one-line deck, so the deck must outlive it.
  const Deck rest = Deck::from_string(line.substr(col));
  Cursor c(rest, 0);
  bool after_value = true;  // a comma first is the separator after the value taken
  const Item it = next_item(c, Mode::list, after_value);
  double x = 0;
  // A null, a slash or a quoted string gives false; only a plain token that parses as a real
  // counts.
  return it.kind == Item::Kind::value && to_real(it, x).empty();
}

std::string shown(const Item& it) {
  std::string s;
  switch (it.form) {
    case Item::Form::plain: s = "'" + it.text + "'"; break;
    case Item::Form::quoted: s = "'" + it.text + "'"; break;
    case Item::Form::complex: s = "'(" + it.re + "," + it.im + ")'"; break;
  }
  // The result is at most 40 characters, and a shortened one loses its closing quote.
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

namespace {
std::string wrong(const Item& it, const char* what) {
  return "unreadable value " + shown(it) + " (" + what + " expected)";
}
}  // namespace

std::string to_int(const Item& it, int64_t lo, int64_t hi, int64_t& out) {
  bool overflow = false;
  // A quoted '5' is not an integer: parse_int is not called for it, overflow stays false and the
  // message is the general one.
  if (it.form == Item::Form::plain && parse_int(it.text, lo, hi, out, overflow)) return {};
  if (overflow) return "integer '" + it.text + "' out of range";
  return wrong(it, "integer");
}

std::string to_real(const Item& it, double& out) {
  if (it.form == Item::Form::plain && parse_real(it.text, out)) return {};
  return wrong(it, "real");
}

std::string to_logical(const Item& it, bool& out) {
  if (it.form == Item::Form::plain && parse_logical(it.text, out)) return {};
  return wrong(it, "logical");
}

std::string to_complex(const Item& it, cplx& out) {
  double re = 0, im = 0;
  // Both parts must convert before `out` is touched, and a plain real is not taken as a complex
  // with zero imaginary part.
  if (it.form == Item::Form::complex && parse_real(it.re, re) && parse_real(it.im, im)) {
    out = cplx(re, im);
    return {};
  }
  return wrong(it, "complex (re, im)");
}

std::string to_string(const Item& it, Mode m, std::string& out) {
  // List-directed input also takes an undelimited string (up to the next
  // blank, comma or slash); namelist input wants it quoted.
  if (it.form == Item::Form::quoted || (m == Mode::list && it.form == Item::Form::plain)) {
    out = it.text;
    return {};
  }
  return wrong(it, m == Mode::namelist ? "quoted string" : "string");
}

}  // namespace tirk::lex
