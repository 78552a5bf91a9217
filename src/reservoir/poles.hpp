// Pole sets of the Fermi function f(x) = 1/(1 + e^x), x = (e - mu)/kT:
//
//   f(x) ~ 1/2 + sum_k c_k [ 1/(x - p_k) + 1/(x + p_k) ]
//
// with N = nmats pole pairs common to all leads.  The generators fill the
// residues c_k (coef), the poles p_k (pole(:,1), upper half plane) and their
// conjugates (pole(:,2)); eigv keeps the eigenvalues the poles come from.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "module/state.hpp"

namespace tirk {

// Polynomial-function decomposition: zeros of the Taylor polynomial of
// cosh(x/2) of degree 2n (companion matrix, zgeev); every residue is -1.
// eigv(n), coef(n) and pole(n, nsgn) are allocated by the caller; nsgn is
// not used (both columns are always filled).
void zpout_pfd(int32_t n, int32_t nsgn, ZVec& eigv, ZVec& coef, ZMat& pole);

// [n-1/n] Pade spectrum decomposition (two tridiagonal eigenproblems,
// dsyev); prints the residues.  Same argument shapes as zpout_pfd.
void zpout_psd(int32_t n, int32_t nsgn, ZVec& eigv, ZVec& coef, ZMat& pole);

// Copies the fixed pole table chosen by itype_psf (requires psfjob and
// n = the table's length): coef(n), pole(n, nsgn), both columns equal.
void zpout_psf(const State& s, int32_t n, int32_t nsgn, ZVec& coef, ZMat& pole);

// Allocates cpeigv, cpcoef (nmats) and cppole (nmats, nsgn) and fills them
// by the chosen scheme: PFD, PSD (also under psdlor and psdfff) or PSF.
// Nothing is done for the Matsubara expansion.
void build_pole_scheme(State& s);

// Real Fermi function 1/(1 + exp((e - mu)/kT)), 0 above +200 and 1 below
// -200 in the exponent.  A kT that is not positive stops the run.
double fermi(double e, double mu, double kT);

// Fermi function at a complex x (in units of the lead's kT) from the pole
// set in use: cppole(:, isgn)/cpcoef for PFD, PSD, PSD_LOR and PSD_FFF,
// the Matsubara poles otherwise.  ialf is not used (the set is common).
cplx fermifunc(const State& s, int32_t isgn, int32_t ialf, cplx x);

}  // namespace tirk
