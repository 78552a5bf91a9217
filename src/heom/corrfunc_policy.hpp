// Output policy of the correlation-function product (Operator::correlation).
//
// A correlation function starts from an odd operator B applied to every
// ADO.  Since the index table keeps one member of each Hermitian-conjugate
// pair of ADOs, B rho is carried as two sets with that pair structure,
// h = B rho + rho B^H and a = -i (B rho - rho B^H), so that B rho =
// (h + i a) / 2.  Every coupling term carries a factor +-i and so exchanges
// the sets; the own block (commutator and damping) and the same-tier terms
// keep each set to itself.  One sweep forms one set of the result: the
// couplings read the other set (xc) with the factors kl, kr on their left
// and right operator terms, and the frequency term w x_other is added once
// the ADO is done.
#pragma once

#include "base/ado_store.hpp"
#include "heom/kernels.hpp"

namespace tirk::heom {

struct CorrelationPolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  DenseAdosC xc;  // the other set: the couplings' partners
  cplx kl, kr;
  double w;  // frequency term: out_i += w xc_i
  int role;  // 1: this sweep forms the h set, 2: the a set
  double fw; // the frequency term i fw of B rho (its virtual ADOs' too)
  template <int N, class V>
  void done(int64_t i, cplx* out) const {
    if (w != 0.0) kern::axpy_real<N, V>(xc.n, w, xc.ado(i), out);
  }
  void after() const {}
};

}  // namespace tirk::heom
