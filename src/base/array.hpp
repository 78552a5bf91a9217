// Owning multi-dimensional array with Fortran layout: column-major (the first
// index runs fastest), contiguous, lower bound 1 unless given otherwise.
//
// Every shared array of the run is one of these.  An Array starts absent;
// allocate() gives it storage (zeroed), allocate_uninit() storage left for
// its users to touch first, deallocate() returns it.  Copies are explicit.  Indexing
// with operator() takes one index per dimension; with TIRK_BOUNDS_CHECK
// defined every access is checked and a bad index aborts with a message.
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tirk {

using cplx = std::complex<double>;

template <class T, int R>
class Array {
  static_assert(R >= 1 && R <= 7, "rank 1 to 7");

 public:
  using value_type = T;
  static constexpr int rank = R;

  Array() = default;
  // Copies are explicit (copy_from / clone): an ADO store is gigabytes, and a
  // copy must never happen by accident.
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&&) noexcept = default;
  Array& operator=(Array&&) noexcept = default;

  // Deep copy of another array's shape and contents.
  void copy_from(const Array& o) {
    if (this == &o) return;
    if (!o.alloc_) {
      deallocate();
      return;
    }
    allocate_bounds(o.lo_, o.ext_, Init::none);
    std::copy(o.begin(), o.end(), begin());
  }
  Array clone() const {
    Array a;
    a.copy_from(*this);
    return a;
  }

  // True once storage has been requested (also for zero extents).
  bool allocated() const { return alloc_; }

  // How fresh storage is set: zero (the default, and what the shared arrays
  // rely on), or left untouched so that the threads that will use a large
  // store touch its pages first (first_touch / the caller's own loop).
  enum class Init { zero, none };

  // Allocate with lower bounds 1 and the given extents (negative counts as 0).
  template <class... I>
  void allocate(I... ext) {
    static_assert(sizeof...(I) == R, "one extent per dimension");
    std::array<int64_t, R> lo;
    lo.fill(1);
    std::array<int64_t, R> e{static_cast<int64_t>(ext)...};
    allocate_bounds(lo, e);
  }
  // As allocate, without the zero fill.
  template <class... I>
  void allocate_uninit(I... ext) {
    static_assert(sizeof...(I) == R, "one extent per dimension");
    std::array<int64_t, R> lo;
    lo.fill(1);
    std::array<int64_t, R> e{static_cast<int64_t>(ext)...};
    allocate_bounds(lo, e, Init::none);
  }

  // Allocate with explicit lower bounds and extents.
  void allocate_bounds(const std::array<int64_t, R>& lo, const std::array<int64_t, R>& ext,
                       Init init = Init::zero) {
    // An element count past what memory can address is refused before any
    // state changes (a wrapped product would give a small array that the
    // caller then overruns).
    int64_t n = 1;
    for (int d = 0; d < R; ++d)
      if (__builtin_mul_overflow(n, std::max<int64_t>(ext[d], 0), &n) ||
          static_cast<uint64_t>(n) >
              std::min<uint64_t>((SIZE_MAX / 2 - pad) / sizeof(T), INT64_MAX / 2))
        throw std::length_error("tirk: array extents too large");
    n = 1;
    for (int d = 0; d < R; ++d) {
      lo_[d] = lo[d];
      ext_[d] = std::max<int64_t>(ext[d], 0);
      stride_[d] = n;
      n *= ext_[d];
    }
    buf_.reset();
    if (n) {
      buf_.reset(raw_alloc(n, ext_[0]));
      if (init == Init::zero) std::fill(buf_.get(), buf_.get() + n, T{});
    }
    n_ = n;
    off_ = 0;
    for (int d = 0; d < R; ++d) off_ += lo_[d] * stride_[d];
    alloc_ = true;
  }

  void deallocate() {
    buf_.reset();
    n_ = 0;
    ext_.fill(0);
    alloc_ = false;
  }

  int64_t size() const { return n_; }
  int64_t extent(int d) const { return ext_[d - 1]; }    // d is 1-based
  int64_t lbound(int d) const { return lo_[d - 1]; }
  int64_t ubound(int d) const { return lo_[d - 1] + ext_[d - 1] - 1; }
  double megabytes() const { return static_cast<double>(n_) * sizeof(T) / 1048576.0; }

  T* data() { return buf_.get(); }
  const T* data() const { return buf_.get(); }
  T* begin() { return buf_.get(); }
  T* end() { return buf_.get() + n_; }
  const T* begin() const { return buf_.get(); }
  const T* end() const { return buf_.get() + n_; }

  void fill(const T& v) { std::fill(begin(), end(), v); }

  // Position in data() of an element (0-based).
  template <class... I>
  int64_t offset(I... idx) const {
    static_assert(sizeof...(I) == R, "one index per dimension");
    const std::array<int64_t, R> i{static_cast<int64_t>(idx)...};
#ifdef TIRK_BOUNDS_CHECK
    check(i);
#endif
    int64_t o = -off_;
    for (int d = 0; d < R; ++d) o += i[d] * stride_[d];
    return o;
  }

  template <class... I>
  T& operator()(I... idx) {
    return buf_.get()[offset(idx...)];
  }
  template <class... I>
  const T& operator()(I... idx) const {
    return buf_.get()[offset(idx...)];
  }

  // Pointer to an element, for handing a column or a slab to BLAS.
  template <class... I>
  T* ptr(I... idx) {
    return buf_.get() + offset(idx...);
  }
  template <class... I>
  const T* ptr(I... idx) const {
    return buf_.get() + offset(idx...);
  }

 private:
#ifdef TIRK_BOUNDS_CHECK
  void check(const std::array<int64_t, R>& i) const {
    if (!alloc_) {
      std::fprintf(stderr, "tirk: access to an array that is not allocated\n");
      std::abort();
    }
    for (int d = 0; d < R; ++d) {
      if (i[d] < lo_[d] || i[d] >= lo_[d] + ext_[d]) {
        std::fprintf(stderr, "tirk: index %lld of dimension %d outside %lld..%lld\n",
                     static_cast<long long>(i[d]), d + 1, static_cast<long long>(lo_[d]),
                     static_cast<long long>(lo_[d] + ext_[d] - 1));
        std::abort();
      }
    }
  }
#endif

  // Storage is 64-byte aligned and carries a tail pad past the last element
  // of one leading column plus 64 bytes: the optimised complex
  // matrix-vector kernel that zheev calls reads up to a column (lda*16 - 32
  // bytes) beyond the end of its matrix and work matrix, and the pad keeps
  // such reads inside our own allocation.  For an ADO store or a matrix it
  // costs one column.
  static constexpr size_t align = 64;
  static constexpr size_t pad = 64;
  struct Free {
    void operator()(T* p) const { ::operator delete[](static_cast<void*>(p), std::align_val_t(align)); }
  };
  static T* raw_alloc(int64_t n, int64_t lead) {
    static_assert(std::is_trivially_copyable_v<T> || std::is_same_v<T, cplx>,
                  "arrays hold plain numbers");
    const size_t bytes = static_cast<size_t>(n + std::min(lead, n)) * sizeof(T) + pad;
    return static_cast<T*>(::operator new[](bytes, std::align_val_t(align)));
  }

  std::unique_ptr<T, Free> buf_;
  int64_t n_ = 0;
  std::array<int64_t, R> lo_{};
  std::array<int64_t, R> ext_{};
  std::array<int64_t, R> stride_{};
  int64_t off_ = 0;
  bool alloc_ = false;
};

template <class T> using Vec = Array<T, 1>;
template <class T> using Mat = Array<T, 2>;
using ZVec = Array<cplx, 1>;
using ZMat = Array<cplx, 2>;
using DVec = Array<double, 1>;
using DMat = Array<double, 2>;
using IVec = Array<int32_t, 1>;
using LVec = Array<int64_t, 1>;

}  // namespace tirk
