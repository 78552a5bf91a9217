/*
 * Turns a list of typed values into one text record in Fortran's list-directed layout.
 * list_directed walks the items, decides where a separating blank goes and dispatches on the type
 * each variant holds; reals, alone or as the two parts of a complex item, go through ld_real, and
 * pad_left right-aligns numbers in their columns. Everything is appended to one string and no
 * state outlives a call.
 */
#include "base/outvalues.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tirk {

// ---------------------------------------------------------------------------
// List-directed output

namespace {

// A value wider than w is appended whole, never cut.
void pad_left(std::string& s, std::string_view v, size_t w) {
  if (v.size() < w) s.append(w - v.size(), ' ');
  s.append(v);
}

// A real as gfortran writes it list-directed: 17 significant digits, fixed
// form for 0.1 <= |x| < 1e17 and zero, exponent form (3-digit exponent)
// otherwise.  `bare` gives the unpadded form used inside complex items,
// which carries one digit more in exponent form.
void ld_real(std::string& s, double x, bool bare) {
  char buf[64];
  if (std::isnan(x) || std::isinf(x)) {
    std::string_view t = std::isnan(x) ? "NaN"
                         : x > 0       ? (bare ? "Inf" : "Infinity")
                                       : (bare ? "-Inf" : "-Infinity");
    if (bare)
      s.append(t);
    else
      pad_left(s, t, 25);
    return;
  }
  bool neg = std::signbit(x);
  double ax = std::fabs(x);
  int ex = 0;
  if (ax != 0) {
    std::snprintf(buf, sizeof buf, "%.16e", ax);
    // The exponent is read from the printed text, so it already includes the carry of rounding to
    // 17 digits.
    ex = std::atoi(std::strchr(buf, 'e') + 1);
  }
  std::string t;
  if (neg) t.push_back('-');
  if (ax == 0 || (ex >= -1 && ex <= 16)) {
    // Decimals shrink as the exponent grows, keeping 17 significant digits: 0.1 has ex = -1 and
    // gets 17 decimals, 1e16 gets none, where the # flag still keeps the point.
    int dec = ax == 0 ? 16 : 16 - ex;
    std::snprintf(buf, sizeof buf, "%#.*f", dec, ax);
    t += buf;
    if (bare) {
      s += t;
    } else {
      pad_left(s, t, 20);
      // 20 columns plus these 5 blanks equal the 25 of the exponent form, so columns line up.
      s.append(5, ' ');
    }
    return;
  }
  std::snprintf(buf, sizeof buf, "%.*e", bare ? 17 : 16, ax);
  char* ep = std::strchr(buf, 'e');
  int e10 = std::atoi(ep + 1);
  *ep = 0;
  t += buf;
  t.push_back('E');
  t.push_back(e10 < 0 ? '-' : '+');
  int a = e10 < 0 ? -e10 : e10;
  // Three digits suffice, since a double's decimal exponent stays within -324 to 308.
  t.push_back(static_cast<char>('0' + a / 100));
  t.push_back(static_cast<char>('0' + a / 10 % 10));
  t.push_back(static_cast<char>('0' + a % 10));
  if (bare)
    s += t;
  else
    pad_left(s, t, 25);
}

}  // namespace

std::string list_directed(const OutValues& items) {
  std::string s;
  bool first = true, prev_text = false;
  char buf[32];
  for (const OutValue& v : items) {
    bool text = std::holds_alternative<std::string>(v);
    // One blank starts the record; a blank separates items, except between
    // two adjacent texts.
    if (first || !(text && prev_text)) s.push_back(' ');
    first = false;
    prev_text = text;
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, bool>) {
            s.push_back(a ? 'T' : 'F');
          } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
            auto r = std::to_chars(buf, buf + sizeof buf, a);
            pad_left(s, std::string_view(buf, r.ptr - buf), std::is_same_v<T, int32_t> ? 11 : 20);
          } else if constexpr (std::is_same_v<T, double>) {
            ld_real(s, a, false);
          } else if constexpr (std::is_same_v<T, std::string>) {
            s += a;
          } else {
            std::string c = "(";
            ld_real(c, a.real(), true);
            c.push_back(',');
            ld_real(c, a.imag(), true);
            c.push_back(')');
            // The widest part, such as -1.00000000000000000E-002, takes 25 characters; two of them
            // with the parentheses and comma make 53.
            pad_left(s, c, 53);
          }
        },
        v);
  }
  return s;
}

}  // namespace tirk
