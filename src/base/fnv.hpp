// FNV-1a, 64 bits: the digest with which cache files record what they were
// built from.  Values are fed as their bytes in memory.
//
// WordSum: the checksum of a cached or saved file's content, its bytes taken
// eight at a time (the contents run to gigabytes, where a byte-wise hash
// would take seconds).  Each kind of file starts from a seed of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

struct WordSum {
  uint64_t h;
  explicit WordSum(uint64_t seed) : h(seed) {}
  void mix(uint64_t w) {
    h ^= w + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
  }
  void bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      uint64_t w;
      std::memcpy(&w, c + k, 8);
      mix(w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, c + k, n - k);
    mix(tail ^ (static_cast<uint64_t>(n) << 56));
  }
  template <class A>
  void array(const A& a) {
    bytes(a.data(), static_cast<size_t>(a.size()) * sizeof(*a.data()));
  }
};

}  // namespace tirk
