// Settings of the fixed-table (Prony) scheme: the deck's band centres, band
// widths and number of pole terms are made to agree with the chosen table.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Run right after group leadpara when psfjob is set: bcenter := 0,
// nmats := the table's length, bandwidth(ialf) := dinvbeta(ialf)*rpsf.
// Refuses an unknown itype_psf and a kT that is not positive.
void psf_settings(State& s);

// The chosen table's temperature in units of W/5 (tpsf), for the forming of
// the expansion: exponents are (kT/tpsf)*pole, amplitudes 2*(kT/tpsf)*coef.
double psf_tpsf(const State& s);

}  // namespace tirk
