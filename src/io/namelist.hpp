// Namelist groups of the deck.  A group reader declares each key with the
// variable that receives it (its default already assigned by the caller),
// then reads the group:
//
//   Namelist nl("units");
//   nl.key("funits", s.units.funits).key("runits", s.units.runits);
//   bool found = nl.read(s.deck);
//
// The group is sought from the start of the deck, opened by "&name" or
// "$name" (any case) and closed by "/", "&end" or "$end"; assignments are
// key = value lists separated by blanks, commas or line ends, with repeat
// counts (3*0.0), array elements (a(2) = 1.0, a(1,2) = ...), logicals
// (T, F, .true., .false.), complex values (re, im), quoted strings and
// Fortran exponents (1.d-3).  Keys are not case-sensitive.  An absent group
// leaves every variable unchanged and read() returns false.  A read error
// (undeclared key, unreadable value, too many values, a group not closed)
// reports the group, the key and the deck line, and stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/array.hpp"
#include "io/deck.hpp"

namespace tirk {

// The warning line of a key a deck gives but the run leaves out:
// "<who>: warning! key <key> of group <group> is not used: <why> ".
std::string unused_key_warning(std::string_view who, std::string_view key, std::string_view group,
                               std::string_view why);

class Namelist {
 public:
  explicit Namelist(std::string_view group);

  Namelist& key(std::string_view name, bool& v);
  Namelist& key(std::string_view name, int32_t& v);
  Namelist& key(std::string_view name, int64_t& v);
  Namelist& key(std::string_view name, double& v);
  Namelist& key(std::string_view name, cplx& v);
  Namelist& key(std::string_view name, std::string& v);

  // An array key: n-dimensional, column-major, lower bounds 1, given by its
  // first element and its extents.
  Namelist& key(std::string_view name, bool* first, std::vector<int64_t> extents);
  Namelist& key(std::string_view name, int32_t* first, std::vector<int64_t> extents);
  Namelist& key(std::string_view name, int64_t* first, std::vector<int64_t> extents);
  Namelist& key(std::string_view name, double* first, std::vector<int64_t> extents);
  Namelist& key(std::string_view name, cplx* first, std::vector<int64_t> extents);

  template <class T, int R>
  Namelist& key(std::string_view name, Array<T, R>& a) {
    std::vector<int64_t> ext;
    for (int d = 1; d <= R; ++d) ext.push_back(a.extent(d));
    return key(name, a.data(), ext);
  }

  // Reads the group; true when it was found.
  bool read(const Deck& deck);

  // True when the group read assigned the key (or any element of it).
  bool given(std::string_view name) const;
  // The keys the group read assigned, lower case, in declaration order.
  std::vector<std::string> given_keys() const;
  // For each of `keys` that the group read assigned, the warning line
  // "<who>: warning! key <k> of group <group> is not used: <why> " (to the
  // report and standard error): a value the user set that a switch leaves
  // out of the run would otherwise vanish without a word.
  void warn_unused(std::string_view who, const std::vector<std::string>& keys, std::string_view why) const;

  // 0-based index of the first line after the line that closes the group
  // (where rows that belong to the group begin); the deck's size when the
  // group was not found.
  size_t next_line() const { return next_line_; }

  struct Impl;

 private:
  // The key table lives behind a pointer whose deleter is a plain function,
  // so that Namelist can be destroyed where Impl is incomplete.
  std::string group_;
  std::unique_ptr<Impl, void (*)(Impl*)> impl_;
  size_t next_line_ = 0;
};

}  // namespace tirk
