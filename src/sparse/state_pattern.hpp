// The pattern a sparse state file was saved on.  A sparse state ("rho_spa.sav",
// ".gr", ".st", "rho_spa_td.sav", "rho_spa.per", "rhs_spa.per", a tape of a
// sparse run) holds its values by position and no pattern, so it is read
// correctly only onto the pattern it was written on.  Beside each such file
// its writer puts "<name>.pattern" (stream, little-endian):
//
//   0   "TIRKSPPT"                               8 bytes
//   8   bytes of the state file                   i8
//   16  checksum of the state file's bytes        u64
//   24  nrho                                      i4
//   28  T, the tiers covered (the writer's ntot)  i4
//   32  T x u64: checksum of the ADO list (index table words) and the
//       pattern (counts and coordinates) of tiers 1..t, for t = 1..T
//   length 32 + 8T
//
// The per-tier sums let a run of fewer or more tiers check the tiers it
// reads.  The file checksum ties the sidecar to the state it was written
// for: a state copied over another (".st" to ".sav") without its sidecar
// leaves one that does not belong.  That means the state was replaced, and
// its values, read by position, would land on whatever ADOs the old pattern
// had: such a state is refused.  Removing the stale sidecar is how a user
// reads an older state (one written before sidecars) unchecked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/state.hpp"
#include "sparse/store.hpp"

namespace tirk {

std::string state_pattern_name(const std::string& name);

// The per-tier checksums of the first `tiers` tiers of pattern p (ADO list
// of this run's index table).
std::vector<uint64_t> tier_pattern_sums(const State& s, int32_t tiers, const PatternView& p);

// Writes the sidecar of the state file `name` (complete on disk) saved on
// pattern p with `tiers` tiers; the present pattern when p is omitted.  A
// sidecar name that is not a regular file is left alone with a warning.
void write_state_pattern(const State& s, const std::string& name, int32_t tiers, const PatternView& p);
void write_state_pattern(const State& s, const std::string& name, int32_t tiers);

// The sidecar of a state file as read: `usable` false (with the reason)
// when it is missing, unreadable or written for another file.
struct SavedPattern {
  bool usable = false;
  bool stale = false;  // the sidecar belongs to another file: the state was replaced
  std::string why;
  int32_t nrho = 0;
  std::vector<uint64_t> sums;  // sums[t-1] covers tiers 1..t
  // Whether the file's first `tiers` tiers were saved on pattern p.
  bool fits(const State& s, int32_t tiers, const PatternView& p) const;
};
SavedPattern read_state_pattern(const std::string& name);

// "<who>: warning! ...: its sparse pattern cannot be checked".
void warn_pattern_unchecked(const std::string& who, const std::string& name, const SavedPattern& sp);
// The lines of the two refusals below, for a reader that has refused the
// file for its length already and adds what its sidecar tells of the cause.
std::string other_pattern_line(const std::string& who, const std::string& name);
std::string stale_pattern_line(const std::string& who, const std::string& name);
// "<who>: error! <name> was saved on another sparse pattern ...", status 1.
[[noreturn]] void refuse_other_pattern(const std::string& who, const std::string& name);
// "<who>: error! <name.pattern> was written for another <name> ...", with
// how to go on, status 1.
[[noreturn]] void refuse_stale_pattern(const std::string& who, const std::string& name);

// The whole check onto the present pattern: warns when there is no usable
// sidecar, stops when it belongs to another file or names another pattern.
void require_state_pattern(const State& s, const std::string& who, const std::string& name, int32_t tiers);

}  // namespace tirk
