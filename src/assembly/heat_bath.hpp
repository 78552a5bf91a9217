// The heat bath of a job built from its state: the bath's coupling
// operators, its layout and coefficient tables (what heom/heat_bath_policy
// reads), and the stationary product of the extended vector.
#pragma once

#include <cstdint>
#include <memory>

#include "heom/bath_coupling.hpp"
#include "heom/bath_layout.hpp"
#include "heom/heat_bath_policy.hpp"
#include "module/state.hpp"

namespace tirk {

// The layout of the state's extended vector.
HbLayout hb_layout(const State& s);
// The bath's terms and coefficient tables.
BathCoef bath_coef(const State& s);

// qa_hb(:, :, m) := Q_m = sum_s a_ms^+ a_ms, the occupation of orbital m,
// checked to be Hermitian.  Needs the operators (amsall) and lhb.
void calc_qa_hb(State& s);

// T := sum_k 2i [Im(d_k) x(:, :, i, b1(m, k)) + Re(d_k) x(:, :, i, b2(m, k))]
// over the terms k of mode m (heom/bath_coupling.hpp tildeq_hb with the
// state's layout and tables).
void calc_tildeq_hb(const State& s, int64_t i, int32_t m, const cplx* x, cplx* T);

}  // namespace tirk

namespace tirk::heom {

// What the bath terms read, from the state's bath (lhb); stops when a Q_m
// is not diagonal.
BathTables bath_tables(const State& s);

// The stationary product of the extended vector as a solver sees it: real
// vectors of size() = 2 nrho^2 nunk (nbath_hb + 1).  Built in serial code
// like StationaryProduct (the stationary generator, the truncation's
// eigen-data when trun_setup); apply() from serial code.  The result has
// the same bits for any thread count.
class HeatBathProduct {
 public:
  explicit HeatBathProduct(State& s, bool trun_setup = true);
  int64_t size() const { return 2 * nn_ * nunk_ * (static_cast<int64_t>(tables_.nbath) + 1); }
  // Every block of y from x (extended vectors).
  void apply(const double* x, double* y);
  // Block b of y only (0: the fermionic block with the trace row); the
  // rest of y is left as it was.
  void apply_block(int32_t b, const cplx* x, cplx* y);

 private:
  void refresh(const cplx* x);
  void sweep_blocks(int32_t b0, int32_t b1, const cplx* x, cplx* y);
  State& s_;
  std::shared_ptr<Operator> op_;
  int64_t nn_, nunk_;
  BathTables tables_;
};

}  // namespace tirk::heom
