// The dense ADO store: the fresh initial state, the restart from a saved
// state, and the copy of the reduced density matrix (ADO 1) into rhosys.
//
// The store rho(nrho, nrho, nunk) is allocated without a serial zero fill;
// the ADOs are zeroed in one parallel loop, so each thread first touches the
// pages it works on.
#pragma once

#include <cstdint>
#include <string>

#include "module/state.hpp"
#include "system/model_start.hpp"

namespace tirk {

// Allocates the store and sets ADO 1 (default: the fully occupied state;
// iguess spin states for two spinful orbitals; grandom; group readini) and
// every higher ADO to zero.  (initialize1 of sparse/storage.hpp chooses the
// store.)
void initialize1_dense(State& s);

// Whether ADO 1 of the run's start is a random draw: grandom, not replaced
// by group readini, a saved state or a tape.
bool random_start(const State& s);

// Allocates the store and fills it from "variables.sav" (a save of the same,
// a shallower or a deeper hierarchy); nado_tier holds the per-tier ADO
// counts (tiers 1..ntot).
void initialize2_dense(State& s, const L1& nado_tier);

// rhosys := ADO 1.
void refresh_rhosys_dense(State& s);

// Group readini (lreadini, lreadmat, lreadfile); returns the 0-based deck
// line where the rows after the group begin.
size_t read_readini(State& s);

// Allocates rho (nrho, nrho, nunk) and sets every ADO to zero in parallel;
// returns the size in MB.  Stops with the allocation message on failure.
double allocate_rho(State& s);

}  // namespace tirk
