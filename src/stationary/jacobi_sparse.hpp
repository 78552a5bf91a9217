// The block-Jacobi sweep of the stationary problem in sparse storage: the
// hierarchy operator's sparse Jacobi policy (each ADO's couplings formed
// from the argument's patterns, its right-hand side cut to its own pattern,
// its shifted block solved densely and the result kept on its pattern).
#pragma once

#include <cstdint>

#include "module/state.hpp"
#include "stationary/jacobi.hpp"

namespace tirk {

// One sweep y := P (ejac - D)^-1 P (ejac x + O(x)) over every stored ADO;
// x and y are lunk_spa values in store order (ldim must equal lunk_spa);
// the entry after the store, when the caller has one, is neither read nor
// written.  Needs prelude_jacobi done.  y must not be x.
void calc_ax_jacobi_spa_omp(State& s, int64_t ldim, const cplx* x, cplx* y);

class SparseJacobiSweep final : public JacobiSweep {
 public:
  explicit SparseJacobiSweep(State& s) : s_(s) {}
  void sweep(const cplx* x, cplx* y) override;

 private:
  State& s_;
};

// The whole sparse Jacobi solve on the state (solve_jacobi with the sweep
// above, the sparse stationary product for the residual and its trace
// row); the state reached is left in rho_spa, checkpoints in
// "rho_spa.jac".  work from allocate_jacobi.
SolveResult solve_jacobi_sparse(State& s, JacobiWork& work);

}  // namespace tirk
