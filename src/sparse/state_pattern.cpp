/*
 * Ties a saved sparse state to the pattern its values are laid out on, through a small sidecar
 * file. Writing sums the finished state file and the pattern, then stores both results; reading
 * sums the state file again and returns a verdict together with the recorded tier sums. The
 * pattern itself is compared only afterwards, in fits, which recomputes the sums from the run's
 * own tables. require_state_pattern runs the whole sequence and either returns, warns or stops the
 * run.
 */
#include "sparse/state_pattern.hpp"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "base/fnv.hpp"
#include "base/stop.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"

namespace tirk {

namespace {

// Eight characters with no terminating zero, so it must be written and compared with an explicit
// length of 8.
constexpr char kPatternMagic[8] = {'T', 'I', 'R', 'K', 'S', 'P', 'P', 'T'};

// The checksum of a saved state, with a seed of its own.
struct StateSum : WordSum {
  // File checksums and tier sums both start from this seed. Changing it would make existing
  // sidecars fail the file checksum, and their states would then be refused as stale.
  StateSum() : WordSum(0x13198a2e03707344ull) {}
};

// Checksum of a whole file, read in fixed blocks; false when it cannot be
// read.
bool file_sum(const std::string& name, int64_t& bytes, uint64_t& sum) {
  // When the open fails, bytes and sum are left as the caller set them.
  std::string why;
  std::FILE* f = open_regular_input(name, why);
  if (!f) return false;
  std::vector<unsigned char> buf(size_t{1} << 20);
  StateSum w;
  bytes = 0;
  size_t got = 0;
  while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    w.bytes(buf.data(), got);
    bytes += static_cast<int64_t>(got);
  }
  // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
  // sum from a truncated one.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  sum = w.h;
  return ok;
}

}  // namespace

std::string state_pattern_name(const std::string& name) { return name + ".pattern"; }

// One running sum passes through the tiers and is copied out after each, never reset, so entry t-1
// depends on everything up to tier t. The start positions are not summed themselves; they serve to
// locate the coordinates.
std::vector<uint64_t> tier_pattern_sums(const State& s, int32_t tiers, const PatternView& p) {
  const Matmod& m = s.matmod;
  std::vector<uint64_t> out;
  StateSum w;
  w.mix(static_cast<uint64_t>(s.info1.nrho));
  // (a store laid out by hand, in the tests, may have no index table)
  const bool list = m.ilast.allocated() && m.indextable.allocated();
  int64_t words = 0;
  for (int32_t t = 1; t <= tiers; ++t) {
    // ilast(t) is used as the number of index table words up to the end of tier t. With ilast = 4,
    // 10 the second tier adds words 5 to 10, and the running maximum keeps words from being summed
    // twice.
    const int64_t wl = list ? m.ilast(t) : 0;
    if (wl > words) w.bytes(m.indextable.data() + words, static_cast<size_t>(wl - words) * 4);
    words = std::max(words, wl);
    const int64_t j0 = m.nfirst(t), j1 = m.nlast(t);
    // An empty tier has nlast below nfirst and adds no counts or coordinates, but its number is
    // still mixed in below, so it gets an entry of its own.
    if (j1 >= j0) {
      w.bytes(p.nnz + (j0 - 1), static_cast<size_t>(j1 - j0 + 1) * 4);
      // The coordinates of a tier are taken as one contiguous run, which needs the starts to be
      // chained. If the last ADO starts at 5 with 3 elements, b is 8 and the run ends at position
      // 7.
      const int64_t a = p.ind[j0 - 1], b = p.ind[j1 - 1] + p.nnz[j1 - 1];  // positions a .. b-1
      if (b > a) {
        w.bytes(p.irow + (a - 1), static_cast<size_t>(b - a) * 4);
        w.bytes(p.icol + (a - 1), static_cast<size_t>(b - a) * 4);
      }
    }
    w.mix(static_cast<uint64_t>(t));
    out.push_back(w.h);
  }
  return out;
}

// Call it only once the state file is closed under its final name, since the file is read back
// here for its length and checksum. Returning early leaves any sidecar already there in place.
void write_state_pattern(const State& s, const std::string& name, int32_t tiers, const PatternView& p) {
  const std::string side = state_pattern_name(name);
  if (!s.matmod.nfirst.allocated() || !s.matmod.nlast.allocated()) return;  // no tiers to record
  if (!absent_or_regular(side)) {
    report().w("warning! <" + side + "> is not a regular file: the sparse pattern of <" + name +
               "> is not recorded ");
    return;
  }
  int64_t bytes = 0;
  uint64_t sum = 0;
  if (!file_sum(name, bytes, sum)) return;  // the writer just made it; nothing to tie to otherwise
  const std::vector<uint64_t> sums = tier_pattern_sums(s, tiers, p);
  SafeReplace out(side);
  {
    // The record goes to a temporary name and is closed before the commit, so the side name does
    // not receive a half-written record.
    StreamWriter w(out.temp());
    w.write(std::span<const char>(kPatternMagic, 8), bytes, sum, s.info1.nrho, tiers,
            std::span<const uint64_t>(sums.data(), sums.size()));
    w.close();
  }
  out.commit();
}

void write_state_pattern(const State& s, const std::string& name, int32_t tiers) {
  write_state_pattern(s, name, tiers, present_pattern(s.sparsemod, s.info3.nunk));
}

// Failures are reported through the result, not by stopping: usable stays false, why gives the
// reason and sums is empty. Only a mismatch with the state file also sets stale.
SavedPattern read_state_pattern(const std::string& name) {
  SavedPattern sp;
  const std::string side = state_pattern_name(name);
  if (file_bytes(side) < 0) {
    sp.why = "no <" + side + "> beside <" + name + ">";
    return sp;
  }
  std::string why;
  std::FILE* f = open_regular_input(side, why);
  if (!f) {
    sp.why = "<" + side + "> cannot be read (" + why + ")";
    return sp;
  }
  char magic[8] = {};
  int64_t bytes = -1;
  uint64_t sum = 0;
  int32_t tiers = -1;
  const int64_t have = file_bytes(side);
  // The reads follow the order of the write, and && stops at the first failure. The tier count is
  // bounded and checked against the file length before it sizes the vector; three tiers need
  // exactly 32 + 24 = 56 bytes.
  bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, kPatternMagic, 8) == 0 &&
            std::fread(&bytes, 8, 1, f) == 1 && std::fread(&sum, 8, 1, f) == 1 &&
            std::fread(&sp.nrho, 4, 1, f) == 1 && std::fread(&tiers, 4, 1, f) == 1 && tiers >= 1 &&
            tiers <= 4096 && have == 32 + 8 * static_cast<int64_t>(tiers);
  if (ok) {
    sp.sums.resize(static_cast<size_t>(tiers));
    ok = std::fread(sp.sums.data(), 8, sp.sums.size(), f) == sp.sums.size();
  }
  std::fclose(f);
  if (!ok) {
    sp.sums.clear();
    sp.why = "<" + side + "> is damaged";
    return sp;
  }
  int64_t now_bytes = 0;
  uint64_t now_sum = 0;
  if (!file_sum(name, now_bytes, now_sum)) {
    sp.sums.clear();
    sp.why = "<" + name + "> cannot be read";
    return sp;
  }
  if (now_bytes != bytes || now_sum != sum) {
    sp.sums.clear();
    sp.stale = true;
    sp.why = "<" + side + "> was written for another <" + name + ">";
    return sp;
  }
  sp.usable = true;
  return sp;
}

// A run of 2 tiers can check a file of 5 by comparing with sums[1], but a run with more tiers than
// the file recorded does not fit. The test for tiers below 1 also protects back() from an empty
// vector.
bool SavedPattern::fits(const State& s, int32_t tiers, const PatternView& p) const {
  if (!usable || nrho != s.info1.nrho || tiers < 1 || static_cast<size_t>(tiers) > sums.size() ||
      !s.matmod.nfirst.allocated() || !s.matmod.nlast.allocated())
    return false;
  return tier_pattern_sums(s, tiers, p).back() == sums[static_cast<size_t>(tiers - 1)];
}

void warn_pattern_unchecked(const std::string& who, const std::string& name, const SavedPattern& sp) {
  report().warn(who + ": warning! " + sp.why + ": the sparse pattern of <" + name + "> cannot be checked ");
}

std::string other_pattern_line(const std::string& who, const std::string& name) {
  return who + ": error! <" + name + "> was saved on another sparse pattern (see <" + state_pattern_name(name) + ">) ";
}

std::string stale_pattern_line(const std::string& who, const std::string& name) {
  const std::string side = state_pattern_name(name);
  return who + ": error! <" + side + "> was written for another <" + name + ">: the state was replaced " +
         "without its own sidecar; copy that file's \".pattern\" beside it, or remove <" + side +
         "> to read an older state unchecked ";
}

void refuse_other_pattern(const std::string& who, const std::string& name) {
  report().blank();
  report().w(other_pattern_line(who, name));
  stop_run();
}

void refuse_stale_pattern(const std::string& who, const std::string& name) {
  report().blank();
  report().w(stale_pattern_line(who, name));
  stop_run();
}

void require_state_pattern(const State& s, const std::string& who, const std::string& name, int32_t tiers) {
  const SavedPattern sp = read_state_pattern(name);
  // Stale must be tested first: a stale sidecar is also not usable, and the next branch would let
  // it through with only a warning.
  if (sp.stale) refuse_stale_pattern(who, name);
  if (!sp.usable) {
    warn_pattern_unchecked(who, name, sp);
    return;
  }
  if (!sp.fits(s, tiers, present_pattern(s.sparsemod, s.info3.nunk))) refuse_other_pattern(who, name);
}

}  // namespace tirk
