// The reference matrix of the sparse pattern: the elements of the reduced
// density matrix that can become nonzero are those where E is large, with
// E = exp(0.31415926 H) summed to the 10th power (an operator with the
// connectivity of every power of H), or the weighted projector onto the
// chosen eigenstates when the projector is used, or the same for the
// effective Hamiltonian that off-diagonal lead couplings give.  Also the
// linewidth matrices Gamma that decide which operator products the probing
// of the higher tiers forms.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

struct Reference {
  Z2 e;          // E (nrho, nrho)
  Z3 gamma;      // Gamma(i, j, lead), internal units (norbs, norbs, nlead)
  int32_t nlead = 0;  // leads of the deck head (before identical leads are combined)
  double thr = 0;     // pattern threshold

  // Coupling magnitude of a drawer of orbital iorbs and lead ialf (the
  // diagonal element, or with off-diagonal couplings the row sum), and
  // whether orbital o is probed for it.
  double magnitude(const State& s, int32_t iorbs, int32_t ialf) const;
  bool probes(const State& s, int32_t iorbs, int32_t o, int32_t ialf) const;
};

// Which pattern the reference is for.
struct ReferenceJob {
  const char* who = "prelude_spa";  // prefix of the lines
  // A time evolution: hs is rebuilt from the present reduced density matrix
  // (rhosys, refreshed from ADO 1), and E is formed from the moduli of hs
  // and of every driving term (dhs_envelope), so that the pattern holds
  // every element the Hamiltonian reaches at any time of the run and no
  // cancellation can remove one.
  bool td = false;
  // hs rebuilt from the present reduced density matrix (the correlation
  // functions, which start from the state of the run), E from H itself.
  bool present_rho = false;
};

// Builds H (hs, with the late-time increments under lspdhs; for a time
// evolution as above), checks and prints it, forms E and Gamma; every
// failure stops the run with its line.
void build_reference(State& s, Reference& ref, const ReferenceJob& job = {});

// E in coordinate form: every element at or above the threshold, column
// by column, into row/col/val (reallocated with nrho^2 entries, val zeroed
// beyond the count); nnz is their number.
void reference_to_coo(const Reference& ref, int32_t n, int32_t& nnz, I1& row, I1& col, Z1& val);

}  // namespace tirk
