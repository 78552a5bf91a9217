// Requesting storage for a shared array.  A request for an array that is
// already allocated leaves it (storage and contents) as it is.  Storage that
// cannot be obtained stops the run with the array's name and the MB asked.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "base/array.hpp"

namespace tirk {

[[noreturn]] void alloc_failed(std::string_view name, double mbytes);

template <class T, int R, class... I>
void request(Array<T, R>& a, std::string_view name, I... ext) {
  if (a.allocated()) return;
  try {
    a.allocate(ext...);
  } catch (const std::bad_alloc&) {
    double n = static_cast<double>(sizeof(T));
    ((n *= static_cast<double>(ext > 0 ? ext : 0)), ...);
    alloc_failed(name, n / 1048576.0);
  } catch (const std::length_error&) {
    double n = static_cast<double>(sizeof(T));
    ((n *= static_cast<double>(ext > 0 ? ext : 0)), ...);
    alloc_failed(name, n / 1048576.0);
  }
}

// Releases an array if it is allocated.
template <class T, int R>
void release(Array<T, R>& a) {
  if (a.allocated()) a.deallocate();
}

}  // namespace tirk
