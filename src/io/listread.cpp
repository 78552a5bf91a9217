#include "io/listread.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/stop.hpp"
#include "io/lexer.hpp"
#include "io/report.hpp"

namespace tirk {

using lex::Cursor;
using lex::Item;
using lex::Mode;

namespace {

struct Outcome {
  bool ok = true;
  std::string error;  // why not
  size_t line = 0;    // 0-based deck line the error refers to
  size_t col = 0;     // and the column of the item that failed (npos at the end of input)
  size_t end_col = 0; // a read that succeeded: the column where it stopped on its last line
  size_t first = 0, last = 0;  // a read that succeeded: the lines it took (0-based, blank lines before included)
  std::vector<lex::DecimalComma> commas;  // decimal comma candidates it read as two values
};

template <class T, class Conv>
Outcome list_read(const Deck& deck, size_t& line, T* v, int64_t n, Conv conv, bool weigh_commas = true);

// A read that took values written "4,4" as two: the comma reading is what a
// list means, and it stands unless the value count refuses it.  When the
// read left values over on its last line and the same lines read with those
// commas as decimal points hold exactly its values, a decimal comma was
// meant: the read is refused with the number to write.  Otherwise the
// values stay as read (the caller notes how).
template <class T, class Conv>
void weigh_decimal_commas(const Deck& deck, size_t first, T* v, int64_t n, Conv conv, Outcome& out) {
  if (!lex::real_left(deck.line(out.last), out.end_col)) return;
  // the candidates of the values left over on the last line count too
  std::vector<lex::DecimalComma> commas = out.commas;
  Cursor c(deck, out.last, out.end_col);
  for (bool after = true;;) {
    const Item it = lex::next_item(c, Mode::list, after);
    if (it.line != out.last || (it.kind != Item::Kind::value && it.kind != Item::Kind::null)) break;
    lex::DecimalComma d;
    if (lex::decimal_comma(it, deck, d)) commas.push_back(d);
  }
  std::string text;
  for (size_t l = first; l <= out.last; ++l) {
    std::string s = deck.line(l);
    for (const lex::DecimalComma& d : commas)
      if (d.line == l) s[d.comma] = '.';
    text += s;
    text += '\n';
  }
  const Deck decimal = Deck::from_string(text);
  std::vector<T> w(v, v + n);
  size_t at = 0;
  const Outcome o = list_read(decimal, at, w.data(), n, conv, false);
  if (!o.ok || lex::real_left(decimal.line(o.last), o.end_col)) return;
  const lex::DecimalComma& d = out.commas.front();
  out.ok = false;
  out.error = lex::decimal_comma_refusal(d);
  out.line = d.line;
  out.col = d.col;
  out.commas.clear();
}

// One list-directed read of n values into v, starting at the beginning of
// line `line`; on return `line` is where the next read begins.  Values read
// before a failure stay assigned, as Fortran leaves them.
template <class T, class Conv>
Outcome list_read(const Deck& deck, size_t& line, T* v, int64_t n, Conv conv, bool weigh_commas) {
  Outcome out;
  const size_t first = line;
  if (line >= deck.size()) {  // even an empty read takes a line
    out.ok = false;
    out.error = "end of input (" + std::to_string(n) + " value(s) expected)";
    out.line = first;
    out.col = std::string::npos;
    line = deck.size();
    return out;
  }
  Cursor c(deck, line);
  bool after_value = false;
  int64_t k = 0;
  while (k < n) {
    const Item it = lex::next_item(c, Mode::list, after_value);
    switch (it.kind) {
      case Item::Kind::eof:
        out.ok = false;
        out.error = "end of input after " + std::to_string(k) + " of " + std::to_string(n) + " value(s)";
        out.line = first;
        out.col = std::string::npos;
        line = deck.size();
        return out;
      case Item::Kind::slash:  // the remaining variables keep their values
        k = n;
        break;
      case Item::Kind::stop:  // not made in list mode
      case Item::Kind::bad:
        out.ok = false;
        out.error = it.error;
        out.line = it.line;
        out.col = it.col;
        line = it.line + 1;
        return out;
      case Item::Kind::null:
        k += std::min(it.repeat, n - k);
        break;
      case Item::Kind::value: {
        T x{};
        const std::string err = conv(it, x);
        if (!err.empty()) {
          out.ok = false;
          out.error = n > 1 ? err + ", value " + std::to_string(k + 1) + " of " + std::to_string(n) : err;
          out.line = it.line;
          out.col = it.col;
          line = it.line + 1;
          return out;
        }
        if constexpr (std::is_same_v<T, double>) {
          lex::DecimalComma d;
          if (lex::decimal_comma(it, deck, d)) out.commas.push_back(d);
        }
        // A repeat count beyond the list is cut short, as in Fortran.
        const int64_t r = std::min(it.repeat, n - k);
        for (int64_t j = 0; j < r; ++j) v[k + j] = x;
        k += r;
        break;
      }
    }
  }
  out.end_col = c.col();
  out.first = first;
  out.last = c.line();
  line = c.line() + 1;  // the rest of the last line is skipped
  if constexpr (std::is_same_v<T, double>) {
    if (weigh_commas && !out.commas.empty()) weigh_decimal_commas(deck, first, v, n, conv, out);
    if (!out.ok) line = out.line + 1;
  }
  return out;
}

auto conv_logical = [](const Item& it, bool& x) { return lex::to_logical(it, x); };
auto conv_int32 = [](const Item& it, int32_t& x) {
  int64_t w = 0;
  std::string e = lex::to_int(it, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), w);
  x = static_cast<int32_t>(w);
  return e;
};
auto conv_int64 = [](const Item& it, int64_t& x) {
  return lex::to_int(it, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), x);
};
// No physical input is NaN or infinite (nor a real too large for a double):
// such a value passes every check written as a comparison, so it is refused
// where it is read; try_read() fails on it like on any unreadable value.
std::string finite_only(const Item& it, bool finite) {
  return finite ? std::string() : "non-finite value " + lex::shown(it) + " (a finite real expected)";
}
auto conv_real = [](const Item& it, double& x) {
  std::string e = lex::to_real(it, x);
  return e.empty() ? finite_only(it, std::isfinite(x)) : e;
};
auto conv_complex = [](const Item& it, cplx& x) {
  std::string e = lex::to_complex(it, x);
  return e.empty() ? finite_only(it, std::isfinite(x.real()) && std::isfinite(x.imag())) : e;
};
auto conv_string = [](const Item& it, std::string& x) { return lex::to_string(it, Mode::list, x); };

void check(const Outcome& o, std::string_view item) {
  if (o.ok) return;
  report().w("read error in item " + std::string(item) + ", deck line " + std::to_string(o.line + 1) + ": " +
             o.error);
  stop_run();
}

// A read that succeeded: its lines are taken, and each decimal comma
// candidate it read as two values is noted once, in the report and on
// standard error, so that a user who meant a decimal number sees how the
// deck was read.
template <class O>
void settle(const Deck& deck, bool quiet, const O& o, std::string_view item) {
  if (!o.ok || quiet) return;
  deck.note_taken(o.first, o.last);
  std::vector<const lex::DecimalComma*> fresh;
  for (const lex::DecimalComma& d : o.commas)
    if (deck.first_note(d.line, d.col)) fresh.push_back(&d);
  if (fresh.empty()) return;
  std::string w = "tirk: note! deck line " + std::to_string(fresh.front()->line + 1);
  if (!item.empty()) w += ", item " + std::string(item);
  w += ": ";
  if (fresh.size() == 1) {
    w += lex::decimal_comma_note(*fresh.front());
  } else {
    std::string written, meant;
    for (const lex::DecimalComma* d : fresh) {
      written += (written.empty() ? "'" : ", '") + d->written() + "'";
      meant += (meant.empty() ? "" : ", ") + d->meant();
    }
    w += written + " are each read as two values (a comma separates values; the numbers " + meant +
         " are written with a point)";
  }
  report().warn(w + " ");
}

}  // namespace

template <class T, class Conv>
void ListReader::take(std::string_view item, T* v, int64_t n, Conv conv) {
  const Outcome o = list_read(*deck_, line_, v, n, conv);
  settle(*deck_, quiet_, o, item);
  check(o, item);
}

void ListReader::read(std::string_view item, bool* v, int64_t n) { take(item, v, n, conv_logical); }
void ListReader::read(std::string_view item, int32_t* v, int64_t n) { take(item, v, n, conv_int32); }
void ListReader::read(std::string_view item, int64_t* v, int64_t n) { take(item, v, n, conv_int64); }
void ListReader::read(std::string_view item, double* v, int64_t n) { take(item, v, n, conv_real); }
void ListReader::read(std::string_view item, cplx* v, int64_t n) { take(item, v, n, conv_complex); }
void ListReader::read(std::string_view item, std::string* v, int64_t n) { take(item, v, n, conv_string); }

template <class T, class Conv>
bool ListReader::attempt(T* v, int64_t n, Conv conv) {
  const Outcome o = list_read(*deck_, line_, v, n, conv);
  settle(*deck_, quiet_, o, item_);
  error_ = o.error;
  error_line_ = o.line;
  error_col_ = o.col;
  end_col_ = o.end_col;
  return o.ok;
}

bool ListReader::try_read(bool* v, int64_t n) { return attempt(v, n, conv_logical); }
bool ListReader::try_read(int32_t* v, int64_t n) { return attempt(v, n, conv_int32); }
bool ListReader::try_read(int64_t* v, int64_t n) { return attempt(v, n, conv_int64); }
bool ListReader::try_read(double* v, int64_t n) { return attempt(v, n, conv_real); }
bool ListReader::try_read(cplx* v, int64_t n) { return attempt(v, n, conv_complex); }

}  // namespace tirk
