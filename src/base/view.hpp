// Light views that kernels and BLAS wrappers take instead of a pointer and a
// leading dimension passed separately (and instead of the whole state).
//
// MatView<T>: one square n x n block, column-major, leading dimension
// ld >= n: one ADO of a store, a density matrix, a work matrix.  It owns
// nothing; copying it is copying three words.  ZView writes, ZCView reads.
//
//   ZView c = ado(s.matmod.rho, k);       // ADO k of an (nrho, nrho, nunk) store
//   ZCView b = view(rho0);                // a whole Z2
//   blas::zgemm('N', 'N', one, a, b, zero, c);
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/array.hpp"

namespace tirk {

template <class T>
struct MatView {
  T* p = nullptr;
  int32_t n = 0;   // order of the block
  int32_t ld = 0;  // leading dimension (>= n)

  T* data() const { return p; }
  // Element (i, j), 1-based.
  T& operator()(int32_t i, int32_t j) const {
    return p[(i - 1) + static_cast<ptrdiff_t>(j - 1) * ld];
  }
  // Column j (1-based).
  T* col(int32_t j) const { return p + static_cast<ptrdiff_t>(j - 1) * ld; }
  // A writable view reads as a read-only one.
  operator MatView<const T>() const
    requires(!std::is_const_v<T>)
  {
    return {p, n, ld};
  }
};

using ZView = MatView<cplx>;
using ZCView = MatView<const cplx>;
using DView = MatView<double>;
using DCView = MatView<const double>;

// The whole of a square Array<T, 2> (its first extent is the leading
// dimension, its second the order).
template <class T>
MatView<T> view(Array<T, 2>& a) {
  return {a.data(), static_cast<int32_t>(a.extent(2)), static_cast<int32_t>(a.extent(1))};
}
template <class T>
MatView<const T> view(const Array<T, 2>& a) {
  return {a.data(), static_cast<int32_t>(a.extent(2)), static_cast<int32_t>(a.extent(1))};
}

// Slice k (1-based, along the last dimension) of a store of square blocks
// (n, n, count): one ADO of an ADO store, one thread's work matrix.
template <class T>
MatView<T> ado(Array<T, 3>& a, int64_t k) {
  return {a.ptr(a.lbound(1), a.lbound(2), k), static_cast<int32_t>(a.extent(2)),
          static_cast<int32_t>(a.extent(1))};
}
template <class T>
MatView<const T> ado(const Array<T, 3>& a, int64_t k) {
  return {a.ptr(a.lbound(1), a.lbound(2), k), static_cast<int32_t>(a.extent(2)),
          static_cast<int32_t>(a.extent(1))};
}

// A view of raw storage.
template <class T>
MatView<T> view(T* p, int32_t n, int32_t ld) {
  return {p, n, ld};
}

}  // namespace tirk
