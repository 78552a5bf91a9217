// A job's hierarchy operator built from its state: the operator of the
// state's hierarchy (built once from the narrow inputs of
// assembly/operator_input.hpp and kept until the hierarchy changes), the
// thread count of its products, the stationary generator at the state's
// Hamiltonian, and the stationary product as the solvers see it.
#pragma once

#include <cstdint>
#include <memory>

#include "heom/operator.hpp"
#include "module/state.hpp"

namespace tirk::heom {

// The operator of the state's hierarchy, built on first use and rebuilt
// when the hierarchy has changed; its thread count follows nthreads_omp
// (or the runtime's).  Serial code only.
Operator& heom_operator(State& s);
// The same for a product on either store (the sparse stationary product):
// no refusal of sparse storage.
Operator& heom_operator_any_store(State& s);

// The thread count of the hierarchy products: nthreads_omp, or the
// runtime's, at most 128.
int32_t product_threads(const State& s);

// The stationary problem's product as a solver sees it: real vectors of
// size() = 2 nrho^2 nunk (a complex store read as reals).  Built in serial
// code (the stationary Hamiltonian, the lead shifts at infinite time with
// igroundsteady = 1, the truncation's eigen-data); apply() may then be
// called from serial code or by all threads of a team together.  With the
// mean field (lhf) H follows ADO 1 of x at each apply.
class StationaryProduct {
 public:
  explicit StationaryProduct(State& s);
  int64_t size() const { return 2 * nn_ * nunk_; }
  void apply(const double* x, double* y);
  // y = A^T x for the real inner product, at the generator of the latest
  // apply (or of the construction).
  void apply_transpose(const double* x, double* y);

 private:
  State& s_;
  std::shared_ptr<Operator> op_;  // kept alive if the state's is rebuilt
  int64_t nn_, nunk_;
};

// The stationary generator of the state (H' = hs, + dhs(1e20) with
// igroundsteady = 1; the lead shifts at infinite time) into g.  x1: ADO 1
// of the argument, for the mean field.  Serial code.
void stationary_generator(State& s, const cplx* x1, Generator& g);

}  // namespace tirk::heom
