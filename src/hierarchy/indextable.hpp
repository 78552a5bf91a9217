// The ADOs of the hierarchy and their catalogue, the index table.
//
// An ADO of tier t >= 2 is a list of t-1 drawers (balls in drawers): each
// ball gets a reservoir operator and then a memory term.  The operator lists
// are non-decreasing multisets; of each Hermitian-conjugate pair of multisets
// only the lexicographically smaller one is kept (the other is reached as the
// conjugate of a stored ADO).  Within a run of equal operators the memory
// terms are non-decreasing, so a drawer may occur twice.  Records are sorted
// per tier afterwards (sortindex.hpp) for the bisection searches.
//
// Set-up order (each routine callable on its own, in this order):
//   hierarchy_estimate   sizes of every tier (upper bounds), allocates the
//                        per-tier count vectors; refuses overflow and tiers
//                        beyond max_ntier
//   allocate_indextable  index and operator tables at the estimated lengths
//   read_filter          group filter with its checks
//   build_indextable     enumeration of every tier, sort, screening, shrink,
//                        filter table, range report, final nunk and lindex
#pragma once

#include <cstdint>
#include <vector>

#include "module/state.hpp"

namespace tirk {

// Number of operator multisets (nset) of tier itier and the number of ADOs
// they give without any reduction (nado); 1 and 1 for tier 1.  A count that
// does not fit 64 bits stops the run with the sizes.
void calclength(const State& s, int32_t itier, int64_t& nado, int64_t& nset);

// Per-tier estimates (nado_tier, nset_tier allocated with ntot entries),
// report table and totals nunk, lindex, ncomb, loprtable.  Sets ntot from
// ntier and ntier_ad (adiabatic mode is set up before).
void hierarchy_estimate(State& s, L1& nado_tier, L1& nset_tier);

// Allocates indextable, oprtable, the eight range arrays and the scratch
// vectors at the estimated lengths.
void allocate_indextable(State& s);

// Group filter and its checks.
void read_filter(State& s);

// Enumerates tier itier into oprtable and indextable; nado_tier(itier) and
// nset_tier(itier) become the counts found.
void ball2drawer(State& s, int32_t itier, L1& nado_tier, L1& nset_tier);
// The same for tier ntier under the long-memory filter.
void ball2drawer_filter(State& s, int32_t itier, L1& nado_tier, L1& nset_tier);

// All increasing mlen-tuples of 1..nlist, tuple after tuple.
void buildcombination(int32_t nlist, int32_t mlen, std::vector<int32_t>& table, int64_t& count);
// All m^n sequences of length n over 1..m, last position fastest.
void assigndrawer(int32_t n, int32_t m, std::vector<int32_t>& table, int64_t& count);

// filtertable(ADO) := number of its long-memory drawers.
void buildfilter(State& s);

// Enumeration of all tiers, sort, screening, shrink, filter table and the
// range report; nunk and lindex final afterwards.
void build_indextable(State& s, L1& nado_tier, L1& nset_tier);

// Sort and screening of the index table.
void sortindextable3(State& s);
void quicksort_index(State& s, int32_t itier);
// flag := 1 when r2 is smaller than r1, else 0.
void swapornot(int32_t n, const int32_t* r1, const int32_t* r2, int32_t& flag);
// Screens tiers 3.. (lsimple) and compacts the table in place;
// nado_tier(t) := number kept.  Nothing when ntot < 3.
void examindextable(State& s, L1& nado_tier);
// Recomputes the ranges from nado_tier and shrinks indextable to its final
// length.  Nothing when ntot < 3.
void clearindextable(State& s, const L1& nado_tier);

}  // namespace tirk
