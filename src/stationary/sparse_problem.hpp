// The stationary problem in sparse storage: the unknowns are the stored
// elements of every ADO in store order (sparse/store.hpp) followed by one
// extra complex entry, 2 lunk_spa + 2 reals in all.
//
// Trace row.  The hierarchy equations of the stored diagonal of ADO 1 are
// linearly dependent (the generator conserves the trace), so, as in dense
// storage, the equation of one of them gives way to Tr rho_1 = 1: the first
// stored diagonal element of ADO 1 (element (1, 1) whenever it is stored).
// The extra entry is kept as an unknown of its own with the equation
// y = x (its right-hand side is 0, so it stays 0).  Putting the trace on
// the extra row with a zero extra column instead would leave a matrix
// whose null space (the extra unknown) lies in its own range, on which a
// Krylov solve can break down.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "assembly/job_operator.hpp"
#include "module/state.hpp"
#include "stationary/stationary_problem.hpp"
#include "utility/real_operator.hpp"

namespace tirk {

// The values val (lunk_spa complex numbers in store order) on the pattern
// of the sparse store.
SparseAdosC store_view(const State& s, const cplx* val);

// The sparse stationary product y = A*x (calc_ax_tfqmr_spa_omp) on real
// views of sparse vectors (lunk_spa + 1 complex values).  Built in serial
// code; apply() may then be called from serial code or by every thread of
// a team together.
class SparseStationaryProduct final : public RealOperator {
 public:
  explicit SparseStationaryProduct(State& s);
  int64_t size() const override { return 2 * (lunk_ + 1); }
  void apply(const double* x, double* y) override;
  bool team() const override { return true; }
  // 0-based complex position of the trace row.
  int64_t trace_at() const { return trace_at_; }

 private:
  SparseAdosC view(const double* x) const;
  State& s_;
  std::shared_ptr<heom::Operator> op_;  // kept alive if the state's is rebuilt
  int64_t lunk_;
  int64_t trace_at_ = 0;
  Z2 rho1_;  // ADO 1 of x, dense (the mean field)
};

// Writes the store rho_spa + delta (delta: lunk_spa values, real form) to
// the file name in the layout of the sparse state files, through a
// temporary that replaces it only when complete.
void write_sparse_estimate(const State& s, const std::string& name, const double* delta);
// The same for the values base (+ delta when given), lunk_spa complex
// numbers in store order; tiers is the tier count of the file's head.
void write_sparse_values(const State& s, const std::string& name, int32_t tiers, const cplx* base,
                         const cplx* delta = nullptr);

// Makes ADO 1 of the store Hermitian from its stored upper triangle (each
// stored element below the diagonal the conjugate of its stored mirror, or
// 0; the diagonal real).
void sparse_ado1_hermitian(State& s);

class SparseStationaryProblem {
 public:
  explicit SparseStationaryProblem(State& s);

  RealOperator& product() { return product_; }
  int64_t size() const { return product_.size(); }
  // 0-based complex position of the trace row (the product's).
  int64_t trace_at() const { return product_.trace_at(); }

  // Makes ADO 1 of the store Hermitian from its stored upper triangle.
  void make_ado1_hermitian();
  // b := e - A*rho_0 for the store rho_0; scratch (size() reals) ends zero.
  // Prints the reduced density matrix the solve starts from.
  void right_hand_side(double* b, double* scratch);
  // The store gains the correction delta (its extra entry dropped), delta
  // takes the new state and r := A*rho - e; prints and returns |r|.
  double apply_correction(double* delta, double* r);
  void report(int32_t m);
  // The true residual e - A (rho_spa + delta) of the correction delta
  // (problem_residual).
  double whole_residual(VecPar& p, bool master, const double* delta, double* r, double* scratch) {
    return problem_residual(product(), parts(), trace_at() * 2, p, master, delta, r, scratch);
  }

  // The steady-state perturbation job (lssp), two runs on one pattern.
  // Step 1: r := A*rho_0 - e for the store rho_0 into b (the whole vector,
  // extra entry included), its norm printed, and r written to
  // "rhs_spa.per"; scratch ends zero.
  void write_perturbation_rhs(double* b, double* scratch);
  // Step 2: b := -r, the r loaded from "rhs_spa.per" (rhs_spa).
  void perturbation_rhs(double* b);
  // Step 2 after the iteration: the store gains the correction delta (its
  // extra entry dropped), r := A*delta - b (the residual of the correction
  // equation), the store is written to "rho_spa.per"; prints and returns
  // |r|.
  double apply_perturbation(const double* delta, const double* b, double* r);

 private:
  // The store as the vector's parts: rho_spa, then the extra unknown.
  std::array<StatePart, 2> parts();

  State& s_;
  SparseStationaryProduct product_;
};

}  // namespace tirk
