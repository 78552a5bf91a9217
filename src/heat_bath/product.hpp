// The bath's stationary product on the extended vector (layout.hpp): the
// hierarchy operator's heat-bath policy (heom/heat_bath_policy.hpp).
#pragma once

#include <cstdint>

#include "assembly/heat_bath.hpp"
#include "module/state.hpp"
#include "utility/real_operator.hpp"

namespace tirk {

// y := A x over every block of the extended vector (real views), the
// product of the stationary solve with the bath.  Reports the first call of
// the fermionic and of the bosonic part and counts them.
void heat_bath_product(State& s, heom::HeatBathProduct& p, const double* x, double* y);

// The same as the solvers see it (called from one thread; the product opens
// its own parallel region).
class HeatBathOperator final : public RealOperator {
 public:
  explicit HeatBathOperator(State& s) : s_(s), p_(s) {}
  int64_t size() const override { return p_.size(); }
  void apply(const double* x, double* y) override { heat_bath_product(s_, p_, x, y); }

 private:
  State& s_;
  heom::HeatBathProduct p_;
};

// Block b (1..nbath_hb) of y := A x, every other part of y left as it was;
// x and y extended vectors.  The truncation's eigen-data must exist (the
// fermionic product builds them on its first call).
void calc_ax_hb_omp(State& s, int32_t b, int32_t dim0, const cplx* x, cplx* y);

// Modes that cannot carry the bath, refused before any set-up work, each
// with its own line: the bath enters the dense TFQMR stationary solve only
// (methodss: the solver of group method).
void check_heat_bath_modes(State& s, int32_t init, int32_t methodss);

}  // namespace tirk
