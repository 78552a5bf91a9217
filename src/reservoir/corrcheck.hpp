// Check of the exponential expansion of one lead correlation function
// against the exact one (quadrature), and the outputs "corr.data",
// "cwreal.data"/"cwimag.data" and "res_corr.data".
#pragma once

#include "module/state.hpp"

namespace tirk {

// The deck reader's check step (after group bfield): writes "corr.data",
// prints the relative discrepancy, reads group pcontour, calls plotcorr on
// request and ends the run when chkcorr is set.
void check_expansion(State& s);

// Tabulates J(z) f(z) exp(i tour z/hbar) of lead 1 over a grid of the upper
// complex plane into "cwreal.data" and "cwimag.data".
void plotcorr(State& s);

// Writes the expansion terms of lead 1, sign 1, spin 1, orbital 1 to
// "res_corr.data".
void outputcorr(const State& s);

}  // namespace tirk
