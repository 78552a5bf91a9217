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

// The sparse store as a product reads it: ADO p (1-based) holds nnz[p - 1]
// elements from the 0-based position ind[p - 1] - 1 of the flat arrays
// (val, irow, icol), rows and columns 1-based, column-major within the ADO.
// A product reads x on this pattern and writes y on the same one.
struct SparseAdosC {
  const cplx* val = nullptr;
  const int64_t* ind = nullptr;
  const int32_t* nnz = nullptr;
  const int32_t* irow = nullptr;
  const int32_t* icol = nullptr;
  int32_t n = 0;     // order of an ADO (nrho)
  int64_t nunk = 0;  // number of ADOs
  int64_t lunk = 0;  // stored elements of all ADOs

  int64_t start(int64_t p) const {
#ifdef TIRK_BOUNDS_CHECK
    if (p < 1 || p > nunk) {
      std::fprintf(stderr, "tirk: ADO %lld outside the sparse store 1..%lld\n",
                   static_cast<long long>(p), static_cast<long long>(nunk));
      std::abort();
    }
#endif
    return ind[p - 1] - 1;
  }
  int32_t count(int64_t p) const { return nnz[p - 1]; }
  // ADO p expanded into the dense n x n matrix d (column-major).
  void expand(int64_t p, cplx* d) const {
    const int64_t nn = static_cast<int64_t>(n) * n;
    for (int64_t k = 0; k < nn; ++k) d[k] = cplx(0.0, 0.0);
    const int64_t a = start(p), e = a + count(p);
    for (int64_t k = a; k < e; ++k) d[(irow[k] - 1) + static_cast<int64_t>(icol[k] - 1) * n] = val[k];
  }
  // y's elements of ADO p gathered from the dense n x n matrix d.
  void gather(int64_t p, const cplx* d, cplx* y) const {
    const int64_t a = start(p), e = a + count(p);
    for (int64_t k = a; k < e; ++k) y[k] = d[(irow[k] - 1) + static_cast<int64_t>(icol[k] - 1) * n];
  }
};

}  // namespace tirk
