// Check of the exponential expansion of one lead correlation function
// against the exact one (quadrature), and the outputs "corr.data",
// "cwreal.data"/"cwimag.data" and "res_corr.data".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/state.hpp"

namespace tirk {

// The deck reader's check step (after group bfield): writes "corr.data",
// prints the relative discrepancy, reads group pcontour, calls plotcorr on
// request and ends the run when chkcorr is set.
void check_expansion(State& s);

// Relative discrepancy (%) of lead ialf's expansion from its exact
// correlation function (the whole energy axis) over t in [0, 2] at steps
// of dt, as the check reports it (orbitals, spin, sign and action of the
// check).
double lead_discrepancy(State& s, int ialf, double dt);

// What helps an expansion of the deck's band shape and pole scheme that
// misses its exact function: the advice of the check's warning and stop.
std::string expansion_advice(const State& s);

// Distance of the check's integration line from the real axis: below the
// first Matsubara pole and every band pole of all leads.
double contour_eta(const State& s);

// y_n = sum_k a_k exp(i theta k n) for n = 0 .. nout-1, all at once (chirp
// transform by FFT, O((nin + nout) log) instead of nin * nout): the
// check's time sums over the uniform part of its quadrature nodes.
std::vector<cplx> chirp_sums(const std::vector<cplx>& a, int64_t nout, double theta);

// Tabulates J(z) f(z) exp(i tour z/hbar) of lead 1 over a grid of the upper
// complex plane into "cwreal.data" and "cwimag.data".
void plotcorr(State& s);

// Writes the expansion terms of lead 1, sign 1, spin 1, orbital 1 to
// "res_corr.data".
void outputcorr(const State& s);

}  // namespace tirk
