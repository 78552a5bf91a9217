// Older sorts of the index table, kept beside the per-tier quicksort that
// the set-up uses (indextable.hpp): each treats a tier as consecutive blocks
// of records and exchange-sorts the blocks.  They order a tier completely
// only when its blocks already have the structure they assume (sorted
// blocks of ncor records that do not interleave for sortindextable; sorted
// blocks of one operator multiset, ncor^nballs records each, for
// sortindextable2).  A record is `n` 32-bit drawer numbers; records compare
// lexicographically, first entry most significant.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Tiers 2..ntier in blocks of ncor records, each block placed by its first
// record.
void sortindextable(State& s);
// Exchanges the nblock entries of b1 and b2 when the first record of b2 is
// smaller than that of b1.
void compare4sort(int32_t n, int64_t nblock, int32_t* b1, int32_t* b2);

// Tiers 2..ntier in blocks of ncor^nballs records (one operator multiset);
// two blocks are merged when the operator of the earlier block's first
// drawer is not smaller than the later one's.
void sortindextable2(State& s);
// Merges two sorted blocks of nblock entries each: afterwards b1 holds the
// smaller half of their records and b2 the larger half, both sorted.  Each
// record of b2 is placed by bisection (findpost) and the records behind it
// shifted.
void compare4sort3(int32_t n, int64_t nblock, int32_t* b1, int32_t* b2);
// The same merge record by record: a record of b2 smaller than one of b1
// takes its place, and the displaced record moves down b2 to its place.
void compare4sort2(int32_t n, int64_t nblock, int32_t* b1, int32_t* b2);

// pos := where record rec belongs among the sorted records low..high
// (1-based) of table: low when rec is smaller than record low, high + 1
// when greater than record high, else the first record not smaller than rec.
void findpost(int32_t n, const int32_t* rec, const int32_t* table, int64_t low, int64_t high,
              int64_t& pos);

}  // namespace tirk
