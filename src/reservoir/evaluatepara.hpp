// The deck reader: the deck head, the physics groups and the reservoir
// correlation expansion.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Most Lorentzians of a band per lead and spin (group `band`, key `nband`):
// each is one band term of the expansion, as many as the pole terms allow.
inline constexpr int32_t maxband = 1200;

// Reads the deck head and every physics group, numbers the drawers and
// expands the lead correlation functions; returns the job selector `init`.
int32_t evaluatepara(State& s);

// The parts of the deck reader that read the lead groups.
void read_bathcorr(State& s);
void read_band(State& s);
void set_total_linewidths(State& s);
void read_leadpara(State& s);
void read_combineleads(State& s, int32_t init);
void read_flux0(State& s);
void read_ddots(State& s);

// The linewidth of relative units (`runits` = 1): the sum over the leads of
// each lead's largest coupling, in meV: the head's linewidths, or with
// `lspcor` the rows (largest over orbitals and spins).  Currents are then in
// e*Gamma/hbar and times in hbar/Gamma.
double relative_unit_linewidth(const State& s);

}  // namespace tirk
