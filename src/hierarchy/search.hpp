// Searches of the index table: find the ADO that carries a list of drawers.
//
// Only one member of a Hermitian-conjugate pair of ADOs is stored for most
// operator multisets, so a search tries the list in its own form and then in
// its conjugate form (every drawer mapped to the other sign index, order
// reversed, re-sorted), and reports which one it found (iconj 0 or 1) with
// the parity of the sort that brought the conjugate list into order.
//
// Positions follow one convention: a found record is reported as pos = (its
// first position in indextable) - 1; not found is pos = -1.  ADO number of a
// record found in tier t: ado_of_pos().  Work vectors hold max_ntier entries.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// Bisection over the records of indextable(first..last) of length lrec.
// iop1 = 0: the list as given; iop1 = 1: its conjugate form (sign = parity
// of the exchange sort).  The key searched is left in work(1..lrec).
void findindex(const State& s, int64_t first, int64_t last, int32_t lrec, const int32_t* drawers,
               int32_t lwork, int32_t* work, int64_t& pos, int8_t iop1, int8_t& sign);
// The same on oprtable with jredex (no sign).
void findoprindex(const State& s, int64_t first, int64_t last, int32_t lrec,
                  const int32_t* oprs, int32_t lwork, int32_t* work, int64_t& pos, int8_t iop1);

// A whole list of tier itier (itier - 1 drawers); itier = 1 is ADO 1.
void findanytier(const State& s, int32_t itier, const int32_t* drawers, int64_t& pos,
                 int8_t& iconj, int8_t& sign);
// Tier itier - 1: the drawers without position nomit.  itier = 2: pos 1,
// iconj 0, sign untouched.
void findlowertier(const State& s, int32_t itier, const int32_t* drawers, int32_t nomit,
                   int64_t& pos, int8_t& iconj, int8_t& sign);
// Tier itier + 1: the drawers with nplus inserted.  Not found: iconj -1,
// pos unchanged, no message.
void findhighertier(const State& s, int32_t itier, const int32_t* drawers, int32_t nplus,
                    int64_t& pos, int8_t& iconj, int8_t& signl, int8_t& signr);
// Tier itier: position nomit replaced by ndraw (not greater than the drawer
// that follows it), moved to its place.
void findsametier(const State& s, int32_t itier, const int32_t* drawers, int32_t nomit,
                  int32_t ndraw, int64_t& pos, int8_t& iconj, int8_t& sign);
// Operator table, tier itier + 1: the operators with nplus inserted.
void findoprhigher(const State& s, int32_t itier, const int32_t* oprs, int32_t nplus,
                   int64_t& pos, int8_t& iconj);
// Comparison of a list with the one record at pos + 1: 0 equal, 1 the list
// is smaller, -1 it is greater.
void compareindex(const State& s, int64_t pos, int32_t lrec, const int32_t* drawers,
                  int32_t& result);
void compareoprindex(const State& s, int64_t pos, int32_t lrec, const int32_t* oprs,
                     int32_t& result);

// ADO number of the record found at pos in tier t (t >= 2); ADO 1 for t = 1.
inline int64_t ado_of_pos(const State& s, int32_t t, int64_t pos) {
  if (t <= 1) return 1;
  const Matmod& m = s.matmod;
  return (pos - m.ifirst(t) + 1) / (t - 1) + m.nfirst(t);
}

}  // namespace tirk
