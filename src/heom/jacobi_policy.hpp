// The block-Jacobi sweep of the stationary problem as a policy of the
// hierarchy operator: the couplings of every ADO are formed from the
// argument (its own block is not), and once an ADO's couplings O_i(x) are
// in place its own shifted block is solved for the new iterate,
//
//   y_i := (ejac - D_i)^-1 (ejac x_i + O_i(x)),
//
// D_i = -i[H, .] + gamma_i being the own block of ADO i (its commutator
// and the damping of its drawers).  The block inverse belongs to the
// stationary solver (the eigen-decomposition of the system Liouvillian);
// the operator sees it through BlockInverse.  Each ADO of y is written by
// the thread that formed its couplings, from x alone, so a sweep has the
// same bits for any thread count.
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk::heom {

// t := (shift - D_i)^-1 s for one ADO of nrho x nrho elements (column-major),
// given the damping gamma_i of its drawers; first: ADO 1, whose block is
// solved without a gap test.  u is work of nrho^2 complex numbers.  Called
// by many threads at once on their own s, t and u.
class BlockInverse {
 public:
  virtual ~BlockInverse() = default;
  virtual double shift() const = 0;
  // The cost of one solve in complex multiply-adds (the sweep's thread
  // count weighs it with the couplings).
  virtual double work() const = 0;
  virtual void solve(cplx gamma, bool first, const cplx* s, cplx* t, cplx* u) const = 0;
};

}  // namespace tirk::heom
