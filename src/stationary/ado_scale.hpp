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
//
// The same map keeps ADO 1 Hermitian.  The products read the conjugate
// partner of an ADO as x^H, so they are real-linear and presume rho = ADO 1
// Hermitian; its anti-Hermitian part enters only through -i[H, x_1], which
// vanishes for i f(H).  Along such directions the real problem is singular:
// a correction there leaves the residual as it was (to rounding) while the
// state it gives has complex populations, so a solve that drifts into it
// (a restart from a residual at the rounding floor) can report a tiny
// residual for a state that is no solution.  The kernel therefore solves for
// y with x = D P y, P replacing ADO 1 by its Hermitian part: the state
// handed on is Hermitian exactly, and its residual is the one a start from
// its saved file measures.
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
  // ADO 1 (real offsets): each pair of elements (i, j), (j, i), i < j, as
  // the offsets of their real parts, and the real parts of its diagonal;
  // herm_stretch is the stretch holding all of them (-1: none).
  std::vector<int64_t> herm_pair;
  std::vector<int64_t> herm_diag;
  int64_t herm_stretch = -1;

  // The identity (no scaling, ADO 1 left as it is).
  bool empty() const { return factor.empty(); }
  int64_t size() const { return start.empty() ? 0 : start.back(); }
  // z := D P y, plus add when add is not null (z may be y or add; add is
  // Hermitian in ADO 1, so z is too).  team: called
  // by every thread of an enclosing team together (the stretches shared
  // among them, z complete on return); otherwise from one thread, the work
  // on all threads when the vector is long.  Element-wise, so the bits do
  // not depend on the threads.
  void apply(bool team, const double* y, double* z, const double* add) const;
};

// The map of the run's stationary problem, n reals long (dense store, the
// blocks of the heat bath after it with the factors of their ADOs; or the
// sparse store and its extra unknown, factor 1).  Every factor is 1 where
// the products are not linear in their argument alone (mean field,
// adiabatic tables); ADO 1 (of the fermionic block) is made Hermitian
// whenever its stored elements come in transposed pairs.  Empty when it
// would change nothing.  Serial code, after the problem's product was first
// applied.
AdoScale stationary_ado_scale(State& s, int64_t n);

}  // namespace tirk
