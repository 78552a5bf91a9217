// Linewidth matrices and lead couplings: zlwmat, zxip, dwp, gammap (and
// dxip), with the checks of the coupling matrices and the tables of the
// spectral function on the frequency grid.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Builds zlwmat, zxip, dwp, gammap for every lead (group `coupling` and its
// matrices with offcor), prints/checks them (checkspectral, or the flux
// matrices) and calls makespectral.
void build_couplings(State& s);

// Prints the real coupling matrices of leads 1 and 2, checks symmetry and
// non-negative definiteness (stops on a violation) and writes the checked
// values back into linewidth(1..2, :).
void checkspectral(State& s);

// zlwmat for the non-Lorentzian shapes and the energy-dependent flux
// option; the spectral function on the frequency grid when nfreq > 0.
void makespectral(State& s);

}  // namespace tirk
