// The sweep index: the first value of "vin.tmp", read as one 32-bit integer
// with the rules of a Fortran list-directed read (values separated by blanks,
// tabs, line ends, commas or semicolons; a slash ends the read; r*c repeats c).
// Anything after the first value is ignored.  A value that is missing, null
// or not an integer is an error, never a default index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "deckgen.hpp"

namespace tirk::deckgen {
namespace {

// Longest first value kept for checking (leading zeros of its numbers
// dropped) and for quoting (as written); any longer one cannot be a 32-bit
// integer.
constexpr std::size_t kMaxValue = 64;

// The largest repeat count the Fortran run-time library takes in r*c.
constexpr std::int64_t kMaxRepeat = 200000000;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool ends_value(int c) { return is_blank(c) || c == ',' || c == ';' || c == '/'; }

enum class Parsed { integer, not_integer, out_of_range, null, repeat_too_large };

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

Parsed parse_integer(std::string_view s, std::int32_t& n) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return Parsed::not_integer;
  std::int64_t magnitude = 0;
  for (char c : s) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return Parsed::out_of_range;
  }
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return Parsed::out_of_range;
  n = static_cast<std::int32_t>(v);
  return Parsed::integer;
}

// A value with a repeat count, r*c, stands for r copies of c; r*, with
// nothing after the star, is r null values.
Parsed parse_value(std::string_view s, std::int32_t& n) {
  const std::size_t star = s.find('*');
  if (star == std::string_view::npos) return parse_integer(s, n);
  const std::string_view count = s.substr(0, star);
  if (!all_digits(count) || count.find_first_not_of('0') == std::string_view::npos) return Parsed::not_integer;
  std::int64_t r = 0;
  for (char c : count) {
    r = r * 10 + (c - '0');
    if (r > kMaxRepeat) return Parsed::repeat_too_large;
  }
  const std::string_view value = s.substr(star + 1);
  if (value.empty()) return Parsed::null;
  return parse_integer(value, n);
}

// The first value as it stands in the file, on one line of the message.
std::string shown(const std::string& value, bool cut) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (std::isprint(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + (cut ? "...\"" : "\"");
}

}  // namespace

std::int32_t read_sweep_index(const std::string& path) {
  const std::string name = "\"" + path + "\"";

  // A missing file is created empty, as a Fortran OPEN would, so that the
  // driver finds the file it has to fill.
  bool created = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) throw Failure("cannot open " + name + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure("cannot read " + name + ": it is a directory");
  }
  std::FILE* f = ::fdopen(fd, "r");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    throw Failure("cannot read " + name + ": " + std::strerror(err));
  }

  // Blank lines and leading blanks before the first value are skipped.
  int c;
  do c = std::getc(f);
  while (c != EOF && is_blank(c));
  // `value` keeps the value as written (for messages), `digits` the same
  // with the leading zeros of each number dropped (for checking), so that a
  // zero-padded index of any length is read as the integer it names.
  std::string value, digits;
  bool cut = false, digits_cut = false;
  bool number_start = true, pending_zero = false;
  while (c != EOF && !ends_value(c)) {
    if (value.size() < kMaxValue)
      value += static_cast<char>(c);
    else
      cut = true;
    if (number_start && c == '0') {
      pending_zero = true;
    } else {
      std::string piece;
      if (number_start && pending_zero && !(c >= '1' && c <= '9')) piece += '0';
      piece += static_cast<char>(c);
      const bool sign = (c == '+' || c == '-') && (digits.empty() || digits.back() == '*');
      number_start = sign || c == '*';
      pending_zero = false;
      if (digits.size() + piece.size() <= kMaxValue)
        digits += piece;
      else
        digits_cut = true;
    }
    c = std::getc(f);
  }
  if (pending_zero) {
    if (digits.size() < kMaxValue)
      digits += '0';
    else
      digits_cut = true;
  }
  const int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err != 0) throw Failure("cannot read " + name + ": " + std::strerror(err));

  if (value.empty()) {
    if (created) throw Failure(name + " did not exist; an empty one has been created: write the sweep index into it");
    if (c == EOF) throw Failure(name + " holds no sweep index: the file has no value");
    throw Failure(name + " holds no sweep index: its first value is null (nothing before the first '" +
                  static_cast<char>(c) + "')");
  }

  std::int32_t n = 0;
  Parsed parsed;
  if (!digits_cut) {
    parsed = parse_value(digits, n);
  } else {  // too long for any 32-bit integer, whatever it holds
    const bool signed_digits = all_digits(std::string_view(digits).substr(digits[0] == '+' || digits[0] == '-'));
    parsed = signed_digits ? Parsed::out_of_range : Parsed::not_integer;
  }
  switch (parsed) {
    case Parsed::integer:
      return n;
    case Parsed::null:
      throw Failure(name + " holds no sweep index: its first value " + shown(value, cut) + " is null");
    case Parsed::out_of_range:
      throw Failure("the first value of " + name + ", " + shown(value, cut) +
                    ", is outside the range of a 32-bit integer");
    case Parsed::repeat_too_large:
      throw Failure("the first value of " + name + ", " + shown(value, cut) +
                    ", has a repeat count above " + std::to_string(kMaxRepeat));
    case Parsed::not_integer:
      break;
  }
  throw Failure("the first value of " + name + ", " + shown(value, cut) + ", is not an integer");
}

}  // namespace tirk::deckgen
