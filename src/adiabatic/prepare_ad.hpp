// Propagator tables of the adiabatic mode.  An ADO that would carry one
// more fast mode than the top tier holds is not a variable: it follows the
// ADO below it through the propagator of its fastest mode,
//   K_d = (m-1)! (iL - gamma_d)^-m        (bare system Liouvillian L), or
//   the same with a second-order self-energy of all reservoir terms
//   (self-consistent Born, lscba_ad),
// applied to the coupling operator of the drawer.  prepare_ad builds, per
// drawer d, the time-local tables (K_d on the operator as a vector:
// zgefnl, zgefnr, nrho x nrho) and the time-nonlocal ones (K_d times the
// left/right multiplication superoperator: zgelvl, zgelvr, nrho^2 x
// nrho^2), their sums per system operator, all of them as coordinate lists
// with the cutoff 1e-15, and the maps of the Liouville index.  The
// Liouvillian's eigen-data (zmatder, dvalder, nnzeig) are left for H.
//
// H is hs (igroundsteady 0) or hs + dhs as dhs stands at the call; the
// caller sets dhs (at t = 1e20 for the stationary product).
#pragma once

#include "module/state.hpp"

namespace tirk {

void prepare_ad(State& s);

// n! in double precision; a negative n stops the run.
double dfactorial(int32_t n);

}  // namespace tirk
