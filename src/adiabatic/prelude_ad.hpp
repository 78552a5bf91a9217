// Set-up of the adiabatic mode (lad): the dissipative modes (drawers) are
// split into slow ones, which the hierarchy carries as ADO indices, and fast
// ones, whose ADOs beyond the top tier are eliminated through propagator
// tables (prepare_ad.hpp).  prelude_ad runs once, after the reservoir
// expansion has numbered the drawers and before the hierarchy is
// enumerated; it refuses the options the mode does not combine with, ranks
// the drawers from slow to fast, chooses the slow set, checks that every
// reservoir operator has the same slow terms, and reports all of it.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Largest degenerate set whose permuted chain is supported: the chain runs
// over k! orderings of k steps each, and its tables hold k^2 k! entries.
inline constexpr int32_t max_degen_chain = 8;

void prelude_ad(State& s);

// With lad: the switches the adiabatic mode does not combine with, refused
// in this order, each with its two lines: ltrun_der, lsimple, the heat bath
// (lhb, passed in since the main program checks it before the bath is set
// up).  Without lad it does nothing.
void refuse_ad_unavailable(const State& s, bool lhb);

// The lines of the main program when lcheck_ad stops the run after the
// set-up.
void report_lcheck_ad();

}  // namespace tirk
