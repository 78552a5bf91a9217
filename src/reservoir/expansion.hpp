// The reservoir correlation expansion: every lead correlation function
//   C(t) = sum_icor cb * exp(cgama * t)
// as a finite sum of exponential modes (drawers).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Last step of the deck reader: pole scheme, couplings and their checks,
// memory order and drawer maps, the coefficient tables, the lead energy
// shifts, the field groups, the check of the expansion and its hand-over.
void build_expansion(State& s, int32_t init);

// The coefficient tables cb, cd, cgama (and focc, dimpf, ctheta), their
// finiteness check, cgamma and the report of the expansion.
void build_expansion_tables(State& s);

// With the Fano fit: the weights ctheta that tie a term with a power of t to
// the term before it, printed with the table of cb and gama.
void fano_chain_weights(State& s, const char* heading);

// Stops the run when a coefficient or exponent is not finite.
void check_expansion_finite(const State& s);

}  // namespace tirk
