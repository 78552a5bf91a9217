// Numbering of the reservoir modes.  A drawer is one exponential term of one
// lead correlation function, addressed by (sign isgn, lead ialf, orbital
// iorbs, spin ispin, term icor).  The hierarchy works with flat numbers:
//
//   iopr  = ialf + nalf*((iorbs-1) + norbs*((ispin-1) + nspin*(isgn-1)))
//   isopr = iorbs + norbs*((ispin-1) + nspin*(isgn-1))
//   idraw = icor + ncor*(iopr-1)
//
// so all modes of sign 1 come first and the partner of the other sign lies
// ndrawer/2 (nopr/2) away.  The three look-ups are pure and thread-safe.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

[[noreturn]] void look4drawer_refused(int32_t icor);

// Operator number of (isgn, iorbs, ispin, ialf).  Arguments are not checked.
inline int32_t look4operator(const State& s, int32_t isgn, int32_t iorbs, int32_t ispin,
                             int32_t ialf) {
  const Info1& i1 = s.info1;
  return ialf + i1.nalf * ((iorbs - 1) + i1.norbs * ((ispin - 1) + i1.nspin * (isgn - 1)));
}

// System-operator number of (isgn, iorbs, ispin).  Arguments are not checked.
inline int32_t look4sysopr(const State& s, int32_t isgn, int32_t iorbs, int32_t ispin) {
  const Info1& i1 = s.info1;
  return iorbs + i1.norbs * ((ispin - 1) + i1.nspin * (isgn - 1));
}

// Drawer number of (isgn, ialf, iorbs, ispin, icor) -- the lead comes second.
// A negative icor stops the run; icor = 0 is allowed.
inline int32_t look4drawer(const State& s, int32_t isgn, int32_t ialf, int32_t iorbs,
                           int32_t ispin, int32_t icor) {
  if (icor < 0) look4drawer_refused(icor);
  return icor + s.info1.ncor * (look4operator(s, isgn, iorbs, ispin, ialf) - 1);
}

// Memory order of the terms: dmemexp (decay rate of each term of lead 1 in
// energy units, sorted in decreasing order), kmats (term of each rank) and
// kpmats (rank of each term); printed.  Needs the pole tables and couplings.
void build_memory_order(State& s);

// Operator maps jpm, jalf, jorbs, jspin, jredex.
void build_operator_tables(State& s);

// Drawer maps mpm, ilead, morbs, mspin, mcor, mopr, msopr, dipm, mdrude,
// mmats, mfreq, mnfff, mmfff and iredex.
void build_drawer_tables(State& s);

// cgamma(idraw) := cgama of the drawer's term (the diagonal orbital pair
// with off-diagonal coupling).
void copy_cgamma(State& s);

}  // namespace tirk
