// The stationary block: group converge, the solver chosen by methodss, the
// report and saved copy of the stationary state; then the Hartree-Fock
// single-particle matrix and the output files of operators, Hamiltonian
// and expansion.
#pragma once

#include "module/state.hpp"

namespace tirk {

// Group converge: read and checked, no line (the job's early checks).
void read_converge_group(State& s);
// Group converge and its lines.
void read_converge(State& s);
void stationary_block(State& s);
// rsdm of the reduced density matrix, one matrix per spin, after `title`.
void print_rsdm(State& s, const char* title);

}  // namespace tirk
