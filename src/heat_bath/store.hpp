// The bosonic ADO store rho_hb(nrho, nrho, nunk, nbath_hb) and its restart
// from "rho_hb.data" (stream file: norbs, nspin, ncor, ntier, nalf,
// nmode_hb, ncor_hb, nbath_hb as int32, the number of ADOs N as int64, then
// for each bosonic index the N ADOs column by column).
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Allocates rho_hb zeroed and records its size in mem_hb (storage that
// cannot be had stops the run naming the array).
void allocate_rho_hb(State& s);

// The restart: allocates rho_hb and fills it from "rho_hb.data", saved by a
// run of the same model and bath, with the same or another number of tiers
// (nado_tier: the per-tier ADO counts of this run).  A file whose sizes,
// tiers or length do not fit, or that holds a value that is not finite, is
// refused with a message; nothing is read out of place.
void restore_rho_hb(State& s, const L1& nado_tier);

}  // namespace tirk
