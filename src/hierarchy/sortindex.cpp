// Sort of the index table per tier and the screening of the simplified
// hierarchy.  The screening compacts the table in place (kept records move
// only towards the front), so no second copy of the table is held.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "hierarchy/indextable.hpp"
#include "hierarchy/sortindex.hpp"
#include "io/report.hpp"

namespace tirk {

// Orders the index table inside each tier, drops records that fail the screening, and closes the
// gaps this leaves. All of it works in place on the table in Matmod, finding a tier through its
// 1-based ranges: nfirst and nlast number the records, ifirst and ilast the table positions.
// examindextable compacts records but leaves those ranges alone, so clearindextable must take over
// its counts before a sort or any other reader uses them. The per-tier quicksort needs no prior
// structure in a tier, while the block sorts share one pair loop and differ in block length and in
// what they do with a pair.
void swapornot(int32_t n, const int32_t* r1, const int32_t* r2, int32_t& flag) {
  flag = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (r2[k] < r1[k]) {
      flag = 1;
      return;
    }
    if (r2[k] > r1[k]) return;
  }
}

void sortindextable3(State& s) {
  auto& rep = report();
  rep.blank();
  rep.w(" entering sortindextable3 ...        ");
  for (int32_t t = 2; t <= s.adiabatic1.ntot; ++t) {
    const double c0 = cpu_time();
    quicksort_index(s, t);
    rep.w(" indextable on tier ", t, " is sorted by ", cpu_time() - c0, " secs");
  }
  rep.flush();
}

// Iterative quicksort with an explicit stack of pending ranges, so a large tier costs no recursion
// depth. Indices are record numbers: in tier 4 (n = 3) record nf + 2 starts 6 entries after base.
void quicksort_index(State& s, int32_t itier) {
  Matmod& m = s.matmod;
  const int32_t n = itier - 1;
  const int64_t nf = m.nfirst(itier);
  const int64_t mrec = m.nlast(itier) - nf + 1;
  if (mrec <= 1 || n < 1) return;
  int32_t* base = m.indextable.data() + (m.ifirst(itier) - 1);
  auto rec = [&](int64_t i) { return base + (i - nf) * n; };
  auto less = [&](const int32_t* a, const int32_t* b) {
    for (int32_t k = 0; k < n; ++k) {
      if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
  };
  std::vector<int32_t> a(static_cast<size_t>(n)), tmp(static_cast<size_t>(n));
  auto exch = [&](int64_t i, int64_t j) {
    std::copy(rec(i), rec(i) + n, tmp.begin());
    std::copy(rec(j), rec(j) + n, rec(i));
    std::copy(tmp.begin(), tmp.end(), rec(j));
  };
  // The divisor is ln 2, so this is 32 times the whole part of log2(mrec): 1000 records give 32 *
  // 9 = 288. A pending range takes two slots, and slot 0 stays unused, hence the one extra
  // element.
  const int64_t nstack =
      32 * static_cast<int64_t>(std::log(static_cast<double>(mrec)) / 0.6931471805599453);
  std::vector<int64_t> stack(static_cast<size_t>(std::max<int64_t>(nstack, 0)) + 1);
  int64_t jstack = 0;
  int64_t l = nf, ir = m.nlast(itier);
  while (true) {
    // Ranges of at most 20 records are finished by insertion. The test i >= l comes before the
    // comparison so that the scan never reads in front of the range.
    if (ir - l < 20) {
      for (int64_t j = l + 1; j <= ir; ++j) {
        std::copy(rec(j), rec(j) + n, a.begin());
        int64_t i = j - 1;
        while (i >= l && less(a.data(), rec(i))) {
          std::copy(rec(i), rec(i) + n, rec(i + 1));
          --i;
        }
        std::copy(a.begin(), a.end(), rec(i + 1));
      }
      if (jstack == 0) return;
      // Popped in the order it was pushed: the upper end on top, the lower end below it.
      ir = stack[static_cast<size_t>(jstack)];
      l = stack[static_cast<size_t>(jstack - 1)];
      jstack -= 2;
    } else {
      // Median of three: afterwards record l <= record l + 1 <= record ir, and record l + 1 is the
      // pivot. The outer two stop the scans below, which therefore need no bounds test.
      const int64_t k = (l + ir) / 2;
      exch(k, l + 1);
      if (less(rec(ir), rec(l))) exch(l, ir);
      if (less(rec(ir), rec(l + 1))) exch(l + 1, ir);
      if (less(rec(l + 1), rec(l))) exch(l, l + 1);
      int64_t i = l + 1, j = ir;
      std::copy(rec(l + 1), rec(l + 1) + n, a.begin());
      while (true) {
        // The comparison is strict, so both scans also stop at records equal to the pivot. Runs of
        // duplicates are then split between the two sides.
        do ++i;
        while (less(rec(i), a.data()));
        do --j;
        while (less(a.data(), rec(j)));
        if (j < i) break;
        exch(i, j);
      }
      // Record j is not greater than the pivot, so it may move to l + 1. The pivot lands at j, its
      // final place, and only l..j-1 and i..ir remain.
      std::copy(rec(j), rec(j) + n, rec(l + 1));
      std::copy(a.begin(), a.end(), rec(j));
      jstack += 2;
      if (jstack > nstack) {
        report().blank();
        report().w("quicksort_index: ERROR! nstack too small! ");
        stop_run();
      }
      // The larger side waits on the stack and the smaller is sorted next, which keeps the stack
      // logarithmic. With l = 1, j = 30, i = 31, ir = 100 the range 31..100 is stacked and 1..29
      // goes on.
      if (ir - i + 1 >= j - l) {
        stack[static_cast<size_t>(jstack)] = ir;
        stack[static_cast<size_t>(jstack - 1)] = i;
        ir = j - 1;
      } else {
        stack[static_cast<size_t>(jstack)] = j - 1;
        stack[static_cast<size_t>(jstack - 1)] = l;
        l = i;
      }
    }
  }
}

// Starts at tier 3 because a record of tier 2 holds a single drawer, with neither an order nor a
// pair to test. On return nado_tier holds the kept counts, which clearindextable needs.
void examindextable(State& s, L1& nado_tier) {
  const int32_t ntot = s.adiabatic1.ntot;
  if (ntot < 3) return;
  auto& rep = report();
  Matmod& m = s.matmod;
  const bool simple = s.jobinfo.lsimple, walf = s.jobinfo.lwalf;
  int64_t w = m.ilast(2) + 1;  // next position written
  int64_t nscreen = 0;
  int32_t* tab = m.indextable.data();
  std::vector<int32_t> buf(static_cast<size_t>(ntot)), key(static_cast<size_t>(ntot));
  for (int32_t t = 3; t <= ntot; ++t) {
    const double c0 = cpu_time();
    const int32_t n = t - 1;
    int64_t kept = 0;
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      const int64_t p = m.ifirst(t) + (i - m.nfirst(t)) * n;
      std::copy(tab + (p - 1), tab + (p - 1 + n), buf.begin());
      bool ordered = true;
      // Equal neighbours pass: 3 3 7 is kept, 3 7 3 is dropped.
      for (int32_t k = 1; k < n; ++k) ordered = ordered && buf[static_cast<size_t>(k)] >= buf[static_cast<size_t>(k - 1)];
      bool keep = ordered;
      // Under lsimple a record is also dropped when two of its drawers map to the same key,
      // neighbours or not: keys 2 5 2 fail. The count nscreen runs on over the tiers and includes
      // records that were out of order as well.
      if (simple) {
        for (int32_t k = 0; k < n; ++k) {
          const int32_t d = buf[static_cast<size_t>(k)];
          key[static_cast<size_t>(k)] = walf ? m.mopr(d) : m.msopr(d);
        }
        bool shared = false;
        for (int32_t a = 0; a < n && !shared; ++a)
          for (int32_t b = a + 1; b < n && !shared; ++b)
            shared = key[static_cast<size_t>(a)] == key[static_cast<size_t>(b)];
        if (shared) {
          ++nscreen;
          keep = false;
        }
      }
      if (!keep) continue;
      // w never passes the start of the record being read, so no unread record is overwritten.
      std::copy(buf.begin(), buf.begin() + n, tab + (w - 1));
      w += n;
      ++kept;
    }
    rep.blank();
    rep.w(" length of indextable at itier ", t);
    rep.w(" actual ", kept, " estimated ", nado_tier(t));
    if (simple) rep.w("examindextable: nscreen = ", nscreen);
    rep.w(" cpu time elapsed: ", cpu_time() - c0);
    // Replaced only after the report above has printed the old value as the estimate.
    nado_tier(t) = kept;
  }
  rep.flush();
}

// Rebuilds the ranges from the kept counts, then trims the table to its new length. With 4 records
// in tier 2 and 5 in tier 3, lindex is 1 + 1*4 + 2*5 = 15.
void clearindextable(State& s, const L1& nado_tier) {
  const int32_t ntot = s.adiabatic1.ntot;
  if (ntot < 3) return;
  Matmod& m = s.matmod;
  int64_t lindex = 1;
  for (int32_t t = 2; t <= ntot; ++t) lindex += static_cast<int64_t>(t - 1) * nado_tier(t);
  for (int32_t t = 2; t <= ntot; ++t) {
    // Each tier starts from the end of the one before, which this loop has already updated, so the
    // tiers must be taken in ascending order.
    m.nfirst(t) = m.nlast(t - 1) + 1;
    m.nlast(t) = m.nlast(t - 1) + nado_tier(t);
    m.ifirst(t) = m.ilast(t - 1) + 1;
    m.ilast(t) = m.ilast(t - 1) + static_cast<int64_t>(t - 1) * nado_tier(t);
  }
  // The compacted records already stand in positions 1..lindex.
  if (m.indextable.size() != lindex) {
    I1 fresh;
    fresh.allocate_uninit(lindex);
    std::copy(m.indextable.data(), m.indextable.data() + lindex, fresh.data());
    m.indextable = std::move(fresh);
  }
  s.info3.lindex = lindex;
  ++m.tables_built;
}

// ---------------------------------------------------------------- older block sorts

namespace {

bool record_less(int32_t n, const int32_t* a, const int32_t* b) {
  int32_t flag = 0;
  swapornot(n, a, b, flag);  // flag 1: b < a
  // Flag 0 covers both a < b and a equal to b; the second test removes the ties and makes the
  // order strict.
  return flag == 0 && !std::equal(a, a + n, b);
}

// The exchange sort over the blocks of every tier 2..ntier: blocks of
// records(nballs) records, each pair (earlier, later) handed to `pair`.
template <class Pair>
void sort_blocks(State& s, const char* l1, const char* l2, const char* who, int64_t (*records)(const State&, int32_t),
                 Pair pair) {
  auto& rep = report();
  Matmod& m = s.matmod;
  rep.blank();
  rep.w(l1);
  rep.w(l2);
  for (int32_t t = 2; t <= s.info1.ntier; ++t) {
    const double c0 = cpu_time();
    const int32_t nballs = t - 1;
    const int64_t nblock = nballs * records(s, nballs);
    rep.blank();
    rep.w(" nballs= ", nballs, " nblock= ", nblock);
    const int64_t nentries = (m.nlast(t) - m.nfirst(t) + 1) * nballs;
    // A block that ran past the tier would move records of the next one.
    if (nblock < 1 || nentries % nblock != 0) {
      rep.w(std::string(who) + ": error! the records of tier ", t, " do not fill whole blocks of ", nblock);
      stop_run();
    }
    int32_t* tier = m.indextable.data() + (m.ifirst(t) - 1);
    const int64_t nb = nentries / nblock;
    // Every earlier block meets every later one, so the number of calls grows with the square of
    // nb. For ncor = 3 and tier 3, sortindextable2 has blocks of 9 records or 18 entries, and 27
    // records make 3 blocks and 3 pairs.
    for (int64_t a = 0; a < nb; ++a)
      for (int64_t b = a + 1; b < nb; ++b) pair(nballs, nblock, tier + a * nblock, tier + b * nblock);
    rep.w(" indextable on tier ", t, " is sorted by ", cpu_time() - c0, " secs");
  }
  rep.flush();
}

int64_t ncor_records(const State& s, int32_t) { return s.info1.ncor; }

// ncor^nballs; 0 when it does not fit (refused as not filling the tier).
int64_t multiset_records(const State& s, int32_t nballs) {
  int64_t r = 1;
  for (int32_t k = 0; k < nballs; ++k) {
    // Tested before the multiplication so that r cannot overflow; max() keeps the division defined
    // when ncor is 0.
    if (r > (int64_t{1} << 40) / std::max(s.info1.ncor, 1)) return 0;
    r *= s.info1.ncor;
  }
  return r;
}

}  // namespace

void compare4sort(int32_t n, int64_t nblock, int32_t* b1, int32_t* b2) {
  if (record_less(n, b2, b1)) std::swap_ranges(b1, b1 + nblock, b2);
}

void sortindextable(State& s) {
  sort_blocks(s, " entering sortindextable...        ", " this could be very time-consuming ", "sortindextable",
              ncor_records, compare4sort);
}

void sortindextable2(State& s) {
  const Matmod& m = s.matmod;
  sort_blocks(s, " entering sortindextable2 ...        ", " this could be very time-consuming   ", "sortindextable2",
              multiset_records, [&m](int32_t n, int64_t nblock, int32_t* b1, int32_t* b2) {
                // Equal operators go to the merge too, since two blocks of the same operator can
                // still interleave.
                if (m.mopr(b1[0]) >= m.mopr(b2[0])) compare4sort3(n, nblock, b1, b2);
              });
}

void findpost(int32_t n, const int32_t* rec, const int32_t* table, int64_t low, int64_t high,
              int64_t& pos) {
  auto& rep = report();
  const auto at = [&](int64_t k) { return table + (k - 1) * n; };
  if (high < low) {
    rep.blank();
    rep.w(" error! error in findpost! high, low : ", high, low);
    stop_run();
  }
  if (record_less(n, rec, at(low))) {
    pos = low;
    return;
  }
  if (record_less(n, at(high), rec)) {
    pos = high + 1;
    return;
  }
  // record(lo) < rec <= record(hi), or rec equal to record low
  if (!record_less(n, at(low), rec)) {
    pos = low;
    return;
  }
  // Invariant: record lo < rec <= record hi. Among 2 5 5 9 the key 5 moves hi from 4 to 2 and ends
  // with pos = 2, the first of the equals.
  int64_t lo = low, hi = high;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (record_less(n, at(mid), rec))
      lo = mid;
    else
      hi = mid;
    if (lo > hi) {
      rep.blank();
      rep.w(" error in findpost! low > high found ", lo, hi);
      stop_run();
    }
  }
  pos = hi;
}

// With n = 1, blocks 1 4 and 2 3 become the run 1 4 2 3, then 1 2 4 3, then 1 2 3 4, and are
// handed back as 1 2 and 3 4. Both blocks must come in sorted, or the bisection has no meaning.
void compare4sort3(int32_t n, int64_t nblock, int32_t* b1, int32_t* b2) {
  const int64_t nrec = nblock / n;
  if (nrec < 1 || !record_less(n, b2, b1 + (nrec - 1) * n)) return;  // already in order
  // Both blocks as one run of 2 nrec records: each record of b2 goes by
  // bisection into the sorted records before it.
  std::vector<int32_t> v(b1, b1 + nblock);
  v.insert(v.end(), b2, b2 + nblock);
  std::vector<int32_t> r(static_cast<size_t>(n));
  for (int64_t j = nrec + 1; j <= 2 * nrec; ++j) {
    int32_t* rj = v.data() + (j - 1) * n;
    int64_t pos = 0;
    findpost(n, rj, v.data(), 1, j - 1, pos);
    if (pos == j) continue;
    std::copy(rj, rj + n, r.begin());
    // Source and target overlap by all but one record, so the copy runs from the back; record j
    // was saved in r because the shift overwrites it.
    std::copy_backward(v.data() + (pos - 1) * n, rj, rj + n);
    std::copy(r.begin(), r.end(), v.data() + (pos - 1) * n);
  }
  std::copy(v.begin(), v.begin() + nblock, b1);
  std::copy(v.begin() + nblock, v.end(), b2);
}

// Works without a copy of the blocks, but relies on b2 staying sorted: its first record must be
// its smallest at each step. For 1 4 and 2 3, the 4 is exchanged with 2, then moves behind 3.
void compare4sort2(int32_t n, int64_t nblock, int32_t* b1, int32_t* b2) {
  const int64_t nrec = nblock / n;
  std::vector<int32_t> r(static_cast<size_t>(n));
  for (int64_t i = 0; i < nrec; ++i) {
    int32_t* ri = b1 + i * n;
    if (!record_less(n, b2, ri)) continue;
    // the smallest record of b2 takes the place of record i of b1 ...
    std::swap_ranges(ri, ri + n, b2);
    // ... and the displaced record moves down b2 to its place
    std::copy(b2, b2 + n, r.begin());
    int64_t k = 1;
    while (k < nrec && record_less(n, b2 + k * n, r.data())) {
      std::copy(b2 + k * n, b2 + (k + 1) * n, b2 + (k - 1) * n);
      ++k;
    }
    std::copy(r.begin(), r.end(), b2 + (k - 1) * n);
  }
}

}  // namespace tirk
