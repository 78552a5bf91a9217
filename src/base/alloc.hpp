// Requesting storage for a shared array.
//
//   request(a, "name", n1, n2, ...)         zero-filled storage
//   request_uninit(a, "name", n1, n2, ...)  storage left untouched: the
//                                           caller's threads touch it first
//   request_first_touch(a, "name", block, n1, n2, ...)
//                                           zero-filled by the threads, in the
//                                           static partition of first_touch
//
// A repeated request with the same extents leaves the array (storage and
// contents) as it is.  A request for an allocated array with other extents
// is a fault in the calling code (the caller would write past the storage it
// believes it has): it stops the run with an internal-error message naming
// the array.  Storage that cannot be obtained stops the run with the array's
// name and the MB asked.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "base/array.hpp"

namespace tirk {

[[noreturn]] void alloc_failed(std::string_view name, double mbytes);
[[noreturn]] void request_mismatch(std::string_view name, const int64_t* have,
                                   const int64_t* want, int rank);

namespace detail {

// True when a is allocated; stops the run when its extents differ from ext.
template <class T, int R, class... I>
bool already_allocated(const Array<T, R>& a, std::string_view name, I... ext) {
  if (!a.allocated()) return false;
  const std::array<int64_t, R> want{std::max<int64_t>(static_cast<int64_t>(ext), 0)...};
  std::array<int64_t, R> have;
  for (int d = 0; d < R; ++d) have[d] = a.extent(d + 1);
  if (have != want) request_mismatch(name, have.data(), want.data(), R);
  return true;
}

template <class T, int R, class... I>
void checked_allocate(Array<T, R>& a, std::string_view name, bool zero, I... ext) {
  auto failed = [&] {
    double n = static_cast<double>(sizeof(T));
    ((n *= static_cast<double>(ext > 0 ? ext : 0)), ...);
    alloc_failed(name, n / 1048576.0);
  };
  try {
    if (zero)
      a.allocate(ext...);
    else
      a.allocate_uninit(ext...);
  } catch (const std::bad_alloc&) {
    failed();
  } catch (const std::length_error&) {
    failed();
  }
}

}  // namespace detail

template <class T, int R, class... I>
void request(Array<T, R>& a, std::string_view name, I... ext) {
  static_assert(sizeof...(I) == R, "one extent per dimension");
  if (detail::already_allocated(a, name, ext...)) return;
  detail::checked_allocate(a, name, true, ext...);
}

// As request, without the zero fill: for large stores (the ADO stores) whose
// pages should be touched first by the threads that use them.  The contents
// are undefined until written; a repeated request leaves them as they are.
template <class T, int R, class... I>
void request_uninit(Array<T, R>& a, std::string_view name, I... ext) {
  static_assert(sizeof...(I) == R, "one extent per dimension");
  if (detail::already_allocated(a, name, ext...)) return;
  detail::checked_allocate(a, name, false, ext...);
}

// Zero-fills a in parallel, so that each page is first touched (and placed
// in memory) by the thread that will use it.  The elements are cut into
// blocks of `block` consecutive elements (nrho*nrho: one ADO per block),
// shared out among the threads as an OpenMP `schedule(static)` loop over the
// blocks shares them out.  A loop over the ADO index with the same thread
// count and `schedule(static)` then finds its ADOs in memory near its
// thread.  Called outside a parallel region.
template <class T, int R>
void first_touch(Array<T, R>& a, int64_t block = 1) {
  if (a.size() == 0) return;
  if (block < 1) block = 1;
  T* p = a.data();
  const int64_t n = a.size();
  const int64_t nblock = (n + block - 1) / block;
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < nblock; ++k) {
    const int64_t lo = k * block, hi = std::min(n, lo + block);
    std::fill(p + lo, p + hi, T{});
  }
}

// request_uninit followed by first_touch on fresh storage: a zeroed store
// placed by its threads.  A repeated request leaves it as it is.
template <class T, int R, class... I>
void request_first_touch(Array<T, R>& a, std::string_view name, int64_t block, I... ext) {
  static_assert(sizeof...(I) == R, "one extent per dimension");
  if (detail::already_allocated(a, name, ext...)) return;
  detail::checked_allocate(a, name, false, ext...);
  first_touch(a, block);
}

// Releases an array if it is allocated.
template <class T, int R>
void release(Array<T, R>& a) {
  if (a.allocated()) a.deallocate();
}

}  // namespace tirk
