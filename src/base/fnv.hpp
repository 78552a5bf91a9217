// FNV-1a, 64 bits: the digest with which cache files record what they were
// built from.  Values are fed as their bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tirk {

struct Fnv1a {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) {
      h ^= c[k];
      h *= 1099511628211ull;
    }
  }
  template <class T>
  void put(T v) {
    bytes(&v, sizeof(T));
  }
};

}  // namespace tirk
