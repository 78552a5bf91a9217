// Right scaling of the stationary problem by the damping of each ADO.
//
// ADO i relaxes at its damping gamma_i, the rates of its drawers with their
// lead shifts; where gamma_i is large its own term gamma_i x_i rules its
// equation and its value is of the size of its sources over |gamma_i|.
// When the rates span many decades (Pade poles far above kT, the poles of a
// Fano fit taken at a high reference temperature) the columns of A span as
// many, and a Krylov solve on A makes no headway: it sees chiefly the
// fast, small ADOs.  The TFQMR solve therefore runs on A D y = b and hands
// on x = D y, with D_i = g / max(g, |gamma_i|), g the smallest rate of a
// single drawer: every unknown of y is of the size of the slowest tier-1
// ADO.  The residual b - A x is the problem's own, so crit keeps its
// meaning.
#pragma once

#include <cstdint>
#include <vector>

#include "module/state.hpp"

namespace tirk {

class AdoScale {
 public:
  // One factor per stretch of the real vector: stretch k holds the reals
  // start[k] .. start[k + 1] - 1, the stretches cover the whole vector.
  std::vector<int64_t> start;
  std::vector<double> factor;

  // No scaling (every factor 1).
  bool empty() const { return factor.empty(); }
  int64_t size() const { return start.empty() ? 0 : start.back(); }
  // z := D y, plus add when add is not null (z may be y or add).  team: called
  // by every thread of an enclosing team together (the stretches shared
  // among them, z complete on return); otherwise from one thread, the work
  // on all threads when the vector is long.  Element-wise, so the bits do
  // not depend on the threads.
  void apply(bool team, const double* y, double* z, const double* add) const;
};

// The scaling of the run's stationary problem, n reals long (dense store,
// the blocks of the heat bath after it with the factors of their ADOs; or
// the sparse store and its extra unknown, factor 1).  Empty where the
// products are not linear in their argument alone (mean field, adiabatic
// tables) or every factor is 1.  Serial code, after the problem's product
// was first applied.
AdoScale stationary_ado_scale(State& s, int64_t n);

}  // namespace tirk
