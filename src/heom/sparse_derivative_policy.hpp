// Output policy of the time derivative on the sparse store
// (Operator::derivative_sparse).
//
// Each ADO is formed densely in the thread's matrix from its partners, each
// of them read at its own stored coordinates (so partners of different
// patterns add by coordinate), and gathered at the ADO's own pattern: an element the
// pattern lacks is dropped, an ADO with an empty pattern is skipped and
// owns no element of y.  The stage updates of the propagators are fused as
// in dense storage, over the flat store: acc, acc2, next and base are whole
// stores in the layout of x (lunk values each).  The adiabatic hierarchy
// evolves its tiers up to ntier (neq); the ADOs stored above them get a
// zero derivative and enter the top tier's couplings as they stand.
#pragma once

#include "base/ado_store.hpp"
#include "heom/operator.hpp"

namespace tirk::heom {

struct SparseDerivativePolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  SparseAdosC x;
  cplx* y;
  const Fuse* fuse;
  int32_t neq;  // tiers with an equation (a derivative; zero above them)
  bool skip(int64_t i) const { return x.count(i) == 0; }
  cplx* target(int64_t, cplx* buf) const { return buf; }
  template <int N, class V>
  void done(int64_t i, const cplx* out) const {
    x.gather(i, out, y);
    if (!fuse || !fuse->acc) return;
    const int64_t a = x.start(i), e = a + x.count(i);
    const double w = fuse->wacc;
    cplx* acc = fuse->acc;
    for (int64_t k = a; k < e; ++k)
      acc[k] = cplx(acc[k].real() + w * y[k].real(), acc[k].imag() + w * y[k].imag());
    if (!fuse->acc2) return;
    const double w2 = fuse->wacc2;
    cplx* acc2 = fuse->acc2;
    for (int64_t k = a; k < e; ++k)
      acc2[k] = cplx(acc2[k].real() + w2 * acc[k].real(), acc2[k].imag() + w2 * acc[k].imag());
  }
  // after the barrier that ends the sweep
  void after() const {
    if (!fuse || !fuse->next) return;
    const int64_t total = x.lunk;
    const double wn = fuse->wnext;
    const cplx* k = y;
#pragma omp for schedule(static)
    for (int64_t e = 0; e < total; ++e)
      fuse->next[e] = fuse->base[e] + cplx(wn * k[e].real(), wn * k[e].imag());
  }
};

}  // namespace tirk::heom
