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

// The same product on a pair in sparse storage: both sets, the argument and
// the result on one pattern (the correlation functions' own, wider than the
// ADO store's).  Each ADO is formed densely in the thread's matrix (its
// partners expanded as the loop reads them) and gathered at its pattern,
// elements outside it dropped; the frequency term is added position by
// position, where x, its other set and y share the pattern.  ADOs with an
// empty pattern cost nothing.
struct SparseCorrelationPolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  SparseAdosC x;   // this sweep's set
  SparseAdosC xc;  // the other set: the couplings' partners
  cplx* y;         // this sweep's result, x's pattern
  cplx kl, kr;
  double w;
  int role;
  double fw;
  bool skip(int64_t i) const { return x.count(i) == 0; }
  cplx* target(int64_t, cplx* buf) const { return buf; }
  template <int N, class V>
  void done(int64_t i, const cplx* out) const {
    x.gather(i, out, y);
    if (w == 0.0) return;
    const int64_t a = x.start(i), e = a + x.count(i);
    for (int64_t k = a; k < e; ++k) y[k] += cplx(w * xc.val[k].real(), w * xc.val[k].imag());
  }
  void after() const {}
};

}  // namespace tirk::heom
