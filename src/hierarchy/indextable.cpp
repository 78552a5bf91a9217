/*
 * Enumerates the lists of drawers that define the hierarchy and stores them, tier by tier, in one
 * flat integer table. hierarchy_estimate must run first: it bounds the table lengths, which
 * allocate_indextable then uses to size the tables. build_indextable fills them, each tier in two
 * stages: the kept operator multisets go into oprtable, then memory terms are assigned to each
 * multiset and the resulting drawers go into indextable. Each tier's ranges start where those of
 * the tier below end, so tiers are built in increasing order. The estimates in nado_tier,
 * nset_tier and info3 are replaced by the real counts on the way.
 */
#include "hierarchy/indextable.hpp"

#include <algorithm>
#include <limits>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "hierarchy/search.hpp"
#include "io/namelist.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// a*b, or -1 when it does not fit (a, b >= 0).
int64_t mul_checked(int64_t a, int64_t b) {
  // A negative operand, such as the -1 of an earlier call, gives -1 again, so calls can be chained
  // and the result tested once.
  if (a < 0 || b < 0) return -1;
  // Two factors below 2^63 have a product below 2^126, so the 128-bit value is exact and the
  // comparison with kMax is reliable.
  __int128 p = static_cast<__int128>(a) * b;
  return p > kMax ? -1 : static_cast<int64_t>(p);
}
int64_t add_checked(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return -1;
  // Compared by subtraction because a + b itself could overflow, which is undefined for signed
  // integers.
  return a > kMax - b ? -1 : a + b;
}
// binomial(a, b), or -1 when it does not fit.
int64_t binom_checked(int64_t a, int64_t b) {
  // A choice outside 0..a has no combinations; 0 is a valid count here, distinct from the -1 of an
  // overflow.
  if (b < 0 || b > a) return 0;
  // Using the smaller of b and a - b shortens the loop and makes the partial results grow towards
  // the final one, so a partial value above kMax means the result does not fit either.
  b = std::min(b, a - b);
  __int128 r = 1;
  for (int64_t i = 1; i <= b; ++i) {
    // For binomial(5, 2) the factors run 4, 5: r = 1*4/1 = 4, then 4*5/2 = 10.
    r = r * (a - b + i) / i;  // exact: r*(a-b+i) is i times a binomial
    if (r > kMax) return -1;
  }
  return static_cast<int64_t>(r);
}
// k^n by repeated checked multiplication, -1 on overflow or for a negative k. With n = 0 the
// result is 1, also for k = 0.
int64_t pow_checked(int64_t k, int32_t n) {
  int64_t r = 1;
  for (int32_t j = 0; j < n; ++j) {
    r = mul_checked(r, k);
    if (r < 0) return -1;
  }
  return r;
}

// Reports the tier whose size does not fit and ends the run; being noreturn, it lets callers go on
// with the values as valid after the test.
[[noreturn]] void refuse_size(const State& s, int32_t itier, int64_t k) {
  report().blank();
  report().w(" error! hierarchy too large: a count overflows 64-bit integers at tier ", itier);
  report().w(" nopr, terms per operator, balls : ", s.info1.nopr, static_cast<int32_t>(k),
             itier - 1);
  stop_run();
}

// Memory terms per ball in tier t.
int64_t terms_of_tier(const State& s, int32_t t) {
  // Tiers above ntier hold only fast terms or only slow ones, the same choice coef_layout makes
  // for its higher adiabatic partners.
  if (t <= s.info1.ntier) return s.info1.ncor;
  return s.adiabatic.lad_fast ? s.adiabatic.ncor_fast : s.adiabatic1.ncor_slow;
}

// pos is the last 1-based position about to be written, so pos == size still fits. Called before
// each row is copied, because the tables are sized from the estimate and do not grow.
void need_room(const char* what, int64_t pos, int64_t size) {
  if (pos <= size) return;
  report().blank();
  report().w(" error! ", what, " overflows its estimated length ", size);
  stop_run();
}

}  // namespace

// Counts tier itier before any pairing: nset multisets of n = itier - 1 operators, and nado = nset
// * k^n with k terms for each ball. With nopr = 4, n = 2 and k = 3 this gives nset = binomial(5,
// 2) = 10 and nado = 90.
void calclength(const State& s, int32_t itier, int64_t& nado, int64_t& nset) {
  if (itier <= 1) {
    nado = 1;
    nset = 1;
    return;
  }
  const int32_t n = itier - 1;
  const int64_t k = terms_of_tier(s, itier);
  nset = binom_checked(static_cast<int64_t>(s.info1.nopr) + n - 1, n);
  const int64_t kn = pow_checked(k, n);
  if (nset < 0 || kn < 0) refuse_size(s, itier, k);
  nado = mul_checked(nset, kn);
  if (nado < 0) refuse_size(s, itier, k);
}

// Sets ntot and the estimated lengths in info3, and allocates the two per-tier arrays. The
// estimates are upper bounds: k^n counts each order of terms, while the enumeration keeps one
// order within equal operators. Two equal operators with k = 3 are counted 9 times and enumerated
// 6 times.
void hierarchy_estimate(State& s, L1& nado_tier, L1& nset_tier) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  auto& a1 = s.adiabatic1;
  if (!s.adiabatic.lad) {  // the adiabatic set-up fills them with lad
    a1.ncor_slow = 0;
    s.matmod.ndrawer_slow = 0;
  }
  a1.ntot = std::max(i1.ntier, s.adiabatic.ntier_ad);
  const int32_t ntot = a1.ntot;
  // Drawer lists are held in stack arrays of max_ntier entries here and in the walker, so a larger
  // tier would write past their end.
  if (ntot > max_ntier) {
    rep.blank();
    rep.w(" error! too many tiers: ntot = ", ntot);
    rep.w(" largest number of tiers supported = ", max_ntier);
    stop_run();
  }
  nado_tier.allocate(ntot);
  nset_tier.allocate(ntot);
  rep.blank();
  rep.w(" itier, # of cases, index memory ");
  rep.flush();
  int64_t nunk = 0, lindex = 0, ncomb = 0, lopr = 0;
  for (int32_t t = 1; t <= ntot; ++t) {
    int64_t nado = 0, nset = 0;
    calclength(s, t, nado, nset);
    const int32_t n = t - 1;
    const int64_t k = terms_of_tier(s, t);
    int64_t cset = 1, cado = 1, lind = 1, lop = 1;
    if (t >= 2) {
      // Multisets are paired and one of each pair is stored. With an odd number of balls no
      // multiset is its own partner, so exactly half remain: nopr = 4, n = 3 gives 20/2 = 10.
      if (n % 2 == 1) {
        cset = nset / 2;
        cado = nado / 2;
      } else {
        // With an even n, f multisets consist of n/2 operator pairs and are their own partners.
        // The stored number is (nset + f)/2: for nopr = 4 and n = 2, f = binomial(2, 1) = 2 and
        // (10 + 2)/2 = 6.
        const int64_t f = binom_checked(i1.nopr / 2 + n / 2 - 1, n / 2);
        const int64_t sum = add_checked(nset, f);
        if (f < 0 || sum < 0) refuse_size(s, t, k);
        cset = sum / 2;
        const int64_t kn = pow_checked(k, n);
        // kn may still be -1 here; mul_checked passes it on, and both are tested below.
        cado = mul_checked(cset, kn);
        if (kn < 0 || cado < 0) refuse_size(s, t, k);
      }
      lind = mul_checked(n, cado);
      lop = mul_checked(n, cset);
      if (lind < 0 || lop < 0) refuse_size(s, t, k);
    }
    // Estimates for now: the enumeration reads nset_tier(t) as the expected number of multisets
    // and then overwrites both entries with what it kept.
    nset_tier(t) = cset;
    nado_tier(t) = cado;
    rep.f("(I4, 2x, 4(I12, 2x))", t, cset, lop, cado, lind);
    rep.flush();
    nunk = add_checked(nunk, cado);
    lindex = add_checked(lindex, lind);
    ncomb = add_checked(ncomb, cset);
    lopr = add_checked(lopr, lop);
    if (nunk < 0 || lindex < 0 || ncomb < 0 || lopr < 0) refuse_size(s, t, k);
  }
  Info3& i3 = s.info3;
  i3.nunk = nunk;
  i3.lindex = lindex;
  i3.ncomb = ncomb;
  i3.loprtable = lopr;
  const int64_t nrho2 = static_cast<int64_t>(i1.nrho) * i1.nrho;
  rep.blank();
  rep.w("  total number of matrices is ", nunk);
  // The number of matrix elements must fit 64 bits too, not just the number of matrices;
  // build_indextable forms the same product for its final report.
  const int64_t nunkn = mul_checked(nrho2, nunk);
  if (nunkn < 0) refuse_size(s, ntot, terms_of_tier(s, ntot));
  rep.w("  total number of unknowns is ", nunkn);
  rep.w("    est. length of indextable ", lindex);
  rep.w("    number of combinations is ", ncomb);
  rep.w("     length of operator-table ", lopr);
  rep.w("      highest tier considered ", i1.ntier);
  rep.flush();
}

// Needs ntot, lindex and loprtable from hierarchy_estimate. The old arrays are released first, so
// the tables can be set up again for another hierarchy.
void allocate_indextable(State& s) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const int32_t ntot = s.adiabatic1.ntot;
  // Four bytes per int32 entry: 262144 entries make 1 MB.
  const double mb = 4.0 * static_cast<double>(s.info3.lindex) / 1048576.0;
  // zero-filled: the enumeration reads the tables before every slot is set
  release(m.indextable);
  release(m.oprtable);
  request(m.indextable, "indextable", s.info3.lindex);
  ++m.tables_built;
  request(m.oprtable, "oprtable", s.info3.loprtable);
  for (L1* a : {&m.ifirst, &m.ilast, &m.nfirst, &m.nlast, &m.ioprfirst, &m.ioprlast, &m.noprfirst,
                &m.noprlast}) {
    release(*a);
    request(*a, "tier ranges", ntot);
  }
  rep.blank();
  rep.w(" OK! memory allocation for indextable successful.");
  rep.w(" memory for indextable : ", mb, " MB");
  rep.flush();
  s.info2.mem_general += mb;
}

// Must run after the adiabatic and job switches are known, since it tests lad and lsdraw against
// the filter settings.
void read_filter(State& s) {
  // Reset to the defaults first, so that values of an earlier read do not survive when a key is
  // absent.
  s.filter = Filter{};
  auto& f = s.filter;
  auto& rep = report();
  Namelist nl("filter");
  nl.key("lfilter", f.lfilter)
      .key("nfilter", f.nfilter)
      .key("nfilter_count", f.nfilter_count)
      .key("nfilter_long", f.nfilter_long);
  nl.read(s.deck);
  // Tested before nfilter_count == 0 can clear lfilter, so a filter requested together with lad
  // stops the run even if it would drop nothing.
  if (f.lfilter && s.adiabatic.lad) {
    rep.blank();
    rep.w("main: error! lfilter=T and lad=T found ", f.lfilter, s.adiabatic.lad);
    rep.w("main: code unavailable yet ");
    stop_run();
  }
  if (f.nfilter_count < 0) {
    rep.w("main: error! nfilter_count < 0 found ", f.nfilter_count);
    stop_run();
  }
  if (f.nfilter_long < 0) {
    rep.w("main: error! nfilter_long < 0 found ", f.nfilter_long);
    stop_run();
  }
  // Every list has at least zero long-memory drawers, so a required count of 0 would drop nothing.
  if (f.nfilter_count == 0) {
    f.lfilter = false;
    rep.w("main: nfilter_count == 0 found, turn off filter ");
    rep.flush();
  }
  // Applies with or without the filter: the enumerations below produce lists with repeated
  // drawers.
  if (!s.jobinfo.lsdraw) {
    rep.blank();
    rep.w("main: lsdraw = .false. found ");
    rep.w("main: discard all ADOs involving identical drawers ");
    rep.w("main: code unavailable yet   ");
    stop_run();
  }
}

namespace {

// Tier 1 of either enumeration.
void tier_one(State& s, L1& nado_tier, L1& nset_tier) {
  // Both estimates of tier 1 are 1, so every range is 1..1. ADO 1 has no drawers but takes one
  // slot, filled with 0, in each table; tier 2 therefore starts at position 2 in all of them.
  Matmod& m = s.matmod;
  m.ifirst(1) = m.ilast(1) = m.nfirst(1) = m.nlast(1) = nado_tier(1);
  m.indextable(1) = 0;
  m.noprfirst(1) = m.noprlast(1) = m.ioprfirst(1) = m.ioprlast(1) = nset_tier(1);
  m.oprtable(1) = 0;
}

// Stage 1: the kept operator multisets of tier t, appended to oprtable;
// returns their number.  lscreen drops omitted operators when `screen`.
int64_t operator_multisets(State& s, int32_t t, bool screen, int64_t print_limit,
                           int64_t nset_expected) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const int32_t n = t - 1, nopr = s.info1.nopr;
  rep.w(" possible cases for ");
  rep.w(" # of balls ", n, " # of operators ", nopr);
  int32_t ops[max_ntier], work[max_ntier];
  // Starts from 1,1,...,1 and runs through the non-decreasing sequences, so each multiset comes up
  // once; for nopr = 3 and n = 2: 11, 12, 13, 22, 23, 33.
  for (int32_t k = 0; k < n; ++k) ops[k] = 1;
  int64_t count = 0;
  // The caller must have set ioprfirst(t); rows are appended from there.
  int64_t next = m.ioprfirst(t);  // next free position of oprtable
  const int64_t cap = m.oprtable.size();
  std::vector<int32_t> row(static_cast<size_t>(n));
  while (true) {
    bool keep = true;
    if (screen)
      for (int32_t k = 0; k < n && keep; ++k) keep = m.jomit(ops[k]) != 1;
    // The sequences are all different, so a match among the rows already kept is a paired
    // multiset, not a repeat, and the first of a pair is the one stored. The first kept row skips
    // the search because there is nothing to search yet.
    if (keep && count > 0) {
      int64_t pos = 0;
      findoprindex(s, m.ioprfirst(t), next - 1, n, ops, max_ntier, work, pos, 1);
      keep = pos < 0;
    }
    if (keep) {
      need_room("oprtable", next + n - 1, cap);
      for (int32_t k = 0; k < n; ++k) m.oprtable(next + k) = ops[k];
      next += n;
      ++count;
      // Decided by the expected number, not the running count, so a tier is listed in full or not
      // at all.
      if (nset_expected <= print_limit) {
        std::copy(ops, ops + n, row.begin());
        rep.f("(6x, i3, '| ', 4x, 20(2x, I3))", count, row);
      }
    }
    // next non-decreasing sequence
    int32_t p = n - 1;
    while (p >= 0 && ops[p] == nopr) --p;
    if (p < 0) break;
    // Raises the last entry that still can grow and levels the rest to it: with nopr = 4, (1, 4)
    // is followed by (2, 2).
    ++ops[p];
    for (int32_t q = p + 1; q < n; ++q) ops[q] = ops[p];
  }
  // Without screening the closed formula of hierarchy_estimate is exact, so a different count
  // means that the pairing and the formula disagree. With screening fewer sets are expected and no
  // comparison is possible.
  if (!screen && count != nset_expected) {
    rep.blank();
    rep.w(" error building oprtable at tier ", t);
    rep.w(count, nset_expected);
    stop_run();
  }
  return count;
}

// Equal operators must carry non-decreasing terms, or the same set of drawers would be stored in
// several orders. For operators (2, 2) the terms (3, 1) are refused and (1, 3) kept; for (1, 2)
// the terms (3, 1) are fine, since with ncor = 3 they give the ascending drawers 3, 4.
inline bool equal_operator_rule(const int32_t* ops, const int32_t* mem, int32_t n) {
  for (int32_t q = 1; q < n; ++q)
    if (ops[q] == ops[q - 1] && mem[q - 1] > mem[q]) return false;
  return true;
}

}  // namespace

// Enumerates one unfiltered tier. Tier t - 1 must be complete, because all ranges of tier t
// continue from its last positions.
void ball2drawer(State& s, int32_t itier, L1& nado_tier, L1& nset_tier) {
  Matmod& m = s.matmod;
  if (itier == 1) {
    tier_one(s, nado_tier, nset_tier);
    return;
  }
  const int32_t t = itier, n = t - 1;
  const Info1& i1 = s.info1;
  m.ifirst(t) = m.ilast(t - 1) + 1;
  m.nfirst(t) = m.nlast(t - 1) + 1;
  m.noprfirst(t) = m.noprlast(t - 1) + 1;
  m.ioprfirst(t) = m.ioprlast(t - 1) + 1;

  const int64_t nset = operator_multisets(s, t, s.jobinfo.lscreen, 100, nset_tier(t));
  nset_tier(t) = nset;
  // Set only now because screening can leave fewer multisets than estimated.
  m.noprlast(t) = m.noprlast(t - 1) + nset;
  m.ioprlast(t) = m.ioprlast(t - 1) + static_cast<int64_t>(n) * nset;

  // Stage 2: memory terms.  Within a run of equal operators the terms are
  // non-decreasing; sequences are produced in lexicographic order.
  const bool above = t > i1.ntier;
  const int32_t k = static_cast<int32_t>(terms_of_tier(s, t));
  const bool fast = s.adiabatic.lad_fast;
  int64_t count = 0;
  int64_t next = m.ifirst(t);
  const int64_t cap = m.indextable.size();
  int32_t mem[max_ntier], rec[max_ntier];
  // With no terms available (k = 0) even the first sequence would name a term that does not exist;
  // the tier then stays empty, with its last positions equal to those of the tier below.
  for (int64_t iset = 0; iset < nset && k >= 1; ++iset) {
    const int32_t* ops = m.oprtable.data() + (m.ioprfirst(t) - 1 + iset * n);
    for (int32_t q = 0; q < n; ++q) mem[q] = (q > 0 && ops[q] == ops[q - 1]) ? mem[q - 1] : 1;
    while (true) {
      for (int32_t q = 0; q < n; ++q) {
        // Above ntier, mem counts within the fast or slow terms and is translated to the term
        // number only here; the stepping below works on the untranslated counter.
        const int32_t mv = above ? (fast ? m.icor_fast(mem[q]) : m.icor_slow(mem[q])) : mem[q];
        // Drawers are numbered operator by operator: with ncor = 3, term 1 of operator 2 is drawer
        // 4. coef_layout uses the same formula.
        rec[q] = mv + i1.ncor * (ops[q] - 1);
      }
      if (omit_keeps(s, t, rec, n)) {
        need_room("indextable", next + n - 1, cap);
        std::copy(rec, rec + n, m.indextable.data() + (next - 1));
        next += n;
        ++count;
      }
      int32_t p = n - 1;
      while (p >= 0 && mem[p] == k) --p;
      if (p < 0) break;
      ++mem[p];
      // Entries behind the raised one restart at the smallest value allowed: that of the
      // predecessor within a run of equal operators, otherwise 1. For operators (1, 1, 2) and k =
      // 3, (1, 3, 3) is followed by (2, 2, 1).
      for (int32_t q = p + 1; q < n; ++q) mem[q] = (ops[q] == ops[q - 1]) ? mem[q - 1] : 1;
    }
  }
  nado_tier(t) = count;
  m.nlast(t) = m.nlast(t - 1) + count;
  m.ilast(t) = m.ilast(t - 1) + static_cast<int64_t>(n) * count;
}

// Lists the subsets of mlen positions out of 1..nlist as rows of table, in lexicographic order:
// for 4 and 2 these are 12, 13, 14, 23, 24, 34. With mlen = 0 there is one empty row, so count is
// 1 while table stays empty.
void buildcombination(int32_t nlist, int32_t mlen, std::vector<int32_t>& table, int64_t& count) {
  table.clear();
  count = 0;
  if (mlen < 0 || mlen > nlist) return;
  std::vector<int32_t> c(static_cast<size_t>(mlen));
  for (int32_t j = 0; j < mlen; ++j) c[static_cast<size_t>(j)] = j + 1;
  while (true) {
    table.insert(table.end(), c.begin(), c.end());
    ++count;
    // Entry j (0-based) can reach at most nlist - mlen + j + 1, which leaves room for the larger
    // entries behind it: 3 and 4 in the example of 2 out of 4.
    int32_t j = mlen - 1;
    while (j >= 0 && c[static_cast<size_t>(j)] == nlist - mlen + j + 1) --j;
    if (j < 0) break;
    ++c[static_cast<size_t>(j)];
    for (int32_t q = j + 1; q < mlen; ++q) c[static_cast<size_t>(q)] = c[static_cast<size_t>(q - 1)] + 1;
  }
  const int64_t expect = binom_checked(nlist, mlen);
  if (count != expect) {
    report().w("buildcombination: error! nlist = ", count);
    report().w(" mlen = ", expect);
    stop_run();
  }
}

// Lists all m^n sequences of n values from 1..m, the last value running fastest and repeats
// allowed. n = 0 gives one empty row, while m < 1 with n > 0 gives none.
void assigndrawer(int32_t n, int32_t m, std::vector<int32_t>& table, int64_t& count) {
  table.clear();
  count = 0;
  if (n == 0) {
    count = 1;
    return;
  }
  if (m < 1) return;
  std::vector<int32_t> v(static_cast<size_t>(n), 1);
  while (true) {
    table.insert(table.end(), v.begin(), v.end());
    ++count;
    int32_t p = n - 1;
    while (p >= 0 && v[static_cast<size_t>(p)] == m) --p;
    if (p < 0) break;
    ++v[static_cast<size_t>(p)];
    for (int32_t q = p + 1; q < n; ++q) v[static_cast<size_t>(q)] = 1;
  }
}

// Enumerates the top tier under the filter: only lists with at least nfilter_count long-memory
// terms. It picks which npick positions are long, fills them with long terms and the others with
// short ones. With n = 3, nfilter_count = 2, 2 long and 3 short terms this gives 3*4*3 = 36 rows
// for npick = 2 and 8 for npick = 3, before the rule for equal operators.
void ball2drawer_filter(State& s, int32_t itier, L1& nado_tier, L1& nset_tier) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const auto& f = s.filter;
  if (!f.lfilter) {
    rep.w("ball2drawer_filter: error entrance. lfilter = ", f.lfilter);
    stop_run();
  }
  if (s.jobinfo.lscreen) {
    rep.w("ball2drawer_filter: error! lscreen=T found ");
    rep.w("ball2drawer_filter: code unavailable yet   ");
    stop_run();
  }
  if (itier == 1) {
    tier_one(s, nado_tier, nset_tier);
    return;
  }
  const Info1& i1 = s.info1;
  const int32_t t = itier, n = t - 1, ncor = i1.ncor;
  // Ranks 1..nmem are the long terms and nmem+1..ncor the short ones; if the limit exceeds ncor,
  // all terms are long.
  int32_t nmem = std::min(f.nfilter_long, ncor);
  if (f.nfilter_long > ncor) {
    rep.w("ball2drawer_filter: warning! nfilter_long > ncor found ");
    rep.w("ncor = ", ncor, " nfilter_long = ", f.nfilter_long);
    rep.w("nmem set to ncor = ", nmem);
  }
  if (n < f.nfilter_count) {
    rep.w("ball2drawer_filter: error! nballs < nfilter_count found ");
    rep.w("nballs = ", n, " nfilter_count = ", f.nfilter_count);
    stop_run();
  }
  m.ifirst(t) = m.ilast(t - 1) + 1;
  m.nfirst(t) = m.nlast(t - 1) + 1;
  m.noprfirst(t) = m.noprlast(t - 1) + 1;
  m.ioprfirst(t) = m.ioprlast(t - 1) + 1;
  // These can be set before the multisets are built, unlike in ball2drawer: screening is refused
  // above, and operator_multisets stops the run if the count differs from nset_tier(t).
  m.noprlast(t) = m.noprlast(t - 1) + nset_tier(t);
  m.ioprlast(t) = m.ioprlast(t - 1) + static_cast<int64_t>(n) * nset_tier(t);
  const int64_t nset = operator_multisets(s, t, false, 1000, nset_tier(t));
  nset_tier(t) = nset;

  int64_t count = 0;
  int64_t next = m.ifirst(t);
  const int64_t cap = m.indextable.size();
  std::vector<int32_t> comb, lng, shrt, rows;
  int32_t mem[max_ntier], rec[max_ntier];
  for (int32_t npick = f.nfilter_count; npick <= n; ++npick) {
    // lenc starts at 1 so that with npick = n, where no short terms are needed, the innermost loop
    // still runs once.
    int64_t lena = 0, lenb = 0, lenc = 1;
    buildcombination(n, npick, comb, lena);
    const int64_t lni = binom_checked(n, npick);
    if (lena != lni) {
      rep.w("ball2drawer_filter: error! at npick = ", npick);
      rep.w("lena != lni ", lni, lena);
      stop_run();
    }
    assigndrawer(npick, nmem, lng, lenb);
    const int64_t lnj = pow_checked(nmem, npick);
    if (lenb != lnj) {
      rep.w("ball2drawer_filter: error! at npick = ", npick);
      rep.w("lenb != lnj ", lnj, lenb);
      stop_run();
    }
    shrt.clear();
    if (npick < n) {
      // If all terms are long, this yields no rows, and only npick = n contributes to the tier.
      assigndrawer(n - npick, ncor - nmem, shrt, lenc);
      const int64_t lnk = pow_checked(ncor - nmem, n - npick);
      if (lenc != lnk) {
        rep.w("ball2drawer_filter: error! at npick = ", npick);
        rep.w("lenc != lnk ", lnk, lenc);
        stop_run();
      }
    }
    // Rows of memory terms: long terms at the picked positions, short ones
    // at the others in ascending order.
    rows.clear();
    const int32_t nshort = n - npick;
    for (int64_t a = 0; a < lena; ++a)
      for (int64_t b = 0; b < lenb; ++b)
        for (int64_t c = 0; c < lenc; ++c) {
          // -1 marks the positions not picked; term numbers start at 1, so it cannot be mistaken
          // for one.
          for (int32_t q = 0; q < n; ++q) mem[q] = -1;
          for (int32_t j = 0; j < npick; ++j)
            mem[comb[static_cast<size_t>(a * npick + j)] - 1] =
                m.kmats(lng[static_cast<size_t>(b * npick + j)]);
          int32_t nj = 0;
          for (int32_t q = 0; q < n; ++q)
            if (mem[q] == -1) {
              // kmats turns a rank into a term number; the offset nmem moves the short choice 1..
              // behind the long ranks.
              mem[q] = m.kmats(nmem + shrt[static_cast<size_t>(c * nshort + nj)]);
              ++nj;
            }
          if (nj != nshort) {
            rep.w("ball2drawer_filter: error! nballs-npick, nj ", nshort, nj);
            stop_run();
          }
          rows.insert(rows.end(), mem, mem + n);
        }
    const int64_t nrows = static_cast<int64_t>(rows.size()) / std::max(n, 1);
    for (int64_t iset = 0; iset < nset; ++iset) {
      const int32_t* ops = m.oprtable.data() + (m.ioprfirst(t) - 1 + iset * n);
      for (int64_t r = 0; r < nrows; ++r) {
        const int32_t* mr = rows.data() + r * n;
        // The rows were made without regard to operators, so each is tested against every
        // multiset; the test uses term numbers, not ranks, because these fix the order of the
        // drawers.
        if (!equal_operator_rule(ops, mr, n)) continue;
        for (int32_t q = 0; q < n; ++q) rec[q] = mr[q] + ncor * (ops[q] - 1);
        need_room("indextable", next + n - 1, cap);
        std::copy(rec, rec + n, m.indextable.data() + (next - 1));
        next += n;
        ++count;
      }
    }
  }
  nado_tier(t) = count;
  m.nlast(t) = m.nlast(t - 1) + count;
  m.ilast(t) = m.ilast(t - 1) + static_cast<int64_t>(n) * count;
}

// Stores the number of long-memory drawers of each ADO in tiers 2..ntier; other entries, such as
// that of ADO 1, stay 0.
void buildfilter(State& s) {
  auto& rep = report();
  Matmod& m = s.matmod;
  if (!s.filter.lfilter) {
    rep.w("buildfilter: error entrance. lfilter = ", s.filter.lfilter);
    stop_run();
  }
  const int64_t nunk = s.info3.nunk;
  request(m.filtertable, "filtertable", nunk);
  rep.w("buildfilter: memory for filtertable (MB)  ", 4.0 * static_cast<double>(nunk) / 1048576.0);
  m.filtertable.fill(0);
  for (int32_t t = 2; t <= s.info1.ntier; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i)
      m.filtertable(i) = filter_count(s, ado_drawers(s, i, t), t - 1);
}

void build_indextable(State& s, L1& nado_tier, L1& nset_tier) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const int32_t ntot = s.adiabatic1.ntot;
  for (int32_t t = 1; t <= ntot; ++t) {
    // The filter acts on the tier ntier alone; lower tiers are enumerated in full.
    if (s.filter.lfilter && t == s.info1.ntier)
      ball2drawer_filter(s, t, nado_tier, nset_tier);
    else
      ball2drawer(s, t, nado_tier, nset_tier);
  }
  // Lengths as enumerated (the table may still be longer: the estimate).
  s.info3.nunk = m.nlast(ntot);
  // The filtered tier arrives grouped by its number of long terms, with all multisets repeated in
  // each group, so its rows are not in ascending order as written.
  sortindextable3(s);
  examindextable(s, nado_tier);
  // Starts at 1 for the placeholder slot of tier 1. With 4 ADOs in tier 2 and 10 in tier 3 the
  // length is 1 + 4 + 20 = 25, the same as ilast(3).
  int64_t lindex = 1;
  for (int32_t t = 2; t <= ntot; ++t) lindex += static_cast<int64_t>(t - 1) * nado_tier(t);
  s.info3.lindex = lindex;
  clearindextable(s, nado_tier);
  s.info3.nunk = m.nlast(ntot);
  // Comes last because filtertable is indexed by ADO number: counts taken before the rows have
  // their final places would belong to other lists.
  if (s.filter.lfilter) buildfilter(s);

  const auto table = [&](const char* head, const L1& a, const L1& b) {
    rep.blank();
    rep.w(head);
    for (int32_t t = 1; t <= ntot; ++t) rep.w(t, a(t), b(t));
  };
  table(" itier,  ifirst,  ilast ", m.ifirst, m.ilast);
  table(" itier,  nfirst,  nlast ", m.nfirst, m.nlast);
  table(" itier,  ioprfirst,  ioprlast ", m.ioprfirst, m.ioprlast);
  table(" itier,  noprfirst,  noprlast ", m.noprfirst, m.noprlast);
  rep.flush();
  // From here on info3 holds the real lengths taken from the tier ranges instead of the estimates.
  s.info3.lindex = m.ilast(ntot);
  s.info3.nunk = m.nlast(ntot);
  const int64_t nrho = s.info1.nrho;
  rep.blank();
  rep.w("  actual length of indextable ", s.info3.lindex);
  rep.w("  total number of unknowns is ", nrho * nrho * s.info3.nunk);
  rep.flush();
}

}  // namespace tirk
