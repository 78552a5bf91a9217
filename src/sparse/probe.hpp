// Tier-by-tier probing of the sparse pattern.
//
// An ADO of tier t couples to its lower-tier partners (one drawer removed)
// through the drawer's operator acting from the left or the right.  The
// probing forms these products numerically on the partners' probe values,
// with random complex weights so that no two terms cancel by accident:
//   A = E1 * sum over lower entries and probed orbitals of
//       (z1 op(a) op(B) + z2 op(B) op(a)),
// E1 being ADO 1 with the values of the reference matrix.  The elements of A
// at or above the threshold are the ADO's pattern, their values its probe
// values for the next tier.  The lower partners are those of the coupling
// table, visited through its one walker, so a partner the table leaves out
// (screening, filtering) is never probed.  An ADO with a drawer whose
// coupling magnitude is at most the threshold stays empty.
//
// The patterns and probe values of the lower tiers are kept in memory, in
// blocks that each hold whole ADOs (no block is ever reallocated); at the
// end they move into the store block by block, so the peak is the store
// itself plus one block.
#pragma once

#include <string>
#include <vector>

#include "module/state.hpp"
#include "sparse/reference.hpp"
#include "sparse/store.hpp"

namespace tirk {

// ADO 1's pattern: the elements of E strictly above the threshold, column
// by column; allocates nnz_spa/ind_spa (nunk), sets nnz_spa(1), ind_spa(1),
// lunk_spa and irow_spa/icol_spa (nnz_spa(1) elements), prints them under
// the prefix `who` and returns E's values there (the seed of the probing).
std::vector<cplx> lay_out_ado1(State& s, const Reference& ref, const std::string& who);

// On entry nnz_spa/ind_spa are allocated, ADO 1's pattern is in
// irow_spa/icol_spa (nnz_spa(1) elements, lunk_spa = nnz_spa(1)) with the
// values of E at its positions in `e1`.  On return the store holds the
// pattern of every ADO, rho_spa allocated (zeroed) with lunk_spa elements.
// Prints one line per tier when `tier_lines`.
void probe_tiers(State& s, const Reference& ref, const cplx* e1, bool tier_lines = true);

// The same on any pattern's arrays (sparse/store.hpp): ADO 1's pattern and
// count in place (lunk = its count), `seed` its probe values.  Every probe
// sum is multiplied from the left by `left` (dense, Hermitian, its upper
// triangle read) when given, else by ADO 1 with the seed values.  The
// value vectors of the pattern end allocated and zeroed.
void probe_pattern(State& s, const Reference& ref, const PatternArrays& pat, const cplx* seed, const Z2* left,
                   bool tier_lines);

}  // namespace tirk
