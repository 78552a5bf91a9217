// The block-Jacobi sweep on the sparse store as a policy of the hierarchy
// operator (Operator::jacobi_sparse).
//
// The entry loop forms the couplings O_i(x) of ADO i densely in the
// thread's matrix, the partners read from their patterns; the right-hand
// side ejac x_i + O_i(x) is cut to the pattern P_i of ADO i (ADO 1 keeps
// its whole coupling sum, whose Hermitian form the block solve needs), the
// shifted block (ejac - D_i) is solved densely with the stationary
// solver's inverse, and only the positions of P_i receive the result:
//
//   y_i := P_i (ejac - D_i)^-1 P_i (ejac x_i + O_i(x)).
//
// ADOs with an empty pattern are not visited.  Each ADO's stretch of y is
// written by the thread that formed it, from x alone.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "base/ado_store.hpp"
#include "heom/kernels.hpp"
#include "heom/operator.hpp"

namespace tirk::heom {

struct SparseJacobiPolicy {
  static constexpr bool kOwn = false, kCouplings = true;
  Operator* op;
  const Generator* g;
  const BlockInverse* inv;
  SparseAdosC x;
  cplx* y;  // x.lunk values on x's pattern
  bool skip(int64_t i) const { return i != 1 && x.count(i) == 0; }
  cplx* target(int64_t, cplx* buf) const { return buf; }
  template <int N, class V>
  void done(int64_t i, cplx* out) const {
    const Context& c = op->context();
    cplx* w = op->work(omp_get_thread_num());
    // slices 0 to 2 of the thread's work are free once the entries are done
    cplx* t = w;
    cplx* u = w + c.nn;
    cplx* s = w + 2 * c.nn;
    x.expand(i, s);
    kern::axpy_real<N, V>(x.n, inv->shift(), s, out);
    const cplx* rhs = out;
    if (i != 1) {
      // the right-hand side on P_i
      x.gather(i, out, y);
      SparseAdosC cut = x;
      cut.val = y;
      cut.expand(i, s);
      rhs = s;
    }
    inv->solve(ado_damping(c, *g, i), i == 1, rhs, t, u);
    x.gather(i, t, y);
  }
  void after() const {}
};

}  // namespace tirk::heom
