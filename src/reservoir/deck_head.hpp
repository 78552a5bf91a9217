// The deck head: twelve list-directed items, each starting on a line of its
// own (init, ntier, nmats, norbs, nspin, nalf, then the per-lead band
// widths, linewidths, kT and energy shifts, tmax and dt).
//
// A read takes as many lines as its values need, so a value missing from
// one line shows only items later (a short linewidth line makes the kT read
// take the first value of the next line, and so on, until some read meets
// the first group).  A read error therefore lists the items read so far,
// with their values and lines, and looks for the item where a value is
// actually missing: the first item whose read ran on into the next line
// when, with that item ending on its own line, the rest of the head reads;
// else the item whose value is missing altogether when, with it left out,
// the rest of the head reads and the comment of its line says so (or it is
// the only such item).  "Reads" means: every item reads, the groups follow,
// and the value the plain read failed on is read by an item or lies past
// the head.  That item and its line are the ones reported; when several
// items fit equally, those whose absence leaves every line holding exactly
// its item's values are named.  A line holding more values than its item
// takes (the next line's values read by the item after it) is warned of,
// with the item probably missing, also when the head reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/deck.hpp"

namespace tirk {

struct DeckHead {
  int32_t init = 0, ntier = 0, nmats = 0, norbs = 0, nspin = 0, nalf = 0;
  std::vector<double> bandwidth, linewidth, dinvbeta, engyshift;  // nalf, nalf*norbs, nalf, nalf*nspin
  double tmax = 0, dt = 0;
};

// Reads the head from line 0 of the deck.  read_sizes() reads init .. nalf;
// the caller checks the sizes, then read_rest() reads the other items.  A
// read error is reported as above and stops the run; next_line() is the
// line after the head.
class DeckHeadReader {
 public:
  explicit DeckHeadReader(const Deck& deck) : deck_(deck) {}
  void read_sizes(DeckHead& h);
  void read_rest(DeckHead& h);
  size_t next_line() const { return line_; }

 private:
  const Deck& deck_;
  size_t line_ = 0;
};

}  // namespace tirk
