// Eigen-analysis of the system Hamiltonian with the choice of the initial
// reduced density matrix, and the projector onto chosen eigenstates with the
// projected operator tables.
#pragma once

#include "module/state.hpp"

namespace tirk {

// occ(s) = sum over orbitals of Re Tr(n(i,s) dm); w1, w2 are nrho x nrho work.
void getocc(State& s, double* occ, const cplx* dm, Z2& w1, Z2& w2);
void analyze_hs(State& s, const Z2& h);
void buildprojector(State& s);
void checkamsprojector(State& s);

}  // namespace tirk
