// The bosonic heat bath: one bath of phonons coupled to the occupation of
// every orbital through its own mode (nmode_hb = norbs), each mode with a
// spectral density J_m(w) of one of three models, and its correlation
// function
//
//   C_m(t) = (1/pi) Int J_m(w) b(beta w) e^(-i w t) dw,   b(x) = 1/(1 - e^(-x)),
//
// expanded into exponentials (and t-exponentials for the super-Drude model)
// from the residues of the lower half-plane: the Pade poles of b and the
// poles of J.  Every term later becomes one bosonic index of the hierarchy.
//
// Group heat_bath (keys lhb, lscba, dinvbeta_hb, npade_hb, ndrude_hb,
// itype_hb) is followed, with lhb, by rows: the D widths Omega_i, for the
// Einstein model the D centres w_i, then for each mode the D strengths
// Gamma_i.  Energies are read in the deck's unit and kept divided by hbar.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/deck.hpp"
#include "module/state.hpp"

namespace tirk {

// Largest npade_hb (Pade poles of b) and ndrude_hb (spectral terms) a deck
// may ask for.
inline constexpr int32_t kMaxTermsHb = 100;

// Reads group heat_bath into hb after setting its defaults; returns the
// deck line where the rows that follow the group begin.
size_t read_heat_bath(Hbmod& hb, const Deck& deck);

// The whole set-up: group, rows, units, Pade decomposition of b, the
// expansion tables of every mode, their print, and the check of mode 1
// against the exact correlation function ("corr_hb.data").  With lhb off it
// only sets nmode_hb and reads the group.
void prelude_hb(State& s);

// J(w) of model itype (1 Drude, 2 super-Drude, 3 Einstein phonon) for mode
// imode at complex frequency w (internal units).
cplx calc_spectral_hb(const Hbmod& hb, int32_t itype, int32_t imode, cplx w);

// The expansion of C_m(t) from the tables of hbmod (internal units).
cplx corr_hb_expansion(const Hbmod& hb, int32_t imode, double t);

// The check of mode 1 against the exact C_1(t) by quadrature: writes
// "corr_hb.data" (t, expansion, exact for t = 0..2) and reports the
// relative discrepancy.
void check_corr_hb(const State& s);

}  // namespace tirk
