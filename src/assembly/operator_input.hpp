// The hierarchy operator's narrow inputs (heom/inputs.hpp) filled from a
// job's state: its dimensions and switches, views of its coefficient and
// operator tables, the walk of its coupling table, the truncation's
// eigen-data and the adiabatic tables.  The views stay valid while the
// state's tables are not built anew; context_key tells when they are.
#pragma once

#include <cstdint>

#include "heom/inputs.hpp"
#include "module/state.hpp"

namespace tirk::heom {

ContextInput context_input(const State& s);
OperatorTables operator_tables(const State& s);

// A fingerprint of everything the context is built from: tiers, coupling
// table, switches, thread count aside.
uint64_t context_key(const State& s);

}  // namespace tirk::heom
