// The few Fortran output edit descriptors that deckgen's deck layout uses,
// written out by hand so that deckgen needs nothing of tirk: Iw, Fw.d, Ew.d,
// Ew.dEe, Lw and nX.  Each field follows the usual Fortran output rules
// (right-justified, round-to-nearest on the exact binary value, an optional
// leading zero dropped only when the field is too narrow for it, and a field of
// asterisks when the value does not fit).  Values are finite; the deck never
// writes an infinity or a NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tirk::deckgen {

inline std::string right_justify(std::string text, int w) {
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

// Iw
inline std::string edit_i(int w, std::int64_t v) { return right_justify(std::to_string(v), w); }

// Lw
inline std::string edit_l(int w, bool v) {
  return std::string(static_cast<std::size_t>(w - 1), ' ') + (v ? 'T' : 'F');
}

// Drop the optional zero in front of the decimal point ("0.5" -> ".5",
// "-0.5" -> "-.5"), which Fortran does only when the field is too narrow.
inline std::string fit_optional_zero(std::string text, int w) {
  if (static_cast<int>(text.size()) > w) {
    const std::size_t at = (text[0] == '-') ? 1 : 0;
    if (text.compare(at, 2, "0.") == 0) text.erase(at, 1);
  }
  return right_justify(std::move(text), w);
}

// Fw.d
inline std::string edit_f(int w, int d, double v) {
  char buf[400];  // enough for any finite double with a few decimals
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  return fit_optional_zero(buf, w);
}

// Ew.d (e == 0) and Ew.dEe: the form [-]0.d1d2...dd followed by the exponent.
// Plain Ew.d writes E+dd for |exponent| <= 99, then +ddd up to 999 (the E is
// dropped to make room); Ew.dEe always writes E and e exponent digits.
inline std::string edit_e(int w, int d, int e, double v) {
  const bool negative = std::signbit(v);
  const double a = std::fabs(v);
  std::string digits;
  int exponent = 0;
  if (a == 0.0) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    // d significant digits, correctly rounded: "D.DDDDDe+XX" -> 0.DDDDDD x 10^(XX+1)
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, a);
    const char* p = buf;
    for (; *p != 'e'; ++p)
      if (*p != '.') digits += *p;
    exponent = std::atoi(p + 1) + 1;
  }

  const int magnitude = std::abs(exponent);
  const char sign = exponent < 0 ? '-' : '+';
  const auto padded = [](int value, int width) {
    const std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(width) - text.size(), '0') + text;
  };
  std::string tail;
  if (e == 0) {
    if (magnitude > 999) return std::string(static_cast<std::size_t>(w), '*');
    tail = magnitude > 99 ? sign + padded(magnitude, 3) : std::string("E") + sign + padded(magnitude, 2);
  } else {
    if (static_cast<int>(std::to_string(magnitude).size()) > e) return std::string(static_cast<std::size_t>(w), '*');
    tail = std::string("E") + sign + padded(magnitude, e);
  }
  return fit_optional_zero((negative ? "-0." : "0.") + digits + tail, w);
}

// One output record.  nX only moves the position: the blanks appear when a
// later field is written after them, so a record that ends in nX carries no
// trailing blanks, as with any standard Fortran I/O library.
class Record {
 public:
  Record& put(std::string_view field) {
    text_.append(pending_, ' ');
    pending_ = 0;
    text_ += field;
    return *this;
  }
  Record& x(int n) {
    pending_ += static_cast<std::size_t>(n);
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
  std::size_t pending_ = 0;
};

}  // namespace tirk::deckgen
