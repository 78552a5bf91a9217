// The dense ADO store on file, and the index table it belongs to:
//
//  D  dense state ("variables.sav", ".gr", ".st", "variables_td.sav"),
//     unformatted sequential: record (norbs, nspin, ncor, ntier, nalf) int32;
//     record nunk int64; one record per ADO of nrho*nrho complex values,
//     column by column.
//  I  index table ("indextable.sav"), stream: lindex int64, then
//     indextable(1..lindex) int32.
//
// The checks every saved-state reader and writer shares are here too: a
// writer refuses a state holding a value that is not a finite number; a
// reader opens only a regular file and compares its length with the one
// its layout gives before it reads a value.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/state.hpp"

namespace tirk {

// Bytes of each layout for the current sizes.
int64_t state_dense_bytes(const State& s);

void write_state_dense(const State& s, const std::string& name);
void write_indextable(const State& s);

// The one reader of every dense saved state: with `tiers` (the ADO count of
// each tier of this run) a state of another number of tiers is read into
// the first tiers (a state of fewer tiers leaves the ADOs of the added ones
// as they are), and the saved "indextable.sav" must agree with this run's
// index table over those tiers; without, the file must hold exactly this
// hierarchy.  A file that is not a regular file, of another hierarchy, of
// the wrong length or holding a value that is not a finite number stops
// the run with `who`: and the file named.
void read_state_dense(State& s, const std::string& name, const std::string& who,
                      const L1* tiers = nullptr);

// "<who>: error! incompatible <name> " and the reason with its values;
// stops the run.
template <class... V>
[[noreturn]] void refuse_state_file(const std::string& who, const std::string& name, const std::string& why,
                                    const V&... values) {
  auto& rep = report();
  rep.blank();
  rep.w(who + ": error! incompatible <" + name + "> ");
  rep.w(who + ": " + why, values...);
  stop_run();
}
// A header word (1-based: norbs, nspin, ncor, ntier, nalf) that differs
// from this run's: the refusal above, then a line naming the quantity and
// the way on (remove the file, or start afresh).
[[noreturn]] void refuse_header_word(const State& s, const std::string& who, const std::string& name, int word,
                                     int32_t read, int32_t current);
// The file can be read: a regular file (never a FIFO waited on), openable.
void check_state_readable(const std::string& who, const std::string& name);
// ... and holds exactly `want` bytes.
void check_state_length(const std::string& who, const std::string& name, int64_t want);
// A state is never saved with a value that is not a finite number: a run
// that diverged stops before it could replace a good file with it.
void require_finite_state(const std::string& name, std::span<const cplx> v);

}  // namespace tirk
