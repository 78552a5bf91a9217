// The groups and checks of a time evolution's set-up.  Every check runs
// before any time-series file is opened, so a refused deck leaves the
// results of an earlier run in the folder as they were.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Largest number of time steps a run may take (tmax / dt).
inline constexpr int64_t max_td_steps = 100000000;

// dt positive and finite, tmax finite and at least dt, tmax / dt at most
// max_td_steps (and dt large enough to advance t at tmax); nresume >= 1
// with lresume.
void check_td_steps(State& s);
// The readers below take echo = false in the job's early checks (tirk.cpp):
// the values are read and refused there, before the first solve; the lines
// of a good group come where the time evolution reads it again.
// Group deltav and its amplitude rows (stored as frequencies in deltav_amps).
void read_deltav(State& s, bool echo = true);
// The ADO chosen for "ado.data" must exist (lchkado).
void check_chkado(const State& s);
// fieldtype -1 (lead pulse) and ldeltav cannot be combined.
void check_deltav_field(const State& s);
// After the excitation of a fresh time evolution (init 4): a lead pulse
// (fieldtype -1) or bias step (ldeltav) acts only on the auxiliary density
// operators, all zero at a fresh start, so it changed nothing: say so.
void warn_lead_kick_on_fresh_start(const State& s);
// Group inifield: lfld.
void read_inifield(State& s);
// Group tdjob: tdmethod.
void read_tdjob(State& s);
// Group td4ground: ltd4gr, jconvg, tref.
void read_td4ground(State& s, bool echo = true);
// Group localtemp: linfcom, nstep_loc.
void read_localtemp(State& s, bool echo = true);
// The propagator's line and the refusals of the Chebyshev propagator.
void check_tdmethod(const State& s, bool echo = true);

}  // namespace tirk
