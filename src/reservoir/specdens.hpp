// Lead spectral densities J(z) and occupations f(z) at complex energies, and
// the half-linewidth couplings of a band made of Lorentzians.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// J(z) of lead ialf, spin ispin, orbital pair (iorbs, jorbs); z in deck
// energy units.  Band shape by ispectral (0 Lorentzian about bcenter,
// 1 Gaussian, 2 sinc^2) or the band of Lorentzians (lband); spin-polarised
// couplings (lspcor) rescale by dlw_sp/linewidth.
cplx specdensfunc(const State& s, int32_t ialf, int32_t ispin, int32_t iorbs, int32_t jorbs,
                  cplx z);

// Spin-resolved linewidth dlw_sp of orbital iorbs, spin ispin, lead ialf
// (lspcor); with identical leads combined, lead 1 carries their sum.
double spin_linewidth(const State& s, int32_t iorbs, int32_t ispin, int32_t ialf);

// Band of Lorentzians sum_b coef*W^2/((z-E)^2+W^2); z in internal units.
cplx calc_spectral_band(const State& s, int32_t ispin, int32_t ialf, cplx z);

// Occupation of lead ialf at complex energy z (deck units): the Fermi
// function for isgn = 1, one minus it otherwise; no overflow for large z.
cplx foccfunc(const State& s, int32_t isgn, int32_t ialf, cplx z);

// zxip for leads 1..nl from the head's linewidths (0.5*linewidth on the
// diagonal; 0.5*dlw_sp per spin with lspcor) or, with offcor and group `coupling` asking for it, from the
// matrices that follow that group.
void zxip_band(State& s, int32_t nl);

}  // namespace tirk
