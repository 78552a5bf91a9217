// Job-switch groups of the deck and the checks that follow them.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void read_jobinfo(State& s);          // group jobinfo
void resolve_pole_scheme(State& s);   // one pole scheme survives; its banner line
void check_jobinfo(State& s);         // checks and messages after the scheme banner
void read_units(State& s);            // group units and the units block
void read_resume(State& s);           // group resume
void read_adiabatic(State& s);        // group adiabatic
void read_perturb(State& s);          // group perturb
void read_omitado(State& s);          // group omitado
void force_ssp_init(State& s, int32_t& init);  // lssp forces init = 7
void hierarchy_summary(const State& s);        // sizes of the hierarchy; ntier >= 2
int32_t read_method(const Deck& deck);          // group method: returns methodss
int32_t read_method(State& s);                 // the same, then its check with group filter
void read_guess0(State& s, int32_t methodss);  // group guess0
// Group project; true when a projector is to be built (by the caller).
bool read_project(State& s);
// Group debug; returns loutput.
bool read_debug(State& s);

}  // namespace tirk
