// Eigen-analysis of the system Hamiltonian with the choice of the initial
// reduced density matrix, and the projector onto chosen eigenstates with the
// projected operator tables.
#pragma once

#include <cstdint>
#include <vector>

#include "module/state.hpp"

namespace tirk {

// occ(s) = sum over orbitals of Re Tr(n(i,s) dm); w1, w2 are nrho x nrho work.
void getocc(State& s, double* occ, const cplx* dm, Z2& w1, Z2& w2);
void analyze_hs(State& s, const Z2& h);
void buildprojector(State& s);

// A set of degenerate eigenstates (numbers first..last in ascending order
// of energy) of which the projector keeps some but not all.
struct DegenerateCut {
  int32_t first, last;
  std::vector<int32_t> kept;
};

// The degenerate sets of the spectrum e (ascending; neighbours equal within
// 1e-8 of the largest magnitude, at least 1e-12) that the kept states cut.
std::vector<DegenerateCut> degenerate_cuts(const std::vector<double>& e, const std::vector<bool>& kept);
void checkamsprojector(State& s);

}  // namespace tirk
