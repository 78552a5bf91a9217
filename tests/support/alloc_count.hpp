// Counting heap allocations in a test program: the global allocation
// functions (plain, nothrow and aligned forms) are replaced by counting ones.
//
// Include this header in exactly ONE source file of a test program (the
// replacements are definitions), then:
//
//   EXPECT_EQ(tirk::testing::allocations_during([&] { product(); }), 0);
//
// Counting covers every thread, so a parallel region's allocations are seen.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace tirk::testing::alloc_detail {
inline std::atomic<bool> counting{false};
inline std::atomic<long> count{0};

inline void* counted(std::size_t n, std::size_t align = 0) {
  if (counting.load(std::memory_order_relaxed)) count.fetch_add(1);
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align)
                  : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace tirk::testing::alloc_detail

// The replacements are kept out of line: where g++ 12 inlines them, it sees
// memory from malloc() given to operator delete, or memory from operator
// new given to free(), and draws a false -Wmismatched-new-delete (the pair
// is matched: both replacements use malloc and free).
#define TIRK_OUT_OF_LINE __attribute__((noinline))
TIRK_OUT_OF_LINE void* operator new(std::size_t n) { return tirk::testing::alloc_detail::counted(n); }
TIRK_OUT_OF_LINE void* operator new[](std::size_t n) { return tirk::testing::alloc_detail::counted(n); }
TIRK_OUT_OF_LINE void* operator new(std::size_t n, std::align_val_t a) {
  return tirk::testing::alloc_detail::counted(n, static_cast<std::size_t>(a));
}
TIRK_OUT_OF_LINE void* operator new[](std::size_t n, std::align_val_t a) {
  return tirk::testing::alloc_detail::counted(n, static_cast<std::size_t>(a));
}
TIRK_OUT_OF_LINE void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return tirk::testing::alloc_detail::counted(n);
  } catch (...) {
    return nullptr;
  }
}
TIRK_OUT_OF_LINE void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return tirk::testing::alloc_detail::counted(n);
  } catch (...) {
    return nullptr;
  }
}
TIRK_OUT_OF_LINE void operator delete(void* p) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete[](void* p) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
TIRK_OUT_OF_LINE void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#undef TIRK_OUT_OF_LINE

namespace tirk::testing {

// Allocations made while f runs (f is called once, counted).
template <class F>
long allocations_during(F&& f) {
  alloc_detail::count = 0;
  alloc_detail::counting = true;
  f();
  alloc_detail::counting = false;
  return alloc_detail::count.load();
}

}  // namespace tirk::testing
