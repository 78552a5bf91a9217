// The value syntax shared by the namelist reader and the list-directed
// reader: a cursor over the deck's lines, the scanner that cuts the next
// value item (r*c, r*, quoted string, (re, im), plain token, null value,
// slash) and the conversions of a token to the types a deck can hold.
//
// Internal to src/io: nothing outside the deck readers includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/array.hpp"
#include "io/deck.hpp"

namespace tirk::lex {

// Namelist bodies know comments ("!" to the end of the line), the group end
// ("$end", "&end", "/") and assignments; list-directed records know none of
// them except the slash.
enum class Mode { list, namelist };

constexpr int kEol = -1;  // peek() at the end of a line
constexpr int kEof = -2;  // peek() past the last line

inline bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_name_char(int c) { return is_alpha(c) || is_digit(c) || c == '_'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s);

// A position in the deck: 0-based line and column.
class Cursor {
 public:
  Cursor(const Deck& deck, size_t line, size_t col = 0) : deck_(&deck), line_(line), col_(col) {}

  int peek() const {
    if (line_ >= deck_->size()) return kEof;
    const std::string& s = deck_->line(line_);
    return col_ < s.size() ? static_cast<unsigned char>(s[col_]) : kEol;
  }
  int peek_at(size_t ahead) const {
    if (line_ >= deck_->size()) return kEof;
    const std::string& s = deck_->line(line_);
    return col_ + ahead < s.size() ? static_cast<unsigned char>(s[col_ + ahead]) : kEol;
  }
  void advance(size_t n = 1) { col_ += n; }
  void next_line() {
    ++line_;
    col_ = 0;
  }
  size_t line() const { return line_; }
  size_t col() const { return col_; }
  const Deck& deck() const { return *deck_; }
  std::string_view rest() const;  // the rest of the current line

  // Skips blanks on the current line; in namelist mode a comment counts as
  // blanks up to the end of the line.
  void skip_blanks(Mode m);
  // Skips blanks and line ends (and comments in namelist mode).
  void skip_space(Mode m);

 private:
  const Deck* deck_;
  size_t line_;
  size_t col_;
};

// One value item of a list.
struct Item {
  enum class Kind {
    value,   // a constant, repeated `repeat` times
    null,    // `repeat` null values (the variables keep their values)
    slash,   // "/": ends a list-directed read, or the namelist group
    stop,    // namelist only: the value list ends here (next key, "$end", "&end", ...)
    eof,     // end of the deck
    bad,     // malformed item: `error` says why
  };
  enum class Form { plain, quoted, complex };

  Kind kind = Kind::eof;
  Form form = Form::plain;
  int64_t repeat = 1;
  bool comma_null = false;  // a null made by two adjacent separators (not by r*)
  std::string text;         // plain token or the characters of a quoted string
  std::string re, im;       // the two parts of (re, im)
  size_t line = 0;          // 0-based deck line where the item begins
  size_t col = 0;           // and its 0-based column there
  size_t end = 0;           // a plain token: the column just after it
  std::string error;
};

// Cuts the next item.  `after_value` tracks whether a value has just been
// taken, so that the comma that ends it is not mistaken for a null value;
// callers set it false at the start of a read (a leading comma is a null).
Item next_item(Cursor& c, Mode m, bool& after_value);

// True when the cursor stands on the start of a namelist assignment:
// name [ (subscripts) ] =  (blanks, line ends and comments allowed between).
bool at_assignment(const Cursor& c);

// Conversions of one item to a type.  Each returns an empty string when the
// item converts, otherwise the reason it does not.
std::string to_int(const Item& it, int64_t lo, int64_t hi, int64_t& out);
std::string to_real(const Item& it, double& out);
std::string to_logical(const Item& it, bool& out);
std::string to_complex(const Item& it, cplx& out);
std::string to_string(const Item& it, Mode m, std::string& out);

// Token level conversions (plain tokens).
bool parse_int(std::string_view s, int64_t lo, int64_t hi, int64_t& out, bool& overflow);
bool parse_real(std::string_view s, double& out);
bool parse_logical(std::string_view s, bool& out);

// A real that may be written with a decimal comma ("0,2"): a plain integer
// token with a comma and a digit right after it, the only comma of its word
// (the text up to blanks and other separators), whose two parts joined by a
// point read as a real ("4,4.0" gives no number).  A list reads it as two
// values, which is what a list of values written without blanks means; the
// list readers decide from the value counts which reading the deck means.
// A comma after a number with a decimal point or an exponent ("0.4,0.4"),
// with a blank beside it ("0, 2"), one of several in a word ("0,0,0,0") or
// before a repeat count ("2,3*0.0") separates values and is no candidate.
struct DecimalComma {
  size_t line = 0;   // 0-based deck line
  size_t col = 0;    // column where the item begins
  size_t comma = 0;  // column of the comma
  std::string left, right;
  std::string written() const { return left + "," + right; }
  std::string meant() const { return left + "." + right; }
};
bool decimal_comma(const Item& it, const Deck& deck, DecimalComma& d);

// The reason a decimal comma is refused: "'0,2' reads as two values, 0 and
// 2: a decimal comma is likely; write 0.2".
std::string decimal_comma_refusal(const DecimalComma& d);

// What a list made of a decimal comma candidate it read as two values:
// "'1,1' is read as two values, 1 and 1 (a comma separates values; the
// number 1.1 is written with a point)".
std::string decimal_comma_note(const DecimalComma& d);

// Whether the rest of a line from column `col` (after the value a read
// took last: its separating comma is skipped) holds a value readable as a
// real, that is a value the read left over.
bool real_left(const std::string& line, size_t col);

// How an item is shown in a message: its text as written, shortened.
std::string shown(const Item& it);

}  // namespace tirk::lex
