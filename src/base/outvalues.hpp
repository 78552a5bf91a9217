// One value of an output record, as the line writer and the format
// interpreter see it, and the list-directed form of a record.  Integer
// widths matter for list-directed output (a 32-bit integer takes 12
// columns, a 64-bit one 21).
//
// This lives in base/ because the lowest layer writes its own error lines
// (allocation failures, internal errors) in list-directed form; io/ builds
// the report and the format interpreter on it.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/array.hpp"

namespace tirk {

using OutValue = std::variant<int32_t, int64_t, double, bool, std::string, cplx>;
using OutValues = std::vector<OutValue>;

namespace detail {
template <class T> struct is_array : std::false_type {};
template <class T, int R> struct is_array<Array<T, R>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_span : std::false_type {};
template <class T, size_t N> struct is_span<std::span<T, N>> : std::true_type {};
}  // namespace detail

// Appends one argument to a list of output values: scalars as themselves,
// arrays, vectors and spans element by element (in storage order).
template <class T>
void push_out(OutValues& v, const T& x) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    v.emplace_back(x);
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (sizeof(U) <= 4)
      v.emplace_back(static_cast<int32_t>(x));
    else
      v.emplace_back(static_cast<int64_t>(x));
  } else if constexpr (std::is_floating_point_v<U>) {
    v.emplace_back(static_cast<double>(x));
  } else if constexpr (std::is_same_v<U, cplx>) {
    v.emplace_back(x);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    v.emplace_back(std::string(std::string_view(x)));
  } else if constexpr (detail::is_array<U>::value || detail::is_vector<U>::value ||
                       detail::is_span<U>::value) {
    for (const auto& e : x) push_out(v, e);
  } else {
    static_assert(sizeof(U) == 0, "no output conversion for this type");
  }
}

template <class... A>
OutValues out_values(const A&... a) {
  OutValues v;
  v.reserve(sizeof...(A));
  (push_out(v, a), ...);
  return v;
}

// One list-directed record, as a Fortran "write(*,*)" writes it: a leading
// blank, then the items (texts unchanged, numbers in the processor's
// list-directed layout: reals at full double precision, logicals T or F).
// No trailing newline; no items give an empty record.
std::string list_directed(const OutValues& items);

}  // namespace tirk
