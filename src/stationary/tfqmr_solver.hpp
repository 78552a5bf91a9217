// The stationary problem A*rho = e and its transpose-free QMR solve.
//
// The stationary equations of every ADO (the hierarchy's time derivative
// set to zero at the stationary Hamiltonian) plus one trace row fixing
// Tr rho_1 = 1 form one real linear system: the hierarchy products take
// Hermitian conjugates of partner ADOs, so they are linear over the reals
// only, and every complex vector is handled as reals of twice the length.
// TFQMR solves it in correction form, b = e - A*rho_0, A*delta = b,
// rho = rho_0 + delta, with the true residual measured every 50 products.
//
// Work storage: tfqmrmod.qmrvecs (n, 9) -- column 1 the correction (after
// the solve the new state), column 2 the right-hand side, columns 3..9 the
// kernel's work, column 9 also the true residual.
#pragma once

#include <cstdint>
#include <functional>

#include "module/state.hpp"

namespace tirk {

// Real position (1-based) of the trace row in the dense real-form vector:
// the real part of element (1, 1) of ADO 1.  The hierarchy equations of the
// diagonal of ADO 1 are linearly dependent (the generator conserves the
// trace, real and imaginary part), so one of them can give way to the trace
// condition without losing an equation; the complex element (1, 1) of ADO 1
// carries Tr rho_1 in both parts, which also pins Im Tr rho_1 = 0.
inline constexpr int64_t dense_trace_row = 1;

void allocate_tfqmr(State& s, int32_t& istat);
void solve_tfqmr(State& s);
void free_tfqmr(State& s);

// y := A*x on real vectors of length n (the product of one storage mode).
using RealProduct = std::function<void(const double* x, double* y)>;

// What the iteration ended with.
struct TfqmrCycles {
  int32_t m = 0;          // products done by the kernel's requests
  bool iterated = false;  // false: the initial norm was already below crit
};

// The iteration part of the solve on the work columns of qmrvecs (n rows
// used), column 2 holding the right-hand side: the initial norm, then the
// kernel's reverse-communication loop with the true residual every 50
// products, the stop file "stopst" and the kernel's status lines.  Column 1
// ends holding the correction reached.
TfqmrCycles tfqmr_cycles(State& s, int64_t n, const RealProduct& apply);

}  // namespace tirk
