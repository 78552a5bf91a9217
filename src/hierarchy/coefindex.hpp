// The tier-coupling table: for every ADO of tier >= 2 the partners it couples
// to (lower, same and higher tier, and the virtual next-tier ADOs of the
// terminal-tier truncation), each with the form in which the partner is
// stored and two fermionic signs.  Layout and order: coefwalk.hpp.
//
// Storage is compact, 11 bytes per entry in four arrays (indexcoef int64,
// itypecoef, ifactfcoef, ifactrcoef int8).  The table is built in two
// passes: the first counts every ADO's entries from the layout alone (no
// searches) and sizes the arrays exactly, the second fills them; nothing is
// built twice and no scratch file is needed.
//
// Cache: "coefindex.data" (header, ncoef, 11-byte entries), "auxindex.data"
// (nunk, index_coef_ref, with lsimple ioprref), with lsimple "oprindex.data";
// a sidecar "coefindex.digest" records a digest of everything the table
// depends on (index table, ranges, switches, omitted operators, |cb| under
// lomit, term ranks under lfilter, multi-exponent terms under psdfff).  A
// cache is used only when header and digest match and every entry read is
// consistent with the layout; otherwise it is rebuilt and rewritten.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

void buildcoefindex(State& s);

// Digest of everything the coupling table depends on.
uint64_t coef_digest(const State& s);

// Number of entries each ADO gets (from the layout alone); fills
// index_coef_ref (and ioprref with lsimple) and returns ncoef; lioprindex
// is returned through lopr.
int64_t count_coef_entries(State& s, int64_t& lopr);

}  // namespace tirk
