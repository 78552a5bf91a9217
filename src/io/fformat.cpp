// Run-time interpreter of Fortran edit-descriptor formats and the
// list-directed record layout of gfortran.
//
// A format is parsed once into a flat program (group brackets carry the index
// of their partner), then each write walks that program with a cursor over the
// items.  Digits always come from glibc's printf ("%.*e" / "%.*f"), which
// rounds the exact binary value correctly (ties to even), the same rounding a
// Fortran formatted write gives by default; the field layout (leading zero,
// sign, exponent form, asterisks) follows gfortran.

#include "io/fformat.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Deepest nesting of parentheses (the outer pair counts); real formats use
// three or four.
constexpr size_t kMaxNesting = 32;

enum class Op : uint8_t {
  I, F, E, ES, D, G, L, A,           // data edit descriptors
  Lit, X, T, TL, TR, Slash, Colon,   // control and literal text
  Scale, SignPlus, SignDefault,      // kP, SP, S / SS
  Begin, End                         // group brackets
};

bool is_data(Op op) { return op <= Op::A; }

struct Ins {
  explicit Ins(Op o) : op(o) {}
  Op op;
  int rep = 1;   // repeat count: data descriptors, groups, slashes
  int w = -1;    // width (-1: absent, A without width)
  int d = -1;    // digits after the point; minimum digits m for I
  int e = -1;    // exponent digits (-1: absent)
  int link = -1; // Begin: index of its End; End: index of its Begin
  std::string text;
};

[[noreturn]] void format_stop(std::string_view fmt, const std::string& why) {
  report().w("tirk: error in the Fortran format ", std::string(fmt), " : ", why);
  stop_run();
}

// ---------------------------------------------------------------------------
// Parsing

class Parser {
 public:
  explicit Parser(std::string_view f) : f_(f) {}

  std::vector<Ins> run() {
    if (peek() != '(') fail("a format starts with '('");
    ++p_;
    open_group(1);
    list();
    ++p_;  // the closing ')'
    close_group();
    if (peek() != 0) fail("text after the closing ')'");
    return std::move(prog_);
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    format_stop(f_, why + " (at column " + std::to_string(p_ + 1) + ")");
  }

  // Next non-blank character, upper case, or 0 at the end.
  int peek() {
    while (p_ < f_.size() && (f_[p_] == ' ' || f_[p_] == '\t')) ++p_;
    return p_ < f_.size() ? std::toupper(static_cast<unsigned char>(f_[p_])) : 0;
  }
  bool digit_next() { return std::isdigit(peek()) != 0; }

  int number(const char* what) {
    if (!digit_next()) fail(std::string("a number is expected for ") + what);
    long v = 0;
    while (digit_next()) {
      v = v * 10 + (f_[p_++] - '0');
      if (v > 100000000) fail(std::string("number too large for ") + what);
    }
    return static_cast<int>(v);
  }

  void open_group(int rep) {
    if (stack_.size() >= kMaxNesting) fail("groups nested too deeply");
    Ins in{Op::Begin};
    in.rep = rep;
    stack_.push_back(prog_.size());
    prog_.push_back(std::move(in));
  }
  void close_group() {
    size_t b = stack_.back();
    stack_.pop_back();
    Ins in{Op::End};
    in.link = static_cast<int>(b);
    prog_[b].link = static_cast<int>(prog_.size());
    prog_.push_back(std::move(in));
  }
  void add(Op op, int rep = 1) {
    Ins in{op};
    in.rep = rep;
    prog_.push_back(std::move(in));
  }

  // Items separated by commas; a comma may be left out (as around '/', ':'
  // and after kP, which Fortran allows).
  void list() {
    bool first = true, comma = false;
    for (;;) {
      int c = peek();
      if (c == 0) fail("missing ')'");
      if (c == ')') {
        if (comma) fail("',' before ')'");
        return;
      }
      if (c == ',') {
        if (first || comma) fail("unexpected ','");
        ++p_;
        comma = true;
        continue;
      }
      item();
      first = false;
      comma = false;
    }
  }

  void literal() {
    char q = f_[p_++];
    std::string s;
    for (;;) {
      if (p_ >= f_.size()) fail("unterminated character literal");
      char c = f_[p_++];
      if (c == q) {
        if (p_ < f_.size() && f_[p_] == q) {
          s.push_back(q);
          ++p_;
          continue;
        }
        break;
      }
      s.push_back(c);
    }
    Ins in{Op::Lit};
    in.text = std::move(s);
    prog_.push_back(std::move(in));
  }

  void item() {
    int c = peek();
    if (c == '\'' || c == '"') return literal();
    if (c == '+' || c == '-') {
      ++p_;
      int k = number("the scale factor");
      if (peek() != 'P') fail("a signed number must be a scale factor kP");
      ++p_;
      Ins in{Op::Scale};
      in.d = c == '-' ? -k : k;
      prog_.push_back(std::move(in));
      return;
    }
    if (std::isdigit(c)) {
      int n = number("the repeat count");
      int x = peek();
      if (x == 'P') {
        ++p_;
        Ins in{Op::Scale};
        in.d = n;
        prog_.push_back(std::move(in));
        return;
      }
      if (n == 0) fail("a repeat count must be positive");
      if (x == 'X') {
        ++p_;
        add(Op::X, n);
        return;
      }
      if (x == 'H') {  // Hollerith constant nH...
        ++p_;
        if (p_ + n > f_.size()) fail("Hollerith constant runs past the end");
        Ins in{Op::Lit};
        in.text = std::string(f_.substr(p_, n));
        p_ += n;
        prog_.push_back(std::move(in));
        return;
      }
      if (x == '(') {
        ++p_;
        group(n);
        return;
      }
      if (x == '/') {
        ++p_;
        add(Op::Slash, n);
        return;
      }
      if (x == '\'' || x == '"') fail("a repeat count cannot precede a character literal");
      return descriptor(n);
    }
    switch (c) {
      case '(':
        ++p_;
        return group(1);
      case '/':
        ++p_;
        return add(Op::Slash);
      case ':':
        ++p_;
        return add(Op::Colon);
      case 'X':
        ++p_;
        return add(Op::X);
      case 'T': {
        ++p_;
        int x = peek();
        Op op = Op::T;
        if (x == 'L' || x == 'R') {
          ++p_;
          op = x == 'L' ? Op::TL : Op::TR;
        }
        int n = number("a tab position");
        if (op == Op::T && n == 0) fail("tab position T0");
        return add(op, n);
      }
      case 'S': {
        ++p_;
        int x = peek();
        if (x == 'P') {
          ++p_;
          return add(Op::SignPlus);
        }
        if (x == 'S') ++p_;
        return add(Op::SignDefault);
      }
      case 'B': {  // BN / BZ only matter on input
        ++p_;
        int x = peek();
        if (x != 'N' && x != 'Z') fail("unknown edit descriptor B");
        ++p_;
        return;
      }
      default:
        return descriptor(1);
    }
  }

  void group(int rep) {
    open_group(rep);
    list();
    ++p_;
    close_group();
  }

  void descriptor(int rep) {
    int c = peek();
    if (c == 0) fail("missing ')'");
    ++p_;
    Ins in{Op::I};
    in.rep = rep;
    switch (c) {
      case 'I':
        in.op = Op::I;
        in.w = number("the width of I");
        if (peek() == '.') {
          ++p_;
          in.d = number("the minimum digits of I");
          if (in.w > 0 && in.d > in.w) fail("minimum digits of I larger than its width");
        }
        break;
      case 'F':
        in.op = Op::F;
        in.w = number("the width of F");
        expect_point("F");
        in.d = number("the digits of F");
        break;
      case 'E':
      case 'D': {
        in.op = c == 'D' ? Op::D : Op::E;
        if (c == 'E' && peek() == 'S') {
          ++p_;
          in.op = Op::ES;
        } else if (c == 'E' && peek() == 'N') {
          fail("EN editing is not supported");
        }
        const char* name = in.op == Op::ES ? "ES" : in.op == Op::D ? "D" : "E";
        in.w = number(name);
        if (in.w == 0) fail(std::string("zero width of ") + name + " is not supported");
        expect_point(name);
        in.d = number(name);
        if (in.op != Op::D && peek() == 'E') {
          ++p_;
          in.e = number("the exponent digits");
        }
        break;
      }
      case 'G':
        in.op = Op::G;
        in.w = number("the width of G");
        if (in.w != 0 && peek() != '.') fail("a period is required in G");
        if (peek() == '.') {
          ++p_;
          in.d = number("the digits of G");
          if (peek() == 'E') {
            ++p_;
            in.e = number("the exponent digits");
          }
        }
        break;
      case 'L':
        in.op = Op::L;
        in.w = number("the width of L");
        if (in.w == 0) fail("zero width of L");
        break;
      case 'A':
        in.op = Op::A;
        if (digit_next()) {
          in.w = number("the width of A");
          if (in.w == 0) fail("zero width of A");
        }
        break;
      default:
        --p_;
        fail(std::string("unknown edit descriptor '") + static_cast<char>(c) + "'");
    }
    prog_.push_back(std::move(in));
  }

  void expect_point(const char* name) {
    if (peek() != '.') fail(std::string("a period is required in ") + name);
    ++p_;
  }

  std::string_view f_;
  size_t p_ = 0;
  std::vector<Ins> prog_;
  std::vector<size_t> stack_;
};

// ---------------------------------------------------------------------------
// Digits

// Significant digits of ax >= 0 rounded to n digits (n >= 1): the digits go
// to `dig`, the result is the decimal exponent of the first digit.
int sig_digits(double ax, int n, std::string& dig, std::string& tmp) {
  // to_chars rounds exactly as printf's %.*e does (correctly, ties to even)
  // at a fraction of its cost
  tmp.resize(static_cast<size_t>(n) + 32);
  const int len = static_cast<int>(
      std::to_chars(tmp.data(), tmp.data() + tmp.size() - 1, ax, std::chars_format::scientific, n - 1).ptr -
      tmp.data());
  tmp[static_cast<size_t>(len)] = '\0';  // the exponent is read up to here
  dig.clear();
  int i = 0;
  for (; i < len && tmp[i] != 'e'; ++i)
    if (tmp[i] != '.') dig.push_back(tmp[i]);
  return std::atoi(tmp.data() + i + 1);
}

// ax >= 0 rounded to p decimals: integer part (no leading zeros, possibly
// empty) and fraction (p digits).
void fixed_digits(double ax, int p, std::string& ip, std::string& fp, std::string& tmp) {
  tmp.resize(static_cast<size_t>(p) + 330);
  const int len = static_cast<int>(
      std::to_chars(tmp.data(), tmp.data() + tmp.size(), ax, std::chars_format::fixed, p).ptr - tmp.data());
  int pt = len;
  for (int i = 0; i < len; ++i)
    if (tmp[i] == '.') {
      pt = i;
      break;
    }
  int s = 0;
  while (s < pt && tmp[s] == '0') ++s;
  ip.assign(tmp.data() + s, tmp.data() + pt);
  fp.assign(pt < len ? tmp.data() + pt + 1 : tmp.data() + len, tmp.data() + len);
}

void append_uint(std::string& s, uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  s.append(b, r.ptr);
}

// Exponent field of E/D/ES editing; false when it does not fit.
bool exponent_field(int ex, int e, char letter, std::string& s) {
  s.clear();
  unsigned a = static_cast<unsigned>(ex < 0 ? -ex : ex);
  int nd = 1;
  for (unsigned t = a; t >= 10; t /= 10) ++nd;
  int width;
  if (e < 0) {
    if (a > 999) return false;
    width = 2;
    if (a > 99) {
      width = 3;
      letter = 0;  // 3-digit exponent: the letter gives way to the digit
    }
  } else if (e == 0) {
    width = nd;
  } else {
    if (nd > e) return false;
    width = e;
  }
  if (letter) s.push_back(letter);
  s.push_back(ex < 0 ? '-' : '+');
  s.append(static_cast<size_t>(width - nd), '0');
  append_uint(s, a);
  return true;
}

// ---------------------------------------------------------------------------
// Items

struct Item {
  enum Kind { Int, Real, Bool, Str };
  explicit Item(Kind k) : kind(k) {}
  Kind kind;
  int64_t i = 0;
  double x = 0;
  bool b = false;
  std::string_view s;
};

const char* kind_name(Item::Kind k) {
  switch (k) {
    case Item::Int: return "an integer";
    case Item::Real: return "a real";
    case Item::Bool: return "a logical";
    default: return "a character string";
  }
}

// Walks the items; a complex item yields its real then its imaginary part.
class Items {
 public:
  explicit Items(const OutValues& v) : v_(v) {}
  bool done() const { return i_ >= v_.size(); }
  size_t number() const { return i_ + 1; }
  Item next() {
    const OutValue& o = v_[i_];
    Item it(Item::Int);
    if (auto p = std::get_if<cplx>(&o)) {
      it.kind = Item::Real;
      it.x = half_ ? p->imag() : p->real();
      half_ = !half_;
      if (!half_) ++i_;
      return it;
    }
    ++i_;
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
            it.kind = Item::Int;
            it.i = a;
          } else if constexpr (std::is_same_v<T, double>) {
            it.kind = Item::Real;
            it.x = a;
          } else if constexpr (std::is_same_v<T, bool>) {
            it.kind = Item::Bool;
            it.b = a;
          } else if constexpr (std::is_same_v<T, std::string>) {
            it.kind = Item::Str;
            it.s = a;
          }
        },
        o);
    return it;
  }

 private:
  const OutValues& v_;
  size_t i_ = 0;
  bool half_ = false;
};

// ---------------------------------------------------------------------------
// One formatted write

class Exec {
 public:
  Exec(const std::vector<Ins>& prog, std::string_view fmt, std::string& out)
      : prog_(prog), fmt_(fmt), out_(out), rec0_(out.size()), s_(scratch()) {}

  void run(const OutValues& values, size_t revert) {
    Items items(values);
    struct Frame { size_t begin; int left; };
    Frame frames[kMaxNesting];
    size_t depth = 0;
    size_t pc = 1;
    const size_t last = prog_.size() - 1;
    bool consumed = false;
    for (;;) {
      const Ins& in = prog_[pc];
      if (is_data(in.op)) {
        for (int r = 0; r < in.rep; ++r) {
          if (items.done()) return finish();
          size_t num = items.number();
          edit(in, items.next(), num);
          consumed = true;
        }
        ++pc;
        continue;
      }
      switch (in.op) {
        case Op::Lit: put(in.text); break;
        case Op::X:
        case Op::TR: pos_ += static_cast<size_t>(in.rep); break;
        case Op::TL: pos_ = pos_ > static_cast<size_t>(in.rep) ? pos_ - in.rep : 0; break;
        case Op::T: pos_ = static_cast<size_t>(in.rep - 1); break;
        case Op::Slash:
          for (int r = 0; r < in.rep; ++r) new_record();
          break;
        case Op::Colon:
          if (items.done()) return finish();
          break;
        case Op::Scale: scale_ = in.d; break;
        case Op::SignPlus: plus_ = true; break;
        case Op::SignDefault: plus_ = false; break;
        case Op::Begin: frames[depth++] = {pc, in.rep}; break;
        case Op::End:
          if (pc == last) {
            if (items.done()) return finish();
            if (!consumed)
              format_stop(fmt_, "no data edit descriptor for item " + std::to_string(items.number()));
            consumed = false;
            new_record();
            pc = revert;
            continue;
          }
          if (--frames[depth - 1].left > 0) {
            pc = frames[depth - 1].begin + 1;
            continue;
          }
          --depth;
          break;
        default: break;
      }
      ++pc;
    }
  }

 private:
  void finish() { out_.push_back('\n'); }

  void new_record() {
    out_.push_back('\n');
    rec0_ = out_.size();
    pos_ = 0;
  }

  // Writes s at the current position of the record; positions skipped by
  // X or T are blanks once something is written beyond them.
  void put(std::string_view s) {
    size_t len = out_.size() - rec0_;
    if (pos_ >= len) {
      out_.append(pos_ - len, ' ');
      out_.append(s);
    } else {
      size_t over = std::min(s.size(), len - pos_);
      out_.replace(rec0_ + pos_, over, s.data(), over);
      out_.append(s.substr(over));
    }
    pos_ += s.size();
  }

  void stars(int w) { field_.assign(static_cast<size_t>(w), '*'); }

  [[noreturn]] void mismatch(const Ins& in, const Item& it, size_t num) {
    static const char* names[] = {"I", "F", "E", "ES", "D", "G", "L", "A"};
    format_stop(fmt_, "item " + std::to_string(num) + " is " + kind_name(it.kind) +
                          " and cannot be written with the " + names[static_cast<int>(in.op)] +
                          " edit descriptor");
  }

  void edit(const Ins& in, const Item& it, size_t num) {
    build(in, it, num);
    put(field_);
  }

  // The characters of one data field, into field_.
  void build(const Ins& in, const Item& it, size_t num) {
    switch (in.op) {
      case Op::I:
        if (it.kind != Item::Int) mismatch(in, it, num);
        return edit_int(it.i, in.w, in.d);
      case Op::F:
        if (it.kind != Item::Real) mismatch(in, it, num);
        return edit_f(it.x, in.w, in.d, scale_);
      case Op::E:
      case Op::D:
        if (it.kind != Item::Real) mismatch(in, it, num);
        return edit_e(it.x, in.w, in.d, in.e, scale_, in.op == Op::D ? 'D' : 'E');
      case Op::ES:
        if (it.kind != Item::Real) mismatch(in, it, num);
        return edit_es(it.x, in.w, in.d, in.e);
      case Op::L:
        if (it.kind != Item::Bool) mismatch(in, it, num);
        return edit_l(it.b, in.w);
      case Op::A:
        if (it.kind != Item::Str) mismatch(in, it, num);
        return edit_a(it.s, in.w);
      case Op::G:
        switch (it.kind) {
          case Item::Int: return edit_int(it.i, in.w, -1);
          case Item::Bool: return edit_l(it.b, in.w == 0 ? 1 : in.w);
          case Item::Str: return edit_a(it.s, in.w == 0 ? -1 : in.w);
          case Item::Real:
            if (in.w == 0) format_stop(fmt_, "G0 editing of a real is not supported");
            if (in.d < 1) format_stop(fmt_, "G editing of a real needs Gw.d with d > 0");
            return edit_g(it.x, in.w, in.d, in.e);
        }
        return;
      default: return;
    }
  }

  char sign_char(bool neg) const { return neg ? '-' : plus_ ? '+' : 0; }

  void edit_int(int64_t v, int w, int m) {
    bool neg = v < 0;
    uint64_t a = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (m == 0 && a == 0) {  // Iw.0 writes zero as blanks only
      field_.assign(static_cast<size_t>(std::max(w, 1)), ' ');
      return;
    }
    digits_.clear();
    append_uint(digits_, a);
    size_t nd = digits_.size();
    size_t zeros = m > 0 && static_cast<size_t>(m) > nd ? static_cast<size_t>(m) - nd : 0;
    char sg = sign_char(neg);
    size_t len = nd + zeros + (sg ? 1 : 0);
    if (w == 0) w = static_cast<int>(std::max<size_t>(len, 1));
    if (len > static_cast<size_t>(w)) return stars(w);
    field_.assign(static_cast<size_t>(w) - len, ' ');
    if (sg) field_.push_back(sg);
    field_.append(zeros, '0');
    field_.append(digits_);
  }

  void edit_l(bool b, int w) {
    field_.assign(static_cast<size_t>(w - 1), ' ');
    field_.push_back(b ? 'T' : 'F');
  }

  void edit_a(std::string_view s, int w) {
    if (w < 0) {
      field_.assign(s);
      return;
    }
    size_t uw = static_cast<size_t>(w);
    if (s.size() >= uw) {
      field_.assign(s.substr(0, uw));
      return;
    }
    field_.assign(uw - s.size(), ' ');
    field_.append(s);
  }

  // NaN and infinities: "NaN", "Inf" or "Infinity" right-justified.
  void edit_infnan(double x, int w) {
    bool nan = std::isnan(x);
    bool neg = !nan && std::signbit(x);
    char sg = nan ? 0 : sign_char(neg);
    int nb = w;
    if (nb == 0) nb = nan ? 3 : (sg ? 4 : 3);
    if (nb < 3) return stars(nb);
    field_.assign(static_cast<size_t>(nb), ' ');
    if (nan) {
      field_.replace(nb - 3, 3, "NaN");
    } else {
      if (neg && nb == 3) return stars(nb);
      int mark = sg ? 8 : 7;
      if (nb > mark)
        field_.replace(nb - 8, 8, "Infinity");
      else
        field_.replace(nb - 3, 3, "Inf");
      if (sg) {
        if (nb < 9 && nb > 3)
          field_[nb - 4] = sg;
        else if (nb > 8)
          field_[nb - 9] = sg;
      }
    }
  }

  // [blanks][sign][0]<before>.<nzero zeros><after><expo> in w columns, the
  // zero before the point only when there is room for it.
  void layout(bool neg, std::string_view before, int nzero, std::string_view after,
              std::string_view expo, int w) {
    char sg = sign_char(neg);
    long body = static_cast<long>(before.size() + after.size() + expo.size()) + nzero + 1;
    long nblanks = w - body - (sg ? 1 : 0);
    bool lead = before.empty() && nblanks > 0;
    if (lead) --nblanks;
    if (nblanks < 0 || w == 1 || (w == 2 && sg)) return stars(w);
    field_.assign(static_cast<size_t>(nblanks), ' ');
    if (sg) field_.push_back(sg);
    if (lead) field_.push_back('0');
    field_.append(before);
    field_.push_back('.');
    field_.append(static_cast<size_t>(nzero), '0');
    field_.append(after);
    field_.append(expo);
  }

  void edit_f(double x, int w, int d, int k) {
    if (!std::isfinite(x)) return edit_infnan(x, w);
    bool neg = std::signbit(x);
    if (d + k < 0) format_stop(fmt_, "scale factor " + std::to_string(k) + "P with F" +
                                         std::to_string(w) + "." + std::to_string(d) +
                                         " is not supported");
    fixed_digits(std::fabs(x), d + k, ip_, fp_, tmp_);
    if (k != 0) {  // the scale factor moves the decimal point k places right
      digits_ = ip_ + fp_;
      long pt = static_cast<long>(ip_.size()) + k;
      if (pt < 0) {
        digits_.insert(0, static_cast<size_t>(-pt), '0');
        pt = 0;
      }
      size_t s = 0;
      while (s < static_cast<size_t>(pt) && digits_[s] == '0') ++s;
      ip_.assign(digits_, s, static_cast<size_t>(pt) - s);
      fp_.assign(digits_, static_cast<size_t>(pt), std::string::npos);
    }
    if (w == 0) {
      bool zero = ip_.empty() && fp_.find_first_not_of('0') == std::string::npos;
      int sg = sign_char(neg) ? 1 : 0;
      if (zero)
        w = d + sg + 1 + (d == 0 ? 1 : 0);
      else
        w = std::max(static_cast<int>(ip_.size()) + d + sg + 1, 2);
    }
    layout(neg, ip_, 0, fp_, {}, w);
  }

  void edit_e(double x, int w, int d, int e, int k, char letter) {
    if (!std::isfinite(x)) return edit_infnan(x, w);
    if (k <= -d || k >= d + 2)
      format_stop(fmt_, "scale factor " + std::to_string(k) + "P out of range for " +
                            std::string(1, letter) + std::to_string(w) + "." + std::to_string(d));
    bool neg = std::signbit(x);
    int nsig = k > 0 ? d + 1 : d + k;
    int ex;
    if (x == 0) {
      digits_.assign(static_cast<size_t>(nsig), '0');
      ex = 0;
    } else {
      ex = sig_digits(std::fabs(x), nsig, digits_, tmp_) + 1 - k;
    }
    if (!exponent_field(ex, e, letter, expo_)) return stars(w);
    std::string_view dv = digits_;
    if (k > 0)
      layout(neg, dv.substr(0, k), 0, dv.substr(k), expo_, w);
    else
      layout(neg, {}, -k, dv, expo_, w);
  }

  void edit_es(double x, int w, int d, int e) {
    if (!std::isfinite(x)) return edit_infnan(x, w);
    bool neg = std::signbit(x);
    int ex = 0;
    if (x == 0)
      digits_.assign(static_cast<size_t>(d) + 1, '0');
    else
      ex = sig_digits(std::fabs(x), d + 1, digits_, tmp_);
    if (!exponent_field(ex, e, 'E', expo_)) return stars(w);
    std::string_view dv = digits_;
    layout(neg, dv.substr(0, 1), 0, dv.substr(1), expo_, w);
  }

  // Gw.d: fixed form F(w-n).(d-r) followed by n blanks when the value lies
  // in [0.1, 10^d) after rounding to d digits, exponent form otherwise.  The
  // bounds 10^(r-1)·(1 - 0.5·10^-d) are compared in double arithmetic, as
  // gfortran does, so a value such as 9.9995 (just below the decimal tie)
  // counts as 10.00 under G15.4.
  void edit_g(double x, int w, int d, int e) {
    if (!std::isfinite(x)) return edit_infnan(x, w);
    const double m = std::fabs(x);
    const double exp_d = pow10_loop(d);
    const double r_sc = 1 - 0.5 / exp_d;
    volatile double temp = 0.1 * r_sc;
    if (m > 0 && (m < temp || 0.5 >= exp_d - m)) return edit_e(x, w, d, e, scale_, 'E');
    int low = 0, high = d + 1, lbound = 0, ubound = d + 1, mid = 0;
    while (low <= high) {  // find r with 10^(r-1)·r_sc <= m < 10^r·r_sc
      mid = (low + high) / 2;
      temp = pow10_loop(mid - 1) * r_sc;
      if (m < temp) {
        ubound = mid;
        if (ubound == lbound + 1) break;
        high = mid - 1;
      } else if (m > temp) {
        lbound = mid;
        if (ubound == lbound + 1) {
          ++mid;
          break;
        }
        low = mid + 1;
      } else {
        ++mid;
        break;
      }
    }
    int npad = e <= 0 ? 4 : e + 2;
    if (npad >= w) npad = w - 1;
    edit_f(x, w - npad, m == 0 ? d - 1 : d + 1 - mid, 0);
    if (field_[0] == '*') return stars(w);  // the fixed form does not fit
    field_.append(static_cast<size_t>(npad), ' ');
  }

  // 10^n by repeated multiplication, the rounding the G bounds are made with.
  static double pow10_loop(int n) {
    double r = 1.0;
    for (int i = 0; i < (n >= 0 ? n : -n); ++i) r *= 10;
    return n >= 0 ? r : 1.0 / r;
  }

  const std::vector<Ins>& prog_;
  std::string_view fmt_;
  std::string& out_;
  size_t rec0_;      // start of the current record in out_
  size_t pos_ = 0;   // position within the current record
  int scale_ = 0;
  bool plus_ = false;
  // Work strings kept per thread, so that a write allocates nothing once
  // they have grown to the widest field.
  struct Scratch {
    std::string field, digits, ip, fp, expo, tmp;
  };
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }
  Scratch& s_;
  std::string& field_ = s_.field;
  std::string& digits_ = s_.digits;
  std::string& ip_ = s_.ip;
  std::string& fp_ = s_.fp;
  std::string& expo_ = s_.expo;
  std::string& tmp_ = s_.tmp;
};

}  // namespace

// ---------------------------------------------------------------------------

struct FortranFormat::Impl {
  std::string text;
  std::vector<Ins> prog;
  size_t revert = 1;  // where format reversion resumes
};

FortranFormat::FortranFormat(std::string_view fmt) : impl_(std::make_unique<Impl>()) {
  impl_->text = std::string(fmt);
  impl_->prog = Parser(impl_->text).run();
  // Reversion goes back to the last group directly inside the outer
  // parentheses (with its repeat count), or to the start without one.
  int depth = 0;
  for (size_t k = 0; k + 1 < impl_->prog.size(); ++k) {
    if (impl_->prog[k].op == Op::Begin) {
      if (depth == 1) impl_->revert = k;
      ++depth;
    } else if (impl_->prog[k].op == Op::End) {
      --depth;
    }
  }
}
FortranFormat::~FortranFormat() = default;
FortranFormat::FortranFormat(FortranFormat&&) noexcept = default;
FortranFormat& FortranFormat::operator=(FortranFormat&&) noexcept = default;

std::string FortranFormat::write(const OutValues& items) const {
  std::string out;
  write_to(out, items);
  return out;
}

void FortranFormat::write_to(std::string& out, const OutValues& items) const {
  Exec(impl_->prog, impl_->text, out).run(items, impl_->revert);
}

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const FortranFormat& cached_format(std::string_view fmt) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::unique_ptr<FortranFormat>, TextHash, std::equal_to<>>
      cache;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(fmt);
    if (it != cache.end()) return *it->second;
  }
  auto f = std::make_unique<FortranFormat>(fmt);  // a bad format stops here
  std::lock_guard<std::mutex> lock(mu);
  auto [it, fresh] = cache.try_emplace(std::string(fmt), std::move(f));
  return *it->second;
}

}  // namespace

std::string format_write(std::string_view fmt, const OutValues& items) {
  return cached_format(fmt).write(items);
}

void format_write_to(std::string& out, std::string_view fmt, const OutValues& items) {
  cached_format(fmt).write_to(out, items);
}

}  // namespace tirk
