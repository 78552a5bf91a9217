// The steady-state perturbation job in sparse storage, two runs on one
// pattern: step 1 loads the unperturbed state from "rho_spa.per" and the
// solver writes the right-hand side A rho - e to "rhs_spa.per"; step 2 loads
// both and the solver writes the perturbed state back to "rho_spa.per".
//
// Both files (stream, little-endian): norbs, nspin, ncor, ntot, nalf
// (5 x i4); nunk (i8); the stored values of every ADO that has any, in
// store order (c16 each), that is positions 1..lunk_spa of the store;
// "rhs_spa.per" then holds one more value, the solver's trace row
// (lunk_spa + 1).  Lengths 28 + 16 lunk_spa and 28 + 16 (lunk_spa + 1).
// The pattern is not stored: the files fit only the pattern they were
// written on, so a file whose length differs from the one the present
// pattern gives is refused, as is a value that is not a finite number.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

inline constexpr const char* kRhoPer = "rho_spa.per";
inline constexpr const char* kRhsPer = "rhs_spa.per";

// The initial-state step of the job (init 7), after the sparse pattern:
// rho_spa from "rho_spa.per", rhosys refreshed and printed, and with
// nstep_ssp = 2 rhs_spa (lunk_spa + 1 values, allocated here) from
// "rhs_spa.per" with its norm printed; hs zeroed.  ncount_tier holds the
// ADO count of each tier.  Every error stops the run with its lines;
// nothing is written.
void initialize_ssp(State& s, const L1& ncount_tier);

// The solver's writers: the store's values to "rho_spa.per", and the
// lunk_spa + 1 values of v to "rhs_spa.per".  Each file replaces the old
// one only once complete; a value that is not finite stops the run and
// writes nothing.
void write_rho_spa_per(const State& s);
void write_rhs_spa_per(const State& s, const cplx* v);

}  // namespace tirk
