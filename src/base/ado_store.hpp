// A store of ADOs as the hierarchy products, the observables and the
// diagnostics read it: ADO p (1-based) is an n x n complex matrix.
//
// Dense storage holds every ADO in full, column-major, one after the other
// (an (n, n, nunk) array).  The sparse store (sparse/store.hpp: the
// coordinate-form elements of each ADO on a per-ADO start/count table,
// ado_coo) is its counterpart; code written against a store never computes
// an ADO's place itself.  Views own nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/array.hpp"
#include "base/view.hpp"

namespace tirk {

template <class T>
struct DenseAdosT {
  T* base = nullptr;
  int32_t n = 0;     // order of an ADO (nrho)
  int64_t nn = 0;    // elements per ADO
  int64_t nunk = 0;  // number of ADOs

  DenseAdosT() = default;
  DenseAdosT(T* b, int32_t order, int64_t count)
      : base(b), n(order), nn(static_cast<int64_t>(order) * order), nunk(count) {}
  // A const view of a writable store.
  template <class U>
  DenseAdosT(const DenseAdosT<U>& o) : base(o.base), n(o.n), nn(o.nn), nunk(o.nunk) {}

  // ADO p, column-major with leading dimension n.
  T* ado(int64_t p) const {
#ifdef TIRK_BOUNDS_CHECK
    if (p < 1 || p > nunk) {
      std::fprintf(stderr, "tirk: ADO %lld outside the store 1..%lld\n", static_cast<long long>(p),
                   static_cast<long long>(nunk));
      std::abort();
    }
#endif
    return base + (p - 1) * nn;
  }
  MatView<T> view(int64_t p) const { return {ado(p), n, n}; }
  // Elements of the whole store.
  int64_t size() const { return nn * nunk; }
};

using DenseAdos = DenseAdosT<cplx>;
using DenseAdosC = DenseAdosT<const cplx>;

// The store held in an (n, n, nunk) array.
inline DenseAdos dense_ados(Array<cplx, 3>& a) {
  return {a.data(), static_cast<int32_t>(a.extent(1)), a.extent(3)};
}
inline DenseAdosC dense_ados(const Array<cplx, 3>& a) {
  return {a.data(), static_cast<int32_t>(a.extent(1)), a.extent(3)};
}

}  // namespace tirk
