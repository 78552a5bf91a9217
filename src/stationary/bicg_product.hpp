// The BiCG product of the stationary problem in dense storage: the
// stationary product of the hierarchy operator (the same equations and the
// same trace row as every other dense solver) and its transpose for the
// real inner product, both on the real form of the ADO store.
//
// ADO 1 takes part through its independent real parameters only: its
// strict lower triangle and the real parts of its diagonal, the rest
// following from Hermiticity.  The product reads ADO 1 of its argument
// completed from them (on its own copy of the argument) and returns zeros
// at the other positions of ADO 1; the transpose reads those positions of
// its argument as zeros and folds what it finds there in its result back
// onto the independent ones.  So the iteration works on a
// square system whose unknowns are those of a Hermitian reduced density
// matrix, and its iterate keeps ADO 1 Hermitian.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "assembly/job_operator.hpp"
#include "module/state.hpp"
#include "stationary/bicg.hpp"

namespace tirk {

class BicgHierarchyProduct final : public BicgProduct {
 public:
  // Serial code: sets up the stationary generator (and, with ltrun_der,
  // the truncation's eigen-data) from the state.
  explicit BicgHierarchyProduct(State& s);
  int64_t size() const override { return p_.size(); }
  void apply(const double* x, double* y) override;
  void apply_transpose(const double* x, double* y) override;

 private:
  // x with ADO 1 completed (apply) or cleared (apply_transpose)
  const double* prepared(const double* x, bool transpose);
  heom::StationaryProduct p_;
  int32_t n_;
  Array<double, 1> xc_;  // the copy of the argument
  bool first_ = true, first_t_ = true;
};

// The main program's BiCG solve: the modes it refuses, its workspace
// (allocate_bicg), solvebicg on the hierarchy product, free_bicg; the
// result of the iteration.
SolveResult solve_bicg_dense(State& s);

}  // namespace tirk
