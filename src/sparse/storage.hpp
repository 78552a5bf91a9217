// The ADO store in use, dense or sparse (jobinfo.lsparse): the routines that
// work on either hand over here to the one of the store.
#pragma once

#include "module/state.hpp"

namespace tirk {

// The fresh initial state (initialize1_dense or initialize1_spa).
void initialize1(State& s);
// The restart from the saved state (initialize2_dense or initialize2_spa);
// nado_tier holds the per-tier ADO counts.
void initialize2(State& s, const L1& nado_tier);
// rhosys := ADO 1 of the store in use.
void refresh_rhosys(State& s);
// The check of the state held: checkrho_spa, or the dense diagnostics.
void checkrho(State& s);

}  // namespace tirk
