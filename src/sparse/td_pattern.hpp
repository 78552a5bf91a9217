// The sparse pattern of a time evolution.
//
// The stationary pattern comes from a reference matrix of the stationary
// Hamiltonian.  During a time evolution the driving terms (gate pulses,
// level drives, spin flips, switched fields) may couple Fock states the
// stationary Hamiltonian keeps apart.  The reference of the evolution is
// built from the moduli of hs and of every driving term's operator, scaled
// by a bound of its time profile (system/calcdhs.hpp, dhs_envelope), so a
// term counts whenever it is on during the run, however short its window,
// and no two terms can cancel.  When its pattern is strictly larger than
// the stationary one, the whole store is laid out again (from the cache
// pair "sparse_index_td.data" / "sparse_info_td.data" when it holds this
// reference, else by probing) and every stored value moves to the same
// (row, column) of its ADO in the new layout; positions new to the pattern
// start at 0.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Before the first time step, after the initial state (or the stationary
// solve) and refresh_rhosys.  On return: the store in the layout of the
// evolution with the values carried over; nnztd_hsys, irowtd_hsys,
// icoltd_hsys, cvaltd_hsys the evolution's reference in coordinate form;
// hs rebuilt from the present rhosys (projected under the projector, which
// sets lprojh); dhs at the long-time increment; lprths cleared; the cache
// pair written unless it held this reference.  Every error stops the run.
void prelude_td_spa(State& s);

// Moves the values of the older pattern (the *_spa0 arrays, rho_spa0) into
// the present one, matching (row, column) within each ADO; positions the
// older pattern lacks get 0.  Returns the number of nonzero older values
// whose position the present pattern lacks.
int64_t carry_values(Sparsemod& sp, int64_t nunk);

}  // namespace tirk
