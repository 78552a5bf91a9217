// The block-Jacobi sweep of the stationary problem in dense storage: the
// hierarchy operator's Jacobi policy (couplings of each ADO from the
// argument, its own block inverted through the eigen-data prelude_jacobi
// leaves in the state).
#pragma once

#include <cstdint>

#include "module/state.hpp"
#include "stationary/jacobi.hpp"

namespace tirk {

// One sweep y := (ejac - D)^-1 (ejac x + O(x)) over every ADO (dense stores
// of nunk ADOs of dim0 = nrho); the trace row is left to the solver.  Needs
// prelude_jacobi done.  y must not be x.
void calc_ax_jacobi_omp(State& s, int32_t dim0, const cplx* x, cplx* y);

class DenseJacobiSweep final : public JacobiSweep {
 public:
  explicit DenseJacobiSweep(State& s) : s_(s) {}
  void sweep(const cplx* x, cplx* y) override;

 private:
  State& s_;
};

// The whole dense Jacobi solve on the state (solve_jacobi with the sweep
// above and the dense stationary product for the residual); the state
// reached is left in rho.  work from allocate_jacobi.
SolveResult solve_jacobi_dense(State& s, JacobiWork& work);

}  // namespace tirk
