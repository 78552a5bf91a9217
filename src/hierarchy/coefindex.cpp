/*
 * Builds the coupling table of the hierarchy, which lists for an ADO of tier 2 or higher its
 * partner ADOs, each with a conjugation kind and a left and right sign, and keeps it in a disk
 * cache. coef_layout fixes the order of the slots of one ADO and calls a visitor for each;
 * Counter, Filler and Checker are three such visitors and must consume the same number of slots
 * per call. Counting comes first, because its running sums give the offsets at which entries are
 * then filled, loaded or checked. Tables and offsets are 1-based and live in s.matmod. A cache
 * that fails a test is reported and rebuilt, not fatal.
 */
#include "hierarchy/coefindex.hpp"


#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/fnv.hpp"
#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "hierarchy/search.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Relative names, so the cache is looked for and written in the working directory of the process.
const char* const kCoef = "coefindex.data";
const char* const kAux = "auxindex.data";
const char* const kOpr = "oprindex.data";
const char* const kDigest = "coefindex.digest";
// The sidecar's layout: magic, digest, ncoef, nunk, lioprindex, checksum of
// the cached arrays (a sidecar of the earlier layout, without the checksum,
// has another magic and makes the table be rebuilt once).
constexpr char kMagic[8] = {'T', 'I', 'R', 'K', 'C', 'O', 'E', '2'};

// The checksum of the cached arrays, with a seed of its own.
struct CoefSum : WordSum {
  CoefSum() : WordSum(0x9e3779b97f4a7c15ull) {}
};

// The content of the table as cached: every entry and offset.  A flipped
// sign, partner or kind that still looks valid for its slot changes it.
uint64_t content_sum(const State& s) {
  // Writer and reader both call this, so the arrays must stay in one order here. The operator
  // arrays join only under lsimple, the one case in which this code allocates them.
  const Matmod& m = s.matmod;
  CoefSum w;
  w.array(m.indexcoef);
  w.array(m.itypecoef);
  w.array(m.ifactfcoef);
  w.array(m.ifactrcoef);
  w.array(m.index_coef_ref);
  if (s.jobinfo.lsimple) {
    w.array(m.ioprref);
    w.array(m.ioprindex);
  }
  return w.h;
}

// ---------------------------------------------------------------- layout adapters

// Counts slots.
struct Counter {
  // n counts table entries and nopr operator-list values. ntier has to be set before the walk,
  // since a truncation slot takes 1 + ntier entries: with ntier = 3 that is one head and three
  // partners, four in all.
  int64_t n = 0, nopr = 0;
  int32_t ntier = 0;
  void lower(int32_t, int32_t) { ++n; }
  void same(int32_t, int32_t) { ++n; }
  void opr_value(int64_t) { ++nopr; }
  void group_begin(int32_t, int32_t, int32_t) {}
  void group_end(int32_t, int32_t, int32_t) {}
  void higher(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { ++n; }
  void trunc_group_begin(int32_t, int32_t, int32_t) {}
  void trunc_group_end(int32_t, int32_t, int32_t) {}
  void trunc(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { n += 1 + ntier; }
  void ad_group_begin(int32_t, int32_t, int32_t, int32_t) {}
  void ad_group_end(int32_t, int32_t, int32_t, int32_t) {}
  void ad_real(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { ++n; }
  void ad_elim(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const AdElim& e) {
    // This must equal the number of puts in Filler::ad_elim: one, plus k - 1 more for kCompanions
    // or one more for kChain. A lower count would let the fill run into the entries of the next
    // ADO.
    n += 1 + e.extra();
  }
};

// (-1)^k. A negative odd k also gives -1, because its remainder is -1 and not 0.
inline int8_t parity(int32_t k) { return (k % 2 == 0) ? int8_t{1} : int8_t{-1}; }

// Fills the entries of one ADO by searches in the index table.
struct Filler {
  // The ADO sits in tier t and dr holds its t - 1 drawers. The field ado serves only the error
  // message in same().
  State& s;
  int64_t ado;
  int32_t t;
  const int32_t* dr;
  int64_t e;     // 1-based next entry
  int64_t eopr;  // 1-based next operator-list entry

  // Writes at e and steps on, with no bound check of its own: the caller must start e at the
  // offset of the ADO and make exactly the puts that Counter counted.
  void put(int64_t partner, int8_t type, int8_t f, int8_t r) {
    Matmod& m = s.matmod;
    m.indexcoef(e) = partner;
    m.itypecoef(e) = type;
    m.ifactfcoef(e) = f;
    m.ifactrcoef(e) = r;
    ++e;
  }
  // Partner with the drawer at position k taken out. The signs count the drawers to its left and
  // right: for t = 3 there are n = 2 drawers, so k = 1 gives f = 1, r = -1 and k = 2 gives f = -1,
  // r = 1. When the search finds the partner in conjugate form, its sign sg multiplies both.
  void lower(int32_t k, int32_t) {
    int64_t pos = 0;
    int8_t iconj = 0, sg = 1;
    findlowertier(s, t, dr, k, pos, iconj, sg);
    const int32_t n = t - 1;
    int8_t f = parity(k - 1), r = parity(n - k);
    if (iconj == 1) {
      f = static_cast<int8_t>(f * sg);
      r = static_cast<int8_t>(r * sg);
    }
    put(ado_of_pos(s, t - 1, pos), iconj, f, r);
  }
  void same(int32_t k, int32_t d) {
    int64_t pos = 0;
    int8_t iconj = 0, sg = 1;
    findsametier(s, t, dr, k, d - 1, pos, iconj, sg);
    // A same-tier partner is stored with kind 0, and Checker accepts nothing else there, so a
    // search result of any other kind stops the run instead of being recorded wrongly.
    if (iconj != 0) {
      report().w("buildcoefindex: unexpected iout ", iconj, t, ado);
      stop_run();
    }
    put(ado_of_pos(s, t, pos), 0, sg, sg);
  }
  void opr_value(int64_t v) { s.matmod.ioprindex(eopr++) = v; }
  void group_begin(int32_t, int32_t, int32_t) {}
  void group_end(int32_t, int32_t, int32_t) {}
  void higher(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t d) {
    int64_t pos = 0;
    int8_t iconj = 0, sl = 1, sr = 1;
    findhighertier(s, t, dr, d, pos, iconj, sl, sr);
    // A negative iconj is the search's sign for not found. Storing it would put an invalid kind in
    // the table, so the run ends here.
    if (iconj < 0) {
      report().blank();
      report().w("buildcoefindex: error! failed to find higher tier ADO. F1 ");
      stop_run();
    }
    put(ado_of_pos(s, t + 1, pos), iconj, sl, sr);
  }
  void ad_group_begin(int32_t, int32_t, int32_t, int32_t) {}
  void ad_group_end(int32_t, int32_t, int32_t, int32_t) {}
  // Prints the tier, the t - 1 drawers of the ADO and the drawer d that was to be added, so the
  // failing combination can be read from the log. `which` tells the call site apart.
  [[noreturn]] void higher_missing(const char* which, int32_t d) const {
    report().blank();
    report().w(std::string("buildcoefindex: error! failed to find higher tier ADO. ") + which + " ");
    std::vector<int32_t> line;
    line.push_back(t);
    line.insert(line.end(), dr, dr + (t - 1));
    line.push_back(d);
    report().w(std::span<const int32_t>(line.data(), line.size()));
    stop_run();
  }
  void ad_real(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t d) {
    int64_t pos = 0;
    int8_t iconj = 0, sl = 1, sr = 1;
    findhighertier(s, t, dr, d, pos, iconj, sl, sr);
    // F2 marks a failure at tier ntier, F3 one at any other tier.
    if (iconj < 0) higher_missing(t == s.info1.ntier ? "F2" : "F3", d);
    put(ado_of_pos(s, t + 1, pos), iconj, sl, sr);
  }
  // The same-tier ADO of the merged list without position i: its entry
  // (left sign sl, right sign (-1)^(t-i), times the search's sign for the
  // conjugate form).
  void ad_without(const AdElim& e, int32_t i, int8_t sl) {
    // e.w holds e.t drawers, the list of an ADO one tier up, hence the search with e.t + 1 for a
    // partner in tier e.t. The left sign is stored as given even for a conjugate partner;
    // Checker::ad_elim relies on that when it compares the first entry with sl. For e.t = 4 and i
    // = 3 the right sign is parity(1) = -1 before the search's sign.
    int64_t pos = 0;
    int8_t iconj = 0, sg = 1;
    findlowertier(s, e.t + 1, e.w, i, pos, iconj, sg);
    const int8_t sgn = iconj == 1 ? sg : int8_t{1};
    put(ado_of_pos(s, e.t, pos), iconj, sl, static_cast<int8_t>(sgn * parity(e.t - i)));
  }
  void ad_elim(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const AdElim& e) {
    ad_without(e, e.f, static_cast<int8_t>(e.sl));
    if (e.mode == AdElim::kCompanions)
      for (int32_t j = 1; j < e.k; ++j) ad_without(e, e.pos[j], static_cast<int8_t>(e.sl));
    if (e.mode == AdElim::kChain) {
      // the ADO without the whole degenerate set (ADO 1 when none is left)
      int32_t rest[max_ntier], gone[max_ntier], ipos[max_ntier];
      // e.pos holds 1-based positions, so 1 is taken off to index w. With e.t = 5 and e.k = 2,
      // three drawers should remain and the partner lies in tier 4, which is the t - k + 1 that
      // Checker tests.
      for (int32_t j = 0; j < e.k; ++j) gone[j] = e.w[e.pos[j] - 1];
      int32_t nrest = 0;
      findsubvec(e.w, e.t, gone, e.k, rest, nrest, ipos);
      int64_t pos = 0;
      int8_t iconj = 0, sg = 1;
      findanytier(s, nrest + 1, rest, pos, iconj, sg);
      const int8_t sgn = iconj == 1 ? sg : int8_t{1};
      put(ado_of_pos(s, nrest + 1, pos), iconj, sgn, sgn);
    }
  }
  // Whether the top-tier list w without position i survived the screening
  // of the enumeration (lomit, lsimple, lfilter).
  bool top_tier_kept(const int32_t* w, int32_t ntier, int32_t i) const {
    // Repeats the screening on the shortened list, so that trunc can stop with a clear message
    // before it searches for a partner that was never enumerated. The list has ntier - 1 drawers.
    const Matmod& m = s.matmod;
    int32_t l[max_ntier];
    int32_t n = 0;
    for (int32_t k = 1; k <= ntier; ++k)
      if (k != i) l[n++] = w[k - 1];
    if (!omit_keeps(s, ntier, l, n)) return false;
    if (s.filter.lfilter && filter_count(s, l, n) < s.filter.nfilter_count) return false;
    // Two drawers with the same operator rule the list out; lwalf selects whether mopr or msopr
    // decides what counts as the same. Below ntier = 3 the list has at most one drawer and there
    // is no pair to compare.
    if (s.jobinfo.lsimple && ntier >= 3)
      for (int32_t a = 0; a < n; ++a)
        for (int32_t b = a + 1; b < n; ++b) {
          const bool same = s.jobinfo.lwalf ? m.mopr(l[a]) == m.mopr(l[b]) : m.msopr(l[a]) == m.msopr(l[b]);
          if (same) return false;
        }
    return true;
  }
  void trunc_group_begin(int32_t, int32_t, int32_t) {}
  void trunc_group_end(int32_t, int32_t, int32_t) {}
  void trunc(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t d) {
    // Adding d at the top tier would give an ADO beyond the hierarchy, so the merged list w is
    // expressed through its lower partners. The first entry is a head whose partner field holds
    // the drawer d, not an ADO number; code reading the table must not use it as an index. For
    // ntier = 4 and q = 2 the head gets f = -1, r = 1. One entry for each removed position
    // follows, in order.
    const int32_t ntier = s.info1.ntier;
    int32_t w[max_ntier];
    const int32_t q = merge_drawer(dr, t - 1, d, w);
    put(d, 0, parity(q - 1), parity(ntier - q));
    for (int32_t i = 1; i <= ntier; ++i) {
      if (!top_tier_kept(w, ntier, i)) {
        report().blank();
        report().w("buildcoefindex: error! a lower partner of the truncated top tier is not in the hierarchy ");
        report().w("buildcoefindex: ltrun_der=T does not combine with the screening that removed it (lomit, lsimple or lfilter) ");
        stop_run();
      }
      int64_t pos = 0;
      int8_t iconj = 0, sg = 1;
      // w counts as a list of tier ntier + 1, so taking one drawer out leads back to tier ntier.
      // Signs follow the rule of lower().
      findlowertier(s, ntier + 1, w, i, pos, iconj, sg);
      int8_t f = parity(i - 1), r = parity(ntier - i);
      if (iconj == 1) {
        f = static_cast<int8_t>(f * sg);
        r = static_cast<int8_t>(r * sg);
      }
      put(ado_of_pos(s, ntier, pos), iconj, f, r);
    }
  }
};

// Checks the stored entries of one ADO against its layout.
struct Checker {
  const State& s;
  int32_t t;
  int64_t e;  // 1-based next entry
  bool ok = true;

  bool in_tier(int64_t p, int32_t u) const {
    const Matmod& m = s.matmod;
    // The range test must come first: callers pass t + 1 or t - 1, which may name a tier outside
    // the hierarchy, and nfirst and nlast have no valid element there.
    if (u < 1 || u > s.adiabatic1.ntot) return false;
    return p >= m.nfirst(u) && p <= m.nlast(u);
  }
  // Steps e on whether or not the entry is good, so later slots of the ADO stay aligned. A failure
  // is kept in ok and no later good entry clears it.
  bool entry(int32_t u, bool plain_only) {
    const Matmod& m = s.matmod;
    const int8_t ty = m.itypecoef(e), f = m.ifactfcoef(e), r = m.ifactrcoef(e);
    const int64_t p = m.indexcoef(e);
    ++e;
    const bool good = (ty == 0 || (ty == 1 && !plain_only)) && (f == 1 || f == -1) &&
                      (r == 1 || r == -1) && in_tier(p, u);
    ok = ok && good;
    return good;
  }
  // At t = 2 the partner is in tier 1, where the conjugate kind is refused.
  void lower(int32_t, int32_t) { entry(t - 1, t == 2); }
  void same(int32_t, int32_t) { entry(t, true); }
  // Operator-list values are not tested one by one; content_sum covers them.
  void opr_value(int64_t) {}
  void group_begin(int32_t, int32_t, int32_t) {}
  void group_end(int32_t, int32_t, int32_t) {}
  void higher(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { entry(t + 1, false); }
  void trunc_group_begin(int32_t, int32_t, int32_t) {}
  void trunc_group_end(int32_t, int32_t, int32_t) {}
  void ad_group_begin(int32_t, int32_t, int32_t, int32_t) {}
  void ad_group_end(int32_t, int32_t, int32_t, int32_t) {}
  void ad_real(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { entry(t + 1, false); }
  void ad_elim(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const AdElim& el) {
    // entry() would refuse a left sign of 0, so the first slot is tested by hand against el.sl.
    const Matmod& m = s.matmod;
    // the first entry's left sign is that of the merged list (0 when it
    // vanishes)
    const int8_t ty = m.itypecoef(e), f = m.ifactfcoef(e), r = m.ifactrcoef(e);
    ok = ok && (ty == 0 || ty == 1) && f == el.sl && (r == 1 || r == -1) && in_tier(m.indexcoef(e), t);
    ++e;
    if (el.mode == AdElim::kCompanions)
      for (int32_t j = 1; j < el.k; ++j) entry(t, false);
    if (el.mode == AdElim::kChain) entry(t - el.k + 1, false);
  }
  void trunc(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t d) {
    // The head names a drawer, so it is compared with d and not with a tier range.
    const Matmod& m = s.matmod;
    const int8_t f = m.ifactfcoef(e), r = m.ifactrcoef(e);
    ok = ok && m.indexcoef(e) == d && m.itypecoef(e) == 0 && (f == 1 || f == -1) &&
         (r == 1 || r == -1);
    ++e;
    for (int32_t i = 1; i <= s.info1.ntier; ++i) entry(s.info1.ntier, false);
  }
};

// ---------------------------------------------------------------- cache reading

// A binary file read without stopping the run: every read reports success.
class SoftReader {
 public:
  // A failed open leaves f_ null; the reads then return false, and the reason in `why` is not
  // reported.
  explicit SoftReader(const char* path) {
    std::string why;
    f_ = open_regular_input(path, why);
  }
  ~SoftReader() {
    if (f_) std::fclose(f_);
  }
  // Two copies would close the same file twice.
  SoftReader(const SoftReader&) = delete;
  SoftReader& operator=(const SoftReader&) = delete;
  bool good() const { return f_ != nullptr; }
  bool raw(void* p, size_t n) { return f_ && std::fread(p, 1, n, f_) == n; }
  template <class T>
  bool get(T& v) {
    return raw(&v, sizeof(T));
  }
  // A logical takes four bytes in the file and any nonzero value is true. StreamWriter has to
  // store a bool in the same width, or every later field shifts.
  bool logical(bool& v) {
    int32_t w = 0;
    if (!get(w)) return false;
    v = w != 0;
    return true;
  }
  // Looks one byte ahead and puts it back, so the position does not change. Without a file it
  // answers true.
  bool at_end() {
    if (!f_) return true;
    const int c = std::fgetc(f_);
    if (c == EOF) return true;
    std::ungetc(c, f_);
    return false;
  }

 private:
  std::FILE* f_;
};

// Fields stand in file order. The struct as a whole is not the file image, because the compiler
// may pad between bools, ints and doubles; it is read and written piece by piece.
struct Header {
  int32_t ntier, ncor, norbs, nspin, nalf, numfff, ntot, ndrawer_slow, ncor_slow;
  bool lad, lad_fast, lset_fast;
  int32_t idegen_fast, ndegen_fast;
  double dratio_fast;
  bool lfilter;
  int32_t nfilter_count, nfilter_long;
  bool ltrun_der, lsimple, lwalf, lscreen, lomit;
  double dfact_omit;
};

// Both the comparison and write_cache take their values from here. A new field must be added to
// this function, to header_matches and to write_cache, at the same place in the order.
Header current_header(const State& s) {
  const Info1& i1 = s.info1;
  Header h{};
  h.ntier = i1.ntier;
  h.ncor = i1.ncor;
  h.norbs = i1.norbs;
  h.nspin = i1.nspin;
  h.nalf = i1.nalf;
  h.numfff = s.matmod.numfff;
  h.ntot = s.adiabatic1.ntot;
  h.ndrawer_slow = s.matmod.ndrawer_slow;
  h.ncor_slow = s.adiabatic1.ncor_slow;
  h.lad = s.adiabatic.lad;
  h.lad_fast = s.adiabatic.lad_fast;
  h.lset_fast = s.adiabatic.lset_fast;
  h.idegen_fast = s.adiabatic.idegen_fast;
  h.ndegen_fast = s.adiabatic.ndegen_fast;
  h.dratio_fast = s.adiabatic.dratio_fast;
  h.lfilter = s.filter.lfilter;
  h.nfilter_count = s.filter.nfilter_count;
  h.nfilter_long = s.filter.nfilter_long;
  h.ltrun_der = s.jobinfo.ltrun_der;
  h.lsimple = s.jobinfo.lsimple;
  h.lwalf = s.jobinfo.lwalf;
  h.lscreen = s.jobinfo.lscreen;
  h.lomit = s.omitado.lomit;
  h.dfact_omit = s.omitado.dfact_omit;
  return h;
}

// Only reports. The caller returns false, and buildcoefindex then rebuilds the table.
void damaged(const char* why) {
  report().blank();
  report().w("buildcoefindex: coefindex.data found damaged! abort reading ");
  report().w(" ", why);
}

// A header that ends early.
bool short_header() {
  damaged("coefindex.data ends inside its header");
  return false;
}

// Callers print the differing values next, those of the file before those of this run.
void incompatible() {
  report().w("buildcoefindex: coefindex.data found incompatible! abort reading ");
}

// Reads the header of coefindex.data and compares it with the run; prints
// the first difference.  On success ncoef is read and the reader stands at
// the first entry.
bool header_matches(const State& s, SoftReader& in, int64_t& ncoef) {
  auto& rep = report();
  const Header c = current_header(s);
  Header h{};
  int32_t w9[9];
  if (!in.raw(w9, sizeof w9)) return short_header();
  // The order must match the first write of write_cache.
  const int32_t c9[9] = {c.ntier, c.ncor, c.norbs, c.nspin, c.nalf,
                         c.numfff, c.ntot, c.ndrawer_slow, c.ncor_slow};
  if (std::memcmp(w9, c9, sizeof w9) != 0) {
    rep.blank();
    incompatible();
    rep.w(std::vector<int32_t>(w9, w9 + 9));
    rep.w(std::vector<int32_t>(c9, c9 + 9));
    return false;
  }
  if (!in.logical(h.lad)) return short_header();
  if (h.lad != c.lad) {
    rep.blank();
    incompatible();
    rep.w(" ltmp1, lad ", h.lad, c.lad);
    return false;
  }
  // Read even when lad is false, to keep the position in the file, but compared only when lad is
  // set, as these settings have no effect otherwise.
  if (!in.logical(h.lad_fast) || !in.logical(h.lset_fast) || !in.get(h.idegen_fast) ||
      !in.get(h.ndegen_fast) || !in.get(h.dratio_fast))
    return short_header();
  // The distance test is written negated so that a NaN counts as a difference. The tolerance
  // applies to this test alone: coef_digest hashes the exact bits of dratio_fast, so a smaller
  // change still forces a rebuild, only with another message.
  if (c.lad && (h.lad_fast != c.lad_fast || h.lset_fast != c.lset_fast ||
                h.idegen_fast != c.idegen_fast || h.ndegen_fast != c.ndegen_fast ||
                !(std::abs(h.dratio_fast - c.dratio_fast) <= 1e-12))) {
    rep.blank();
    incompatible();
    rep.w(h.lad_fast, h.lset_fast, h.idegen_fast, h.ndegen_fast, h.dratio_fast);
    rep.w(c.lad_fast, c.lset_fast, c.idegen_fast, c.ndegen_fast, c.dratio_fast);
    return false;
  }
  if (!in.logical(h.lfilter) || !in.get(h.nfilter_count) || !in.get(h.nfilter_long)) return short_header();
  if (h.lfilter != c.lfilter || h.nfilter_count != c.nfilter_count ||
      h.nfilter_long != c.nfilter_long) {
    incompatible();
    rep.w(h.lfilter, h.nfilter_count, h.nfilter_long);
    rep.w(c.lfilter, c.nfilter_count, c.nfilter_long);
    return false;
  }
  if (!in.logical(h.ltrun_der)) return short_header();
  if (h.ltrun_der != c.ltrun_der) {
    incompatible();
    rep.w(h.ltrun_der);
    rep.w(c.ltrun_der);
    return false;
  }
  if (!in.logical(h.lsimple) || !in.logical(h.lwalf)) return short_header();
  if (h.lsimple != c.lsimple || h.lwalf != c.lwalf) {
    incompatible();
    rep.w(h.lsimple, c.lsimple);
    rep.w(h.lwalf, c.lwalf);
    return false;
  }
  if (!in.logical(h.lscreen)) return short_header();
  if (h.lscreen != c.lscreen) {
    incompatible();
    rep.w(h.lscreen, c.lscreen);
    return false;
  }
  if (!in.logical(h.lomit) || !in.get(h.dfact_omit)) return short_header();
  if (h.lomit != c.lomit) {
    incompatible();
    rep.w(h.lomit, c.lomit);
    return false;
  }
  // Compared only when lomit is on. As with dratio_fast, the digest later asks for equal bits.
  if (c.lomit && !(std::abs(h.dfact_omit - c.dfact_omit) <= 1e-12)) {
    incompatible();
    rep.w(h.dfact_omit, c.dfact_omit);
    return false;
  }
  return in.get(ncoef) || short_header();
}

// Tries to load the table from the cache into the allocated arrays; false
// (with the reason printed) when it does not fit this run.
bool load_cache(State& s, int64_t ncoef_expect, int64_t lopr_expect) {
  // Expects the arrays allocated to the given counts and the offsets already set by
  // count_coef_entries. Tests run from cheap to costly: header, digest, counts, contents. A false
  // return may leave the arrays partly overwritten, which does no harm because the rebuild writes
  // every entry again.
  auto& rep = report();
  Matmod& m = s.matmod;
  const int64_t nunk = s.info3.nunk;
  const bool simple = s.jobinfo.lsimple;

  SoftReader cf(kCoef);
  int64_t ncoef = -1;
  if (!cf.good()) {
    damaged("coefindex.data unreadable");
    return false;
  }
  if (!header_matches(s, cf, ncoef)) return false;
  // Digest sidecar: the index table and switches the header does not hold,
  // and the checksum of the cached arrays.
  uint64_t content = 0;
  {
    SoftReader dg(kDigest);
    char magic[8];
    uint64_t digest = 0;
    int64_t dn = 0, du = 0, dl = 0;
    // The || chain reads the fields in file order and stops at the first failure. at_end refuses a
    // sidecar with extra bytes, and the digest of the present hierarchy is computed only once the
    // file has the right form.
    if (!dg.good() || !dg.raw(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 ||
        !dg.get(digest) || !dg.get(dn) || !dg.get(du) || !dg.get(dl) || !dg.get(content) ||
        !dg.at_end() || digest != coef_digest(s)) {
      rep.blank();
      incompatible();
      rep.w(" hierarchy differs from the one recorded in <coefindex.digest> ");
      return false;
    }
  }
  // Must stand before the read loop: the arrays hold ncoef_expect entries, and a larger count from
  // the file would write past their end.
  if (ncoef != ncoef_expect) {
    damaged("number of entries differs from the hierarchy");
    return false;
  }
  // Entries: 11-byte records.
  {
    constexpr int64_t chunk = 65536;
    // At most 65536 records of 11 bytes, 720896 bytes, are held at once. The max with 1 keeps the
    // buffer from being empty when there are no entries.
    std::vector<unsigned char> buf(static_cast<size_t>(std::min(chunk, std::max<int64_t>(ncoef, 1))) * 11);
    for (int64_t e0 = 1; e0 <= ncoef; e0 += chunk) {
      // The last block is shorter: with ncoef = 70000 the second starts at e0 = 65537 and has 4464
      // records.
      const int64_t nb = std::min(chunk, ncoef - e0 + 1);
      if (!cf.raw(buf.data(), static_cast<size_t>(nb) * 11)) {
        damaged("coefindex.data ends early");
        return false;
      }
      for (int64_t k = 0; k < nb; ++k) {
        const unsigned char* p = buf.data() + k * 11;
        int64_t partner;
        // Records are 11 bytes apart, so the partner is mostly not aligned for an int64_t; memcpy
        // reads it without relying on alignment.
        std::memcpy(&partner, p, 8);
        m.indexcoef(e0 + k) = partner;
        m.itypecoef(e0 + k) = static_cast<int8_t>(p[8]);
        m.ifactfcoef(e0 + k) = static_cast<int8_t>(p[9]);
        m.ifactrcoef(e0 + k) = static_cast<int8_t>(p[10]);
      }
    }
  }
  // Offsets: they must equal the layout's (the counts per ADO).
  {
    SoftReader ax(kAux);
    int64_t n = 0;
    if (!ax.good() || !ax.get(n)) {
      damaged("auxindex.data unreadable");
      return false;
    }
    if (n != nunk) {
      rep.w("buildcoefindex: error length from <auxindex.data> ");
      rep.w("length(read), length(expected) ", n, nunk);
      return false;
    }
    // One buffer serves both offset lists. The file values are only compared, never taken over, so
    // the table keeps the offsets counted in this run.
    std::vector<int64_t> v(static_cast<size_t>(nunk));
    if (!ax.raw(v.data(), v.size() * 8)) {
      damaged("auxindex.data ends early");
      return false;
    }
    for (int64_t i = 1; i <= nunk; ++i)
      if (v[static_cast<size_t>(i - 1)] != m.index_coef_ref(i)) {
        damaged("entry offsets differ from the hierarchy");
        return false;
      }
    if (simple) {
      if (!ax.raw(v.data(), v.size() * 8)) {
        damaged("auxindex.data ends early");
        return false;
      }
      for (int64_t i = 1; i <= nunk; ++i)
        if (v[static_cast<size_t>(i - 1)] != m.ioprref(i)) {
          damaged("operator-list offsets differ from the hierarchy");
          return false;
        }
    }
  }
  if (simple) {
    SoftReader op(kOpr);
    int32_t nt = 0, ntt = 0;
    int64_t l = 0;
    if (!op.good() || !op.get(nt) || !op.get(ntt)) {
      damaged("oprindex.data unreadable");
      return false;
    }
    if (nt != s.info1.ntier || ntt != s.adiabatic1.ntot) {
      rep.w("buildcoefindex: <oprindex.data> found incompatible! ");
      rep.w(nt, s.info1.ntier);
      return false;
    }
    // The length is checked before the read because ioprindex was allocated for lopr_expect
    // values.
    if (!op.get(l) || l != lopr_expect) {
      damaged("operator list differs from the hierarchy");
      return false;
    }
    if (l > 0 && !op.raw(m.ioprindex.data(), static_cast<size_t>(l) * 8)) {
      damaged("oprindex.data ends early");
      return false;
    }
  }
  // Every entry consistent with its slot: partner in the right tier, kind
  // and signs valid, truncation heads naming their drawer.
  for (int32_t t = 2; t <= s.adiabatic1.ntot; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      // Each ADO gets a fresh Checker placed at its own offset, so an error in one ADO cannot
      // shift the test of the next.
      Checker c{s, t, m.index_coef_ref(i)};
      coef_layout(s, t, ado_drawers(s, i, t), c);
      if (!c.ok) {
        damaged("an entry does not fit the hierarchy");
        return false;
      }
    }
  // Comes last because it needs all arrays loaded. It catches a change that Checker accepts, such
  // as a right sign turned from 1 to -1.
  if (content_sum(s) != content) {
    damaged("the entries differ from the checksum in coefindex.digest");
    return false;
  }
  return true;
}

void write_cache(const State& s) {
  // Reads ncoef, nunk and lioprindex from s.info3, so buildcoefindex must have set them. The order
  // of the writes is the order in which load_cache and header_matches read.
  const Matmod& m = s.matmod;
  const Header h = current_header(s);
  const int64_t ncoef = s.info3.ncoef, nunk = s.info3.nunk;
  // Each file is replaced whole; the sidecar goes last, so a run killed in
  // between leaves a checksum that does not match and the table is rebuilt
  // (so does a file a crash tore: no syncs for this cache).
  {
    SafeReplace out(kCoef, SafeReplace::Sync::cache);
    StreamWriter w(out.temp());
    w.write(h.ntier, h.ncor, h.norbs, h.nspin, h.nalf, h.numfff, h.ntot, h.ndrawer_slow,
            h.ncor_slow);
    w.write(h.lad, h.lad_fast, h.lset_fast, h.idegen_fast, h.ndegen_fast, h.dratio_fast);
    w.write(h.lfilter, h.nfilter_count, h.nfilter_long, h.ltrun_der, h.lsimple, h.lwalf,
            h.lscreen, h.lomit, h.dfact_omit);
    w.write(ncoef);
    constexpr int64_t chunk = 65536;
    std::vector<char> buf;
    buf.reserve(static_cast<size_t>(chunk) * 11);
    for (int64_t e0 = 1; e0 <= ncoef; e0 += chunk) {
      const int64_t nb = std::min(chunk, ncoef - e0 + 1);
      buf.resize(static_cast<size_t>(nb) * 11);
      for (int64_t k = 0; k < nb; ++k) {
        char* p = buf.data() + k * 11;
        const int64_t partner = m.indexcoef(e0 + k);
        std::memcpy(p, &partner, 8);
        p[8] = static_cast<char>(m.itypecoef(e0 + k));
        p[9] = static_cast<char>(m.ifactfcoef(e0 + k));
        p[10] = static_cast<char>(m.ifactrcoef(e0 + k));
      }
      w.write(buf);
    }
    // The writer is closed before commit, so that its buffered data has reached the temporary file
    // when that file takes the final name.
    w.close();
    out.commit();
  }
  {
    SafeReplace out(kAux, SafeReplace::Sync::cache);
    StreamWriter w(out.temp());
    w.write(nunk, m.index_coef_ref);
    if (s.jobinfo.lsimple) w.write(m.ioprref);
    w.close();
    out.commit();
  }
  if (s.jobinfo.lsimple) {
    SafeReplace out(kOpr, SafeReplace::Sync::cache);
    StreamWriter w(out.temp());
    // The list length goes before the list, as load_cache has to compare it before reading.
    w.write(h.ntier, h.ntot, s.info3.lioprindex, m.ioprindex);
    w.close();
    out.commit();
  }
  {
    SafeReplace out(kDigest, SafeReplace::Sync::cache);
    StreamWriter w(out.temp());
    // kMagic has no terminating zero, so the length 8 is given to the string explicitly.
    w.write(std::string(kMagic, 8), coef_digest(s), ncoef, nunk, s.info3.lioprindex, content_sum(s));
    w.close();
    out.commit();
  }
}

}  // namespace

// Hashes what the table depends on: tier bounds, index table, switches and their parameters.
// Parameters of a switch go in only when it is on, so changing an inactive setting does not
// discard the cache. A new input that alters the entries has to be added here, or an outdated
// table would be accepted.
uint64_t coef_digest(const State& s) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  Fnv1a f;
  // Raise this number when the slot order or the meaning of entries changes; caches written before
  // are then refused.
  f.put(int32_t{1});  // layout version of the table
  f.put(i1.ntier);
  f.put(s.adiabatic1.ntot);
  f.put(i1.ncor);
  f.put(i1.norbs);
  f.put(i1.nspin);
  f.put(i1.nalf);
  f.put(i1.nsgn);
  f.put(i1.ndrawer);
  f.put(s.info3.nunk);
  f.put(s.info3.lindex);
  for (int32_t t = 1; t <= s.adiabatic1.ntot; ++t) {
    f.put(m.ifirst(t));
    f.put(m.ilast(t));
    f.put(m.nfirst(t));
    f.put(m.nlast(t));
  }
  f.bytes(m.indextable.data(), static_cast<size_t>(s.info3.lindex) * 4);
  const bool flags[] = {s.jobinfo.psdfff, s.jobinfo.ltrun_der, s.jobinfo.lsimple,
                        s.jobinfo.lwalf,  s.jobinfo.lscreen,   s.omitado.lomit,
                        s.filter.lfilter, s.adiabatic.lad};
  for (bool b : flags) f.put(static_cast<int32_t>(b));
  if (s.jobinfo.lscreen)
    for (int32_t k = 1; k <= i1.nopr; ++k) f.put(m.jomit(k));
  if (s.jobinfo.psdfff)
    for (int32_t d = 1; d <= i1.ndrawer; ++d) f.put(m.mmfff(d));
  if (s.filter.lfilter) {
    f.put(s.filter.nfilter_count);
    f.put(s.filter.nfilter_long);
    for (int32_t k = 1; k <= i1.ncor; ++k) f.put(m.kpmats(k));
  }
  if (s.adiabatic.lad) {
    // the slow/fast split decides the adiabatic entries
    f.put(s.adiabatic.ntier_ad);
    f.put(s.adiabatic.idegen_fast);
    f.put(s.adiabatic.ndegen_fast);
    f.put(static_cast<int32_t>(s.adiabatic.lad_fast));
    // Doubles are hashed by their bits, without tolerance: a change in the last digit is enough
    // for a rebuild.
    f.put(std::bit_cast<uint64_t>(s.adiabatic.dratio_fast));
    for (int32_t d = 1; d <= i1.ndrawer; ++d) {
      f.put(s.matmod.mslow(d));
      f.put(s.matmod.ms2f(d));
      f.put(std::bit_cast<uint64_t>(s.matmod.dgama_drawer(d)));
    }
  }
  if (s.omitado.lomit) {
    f.put(std::bit_cast<uint64_t>(s.omitado.dfact_omit));
    f.put(std::bit_cast<uint64_t>(s.omitado1.cbmax));
    for (int32_t d = 1; d <= i1.ndrawer; ++d) f.put(std::bit_cast<uint64_t>(cb_modulus(s, d)));
  }
  return f.h;
}

// Turns counts into offsets by a running sum. If the first two ADOs of tier 2 need 5 and 3
// entries, their offsets are 1 and 6, and the next starts at 9. Tier 1 is not walked.
int64_t count_coef_entries(State& s, int64_t& lopr) {
  Matmod& m = s.matmod;
  const int64_t nunk = s.info3.nunk;
  m.index_coef_ref.deallocate();
  m.index_coef_ref.allocate(nunk);
  if (s.jobinfo.lsimple) {
    m.ioprref.deallocate();
    m.ioprref.allocate(nunk);
  }
  int64_t e = 1, eo = 1;
  for (int32_t t = 2; t <= s.adiabatic1.ntot; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      Counter c;
      c.ntier = s.info1.ntier;
      coef_layout(s, t, ado_drawers(s, i, t), c);
      m.index_coef_ref(i) = e;
      if (s.jobinfo.lsimple) m.ioprref(i) = eo;
      e += c.n;
      eo += c.nopr;
    }
  // e and eo point to the next free slot, so the totals are one less.
  lopr = eo - 1;
  return e - 1;
}

void buildcoefindex(State& s) {
  auto& rep = report();
  Matmod& m = s.matmod;
  if (s.adiabatic.lad && !m.mslow.allocated()) {
    // the adiabatic blocks read the slow/fast split of prelude_ad
    rep.blank();
    rep.w("buildcoefindex: error! lad=T without the adiabatic set-up ");
    stop_run();
  }
  const double c0 = cpu_time();
  rep.blank();
  rep.w(" entering buildcoefindex     ");
  rep.w(" this could take a while ... ");
  rep.flush();

  int64_t lopr = 0;
  const int64_t ncoef = count_coef_entries(s, lopr);
  const bool simple = s.jobinfo.lsimple;

  namespace fs = std::filesystem;
  bool usable = true;
  for (const char* name : {kCoef, kAux, kOpr, kDigest}) {
    // Comparing pointers is enough here, since the loop runs over the very same constants.
    if (name == kOpr && !simple) continue;
    if (absent_or_regular(name)) continue;
    rep.blank();
    rep.w(std::string("buildcoefindex: warning! <") + name +
          "> is not a regular file: the coupling table is built and not cached ");
    // Bars both reading and writing for this run: a name held by something other than a regular
    // file is neither opened nor replaced.
    usable = false;
    break;
  }
  std::error_code ec;
  // With an error code exists() does not throw, and a failed query counts as absent. The digest is
  // not asked for here; load_cache refuses the table when it is missing.
  const bool present = usable && fs::exists(kCoef, ec) && fs::exists(kAux, ec) && (!simple || fs::exists(kOpr, ec));
  rep.blank();
  rep.w(present ? " coefindex.data found, start to read " : " coefindex.data not found ");

  // Each entry takes 11 bytes, 8 for the partner and 3 for kind and signs, and each ADO 8 for its
  // offset. The operator list is not included.
  const double mb = (11.0 * static_cast<double>(ncoef) + 8.0 * static_cast<double>(s.info3.nunk)) /
                    1048576.0;
  s.info3.ncoef = ncoef;
  s.info3.lioprindex = lopr;
  // Old tables are freed before new ones are requested, so both are not held in memory together.
  for (auto* a : {&m.itypecoef, &m.ifactfcoef, &m.ifactrcoef}) release(*a);
  release(m.indexcoef);
  release(m.ioprindex);
  // Left uninitialised because either the cache or the fill writes every entry before use.
  request_uninit(m.indexcoef, "indexcoef", ncoef);
  request_uninit(m.itypecoef, "itypecoef", ncoef);
  request_uninit(m.ifactfcoef, "ifactfcoef", ncoef);
  request_uninit(m.ifactrcoef, "ifactrcoef", ncoef);
  if (simple) request_uninit(m.ioprindex, "ioprindex", lopr);
  // Counts every pass, also one that then loads the table from the cache.
  ++m.tables_built;

  bool loaded = present && load_cache(s, ncoef, lopr);
  if (!loaded) {
    if (present) rep.w(" rebuilding the coupling table ");
    for (int32_t t = 2; t <= s.adiabatic1.ntot; ++t) {
      const double ct = cpu_time();
      for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
        // Each ADO starts at its own counted offset, so its entries do not depend on the ADOs
        // filled before it. Without lsimple eopr is 0, which is no valid position; the layout must
        // then make no opr_value call.
        Filler f{s, i, t, ado_drawers(s, i, t), m.index_coef_ref(i),
                 simple ? m.ioprref(i) : 0};
        coef_layout(s, t, f.dr, f);
      }
      rep.f("('itier = ', I3, ' length ', I8, 2x, f12.6)", t, m.nlast(t) - m.nfirst(t) + 1,
            cpu_time() - ct);
      rep.flush();
    }
  }
  rep.blank();
  rep.w(" total searches made      : ", ncoef);
  rep.w(" estimated general memory : ", mb, " MB ");
  rep.flush();
  rep.blank();
  rep.w(" memory allocation for indexcoef successful! ");
  s.info2.mem_general += mb;
  // A table just loaded is not written back.
  if (!loaded && usable) write_cache(s);
  // The loops above begin at tier 2, so ADO 1 is handled here, after both a load and a rebuild.
  build_ado1_partners(s);
  rep.blank();
  rep.w(" leaving buildcoefindex ", cpu_time() - c0);
  rep.flush();
}

}  // namespace tirk
