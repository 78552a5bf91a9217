// The stationary problem A*rho = e over all ADOs, as every stationary solver
// sees it, separate from the iteration that solves it.
//
// The stationary equations of every ADO (the hierarchy's time derivative
// set to zero at the stationary Hamiltonian) plus one trace row fixing
// Tr rho_1 = 1 form one real linear system.  The solvers work in correction
// form: b = e - A*rho_0 from the store rho_0, A*delta = b from delta = 0,
// then rho = rho_0 + delta.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "assembly/job_operator.hpp"
#include "module/state.hpp"
#include "utility/real_operator.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {

// Real position (1-based) of the trace row in the dense real-form vector:
// the real part of element (1, 1) of ADO 1.  The hierarchy equations of the
// diagonal of ADO 1 are linearly dependent (the generator conserves the
// trace, real and imaginary part), so one of them can give way to the trace
// condition without losing an equation; the complex element (1, 1) of ADO 1
// carries Tr rho_1 in both parts, which also pins Im Tr rho_1 = 0.
inline constexpr int64_t dense_trace_row = 1;

// The one switch of the team-parallel solve: the dense product is called by
// all threads of an enclosing team together.  Its first call comes from
// serial code (the right-hand side) and sets up what the product reads: the
// stationary generator and, with ltrun_der, the truncation's eigen-data.
// With the switch off the product opens its own parallel region and the
// solvers drive it from one thread (their vector work still runs on all
// threads).
inline constexpr bool dense_product_in_team = true;

// The dense stationary product y = A*x (calc_ax_tfqmr_omp) on real views of
// ADO stores.
class DenseStationaryProduct final : public RealOperator {
 public:
  explicit DenseStationaryProduct(State& s);
  int64_t size() const override { return n_; }
  void apply(const double* x, double* y) override;
  bool team() const override { return dense_product_in_team; }
  int threads() const override { return s_.heom_op ? s_.heom_op->threads_run() : 0; }

 private:
  State& s_;
  int64_t n_;
  // the operator's team form, made at the first serial call
  std::unique_ptr<heom::StationaryProduct> team_;
};

// Steps every storage's problem shares: the reduced density matrix the
// solve starts from, refreshed and printed; and the final residual
// r := A*x - e (e: 1 at the real position trace_at, 0-based), printed and
// returned as its norm.
void print_start_rhosys(State& s);
double final_residual(RealOperator& a, const double* x, double* r, int64_t trace_at);

// The state of a problem as the parts of its real vector, in order: the ADO
// store (dense or sparse), then what follows it (the bosonic blocks of the
// heat bath; the extra unknown of sparse storage, which has no storage and
// is held at 0: data null).
struct StatePart {
  double* data = nullptr;
  int64_t n = 0;
};

// The two steps of the correction form, one body for every storage, the
// storage given by its parts and by the real position of its trace row
// (0-based).  problem_rhs: b := e - A*x0 for the state x0 in the parts;
// scratch (a.size() reals) ends zero; prints the reduced density matrix the
// solve starts from.  problem_correction: the state gains the correction
// delta, delta takes the new state (0 on a part without data) and
// r := A*delta - e; prints and returns |r|.
void problem_rhs(State& s, RealOperator& a, std::span<const StatePart> parts, int64_t trace_row,
                 double* b, double* scratch);
double problem_correction(State& s, RealOperator& a, std::span<const StatePart> parts,
                          int64_t trace_row, double* delta, double* r);

// The true residual of the whole correction delta as problem_correction
// will form it, without touching the store: r := e - A (x0 + delta) for the
// state x0 in the parts (scratch: a.size() reals, x0 + delta), its norm
// returned (the bits of problem_correction's).  Called by every thread of
// a team when p is in one (a then called by the team), else by one thread.
double problem_residual(RealOperator& a, std::span<const StatePart> parts, int64_t trace_row, VecPar& p,
                        bool master, const double* delta, double* r, double* scratch);

class StationaryProblem {
 public:
  // Dense storage only (the caller refuses the other modes).
  explicit StationaryProblem(State& s);

  // With the heat bath the vector continues with the bosonic blocks
  // (heom/bath_layout.hpp) and the product is the bath's; the trace row
  // keeps its place.
  RealOperator& product() { return bath_ ? *bath_ : static_cast<RealOperator&>(product_); }
  int64_t size() const { return bath_ ? bath_->size() : product_.size(); }

  // Makes ADO 1 of the store Hermitian from its lower triangle (every element
  // above the diagonal becomes the conjugate of its mirror, the diagonal
  // loses its imaginary part).
  void make_ado1_hermitian();
  // b := e - A*rho_0 for the store rho_0; scratch (size() reals) ends zero.
  // Prints the reduced density matrix the solve starts from.
  void right_hand_side(double* b, double* scratch);
  // The store gains the correction delta, delta takes the new state and
  // r := A*rho - e; prints and returns the final norm |r|.
  double apply_correction(double* delta, double* r);
  // The true residual e - A (rho + delta) of the correction delta
  // (problem_residual).
  double whole_residual(VecPar& p, bool master, const double* delta, double* r, double* scratch) {
    return problem_residual(product(), parts(), dense_trace_row - 1, p, master, delta, r, scratch);
  }
  // The stationary report after m products.
  void report(int32_t m);

 private:
  // The store as the vector's parts: rho, then (with the bath) rho_hb.
  std::array<StatePart, 2> parts();

  State& s_;
  DenseStationaryProduct product_;
  std::unique_ptr<RealOperator> bath_;
};

}  // namespace tirk
