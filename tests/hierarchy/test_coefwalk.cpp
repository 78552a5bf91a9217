// The walker of the coupling table: for every ADO it hands over exactly the
// stored entries index_coef_ref(i) .. index_coef_ref(i+1)-1, in order, under
// every combination of the switches that shape the table, with the drawer
// each entry belongs to.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hier_support.hpp"
#include "hierarchy/search.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// One entry as the walker handed it over, in the shape of the table columns indexcoef, itypecoef,
// ifactfcoef and ifactrcoef. The factors are signs, so turning them into integers loses nothing.
struct Seen {
  int64_t partner;
  int type;
  int f, r;
};

// Records every hook call; checks the drawer arguments on the way.
struct Recorder : CoefVisitor {
  // The store and the drawer list are borrowed and must outlive the recorder. dr holds the t - 1
  // drawers of one ADO, so a recorder serves a single walk of that ADO.
  const State& s;
  const int32_t* dr;
  int t;
  std::vector<Seen> seen;
  int groups = 0, open = 0, trunc_open = 0, heads = 0, pending_trunc = 0;
  // Drawers are numbered from 1, so 0 lets the first higher entry pass the test for rising order.
  int32_t last_higher = 0;
  // The hooks return nothing, so a failed check is kept here and is never cleared. The test reads
  // it after the walk.
  bool bad_drawer = false;
  Recorder(const State& st, const int32_t* d, int tt) : s(st), dr(d), t(tt) {}

  void add(const CoefEntry& e) {
    seen.push_back({e.partner, e.conj ? 1 : 0, static_cast<int>(e.f), static_cast<int>(e.r)});
  }
  // k counts from 1. Lower entries must come outside any group, so an open group marks the walk as
  // bad.
  void lower(int k, int32_t d, const CoefEntry& e) {
    bad_drawer = bad_drawer || d != dr[k - 1] || open || trunc_open;
    add(e);
  }
  void same(int k, int32_t d, const CoefEntry& e) {
    bad_drawer = bad_drawer || d != dr[k - 1];
    add(e);
  }
  void group_begin(int, int, int) {
    ++groups;
    ++open;
  }
  void group_end(int, int, int) { --open; }
  // The hook receives spin, orbital, lead, while look4drawer takes lead, orbital, spin; mind the
  // order when changing either call. Higher entries must lie inside a group, and their drawers
  // must rise strictly over the whole walk, not just within one group.
  void higher(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t d, const CoefEntry& e) {
    bad_drawer = bad_drawer || d != look4drawer(s, isgn, ialf, iorbs, ispin, icor) || !open ||
                 d <= last_higher;
    last_higher = d;
    add(e);
  }
  void trunc_group_begin(int, int, int) { ++trunc_open; }
  void trunc_group_end(int, int, int) { --trunc_open; }
  void trunc_head(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t q, double f, double r) {
    bad_drawer = bad_drawer || q != look4drawer(s, isgn, ialf, iorbs, ispin, icor) || !trunc_open;
    // For a truncation head the table stores the number of the added drawer in the partner column,
    // with type 0, so q is recorded in place of an ADO.
    seen.push_back({q, 0, static_cast<int>(f), static_cast<int>(r)});
    ++heads;
    // A top-tier ADO has ntier - 1 drawers and the head adds one, so ntier lower partners must
    // follow. With ntier = 4 that is one head and four lower entries, five in the table.
    pending_trunc = s.info1.ntier;
  }
  void trunc_lower(int k, int32_t w, const CoefEntry& e) {
    (void)k;
    (void)w;
    --pending_trunc;
    add(e);
  }
  // A count above zero means lower entries were left out, and one below zero means there were too
  // many.
  void trunc_end(int, int, int, int, int, int32_t) { bad_drawer = bad_drawer || pending_trunc != 0; }
};

// jobkeys and groups are text for the deck, while screen and omit are applied to the state after
// the deck has been read.
struct Combo {
  std::string name, jobkeys, groups;
  bool screen = false, omit = false;
};

TEST(CoefWalk, VisitsExactlyTheStoredEntriesInOrder) {
  const std::vector<Combo> combos = {
      {"default", "", ""},
      {"ltrun_der", "ltrun_der=T", ""},
      {"ltrun_der lscreen", "ltrun_der=T", "", true},
      {"lsimple", "lsimple=T", ""},
      {"lsimple lwalf=F", "lsimple=T lwalf=F", ""},
      {"lscreen", "", "", true},
      {"lscreen lsimple", "lsimple=T", "", true},
      {"lfilter", "", "&filter lfilter=T nfilter_count=2 nfilter_long=1 /\n"},
      {"lomit", "", "", false, true},
      {"lomit lfilter", "", "&filter lfilter=T nfilter_count=1 nfilter_long=1 /\n", false, true},
      {"lomit lsimple lscreen", "lsimple=T", "", true, true},
  };
  for (const testing::Sizes z : {testing::Sizes{4, 2, 2, 1, 1}, testing::Sizes{3, 1, 1, 2, 2}}) {
    for (const auto& c : combos) {
      SCOPED_TRACE(c.name + " ntier " + std::to_string(z.ntier));
      testing::ScratchDir dir;
      testing::Hier h;
      h.s = testing::deck_state(testing::hier_deck(z, c.jobkeys, c.groups));
      State& s = *h.s;
      // The tweaks must come before setup_indextable, because they decide which ADOs are
      // enumerated and so which entries the table holds.
      if (c.screen) {
        s.jobinfo.lscreen = true;
        for (int k = 1; k <= s.info1.nopr; ++k)
          s.matmod.jomit(k) = (s.matmod.jorbs(k) == 1 && s.matmod.jspin(k) == 1) ? 1 : 0;
      }
      if (c.omit) {
        s.omitado.lomit = true;
        s.omitado.dfact_omit = 0.02;
      }
      testing::setup_indextable(h);
      const std::string out = testing::build_table(s);
      // A fatal assertion inside a helper leaves only that helper. Without this return the walk
      // would go on over a table that may be incomplete.
      if (HasFailure()) return;
      const Matmod& m = s.matmod;
      int64_t total = 0;
      // Tier 1 is the reduced density matrix, which has no entries of its own, so the walk starts
      // at tier 2.
      for (int t = 2; t <= s.adiabatic1.ntot; ++t)
        for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
          Recorder rec(s, ado_drawers(s, i, t), t);
          walk_coef(s, i, t, rec);
          const int64_t e0 = m.index_coef_ref(i);
          // The last ADO has no successor to mark its end, so its range closes at ncoef + 1.
          const int64_t e1 = i < s.info3.nunk ? m.index_coef_ref(i + 1) : s.info3.ncoef + 1;
          // The length is checked first and is fatal, so the index into seen below stays in range.
          ASSERT_EQ(static_cast<int64_t>(rec.seen.size()), e1 - e0) << "ADO " << i;
          for (int64_t e = e0; e < e1; ++e) {
            const Seen& v = rec.seen[static_cast<size_t>(e - e0)];
            ASSERT_EQ(v.partner, m.indexcoef(e)) << "ADO " << i << " entry " << e;
            ASSERT_EQ(v.type, m.itypecoef(e));
            ASSERT_EQ(v.f, m.ifactfcoef(e));
            ASSERT_EQ(v.r, m.ifactrcoef(e));
          }
          EXPECT_FALSE(rec.bad_drawer) << "ADO " << i;
          EXPECT_EQ(rec.open, 0);
          // Without a head the truncated mode would pass untested, so each top-tier ADO must show
          // at least one.
          if (s.jobinfo.ltrun_der && t == s.info1.ntier) {
            EXPECT_GT(rec.heads, 0);
          }
          total += e1 - e0;
        }
      // The ranges of the single ADOs add up to the whole table, so no entry lies outside the
      // walks.
      EXPECT_EQ(total, s.info3.ncoef);
    }
  }
}

// The walker itself allocates nothing and keeps no state: two walks of one
// ADO give the same sequence.
TEST(CoefWalk, RepeatableAndAllocationFreeByConstruction) {
  testing::ScratchDir dir;
  auto h = testing::make_hier(testing::hier_deck({4, 2, 2, 1, 1}, "ltrun_der=T"));
  testing::build_table(*h.s);
  const State& s = *h.s;
  // The step of 7 takes a sample from the tiers instead of walking each ADO twice.
  for (int64_t i = 2; i <= s.info3.nunk; i += 7) {
    int t = 2;
    while (i > s.matmod.nlast(t)) ++t;
    // Each walk gets its own recorder, since the drawer order and the group counts of the first
    // would carry over into the second.
    Recorder a(s, ado_drawers(s, i, t), t), b(s, ado_drawers(s, i, t), t);
    walk_coef(s, i, t, a);
    walk_coef(s, i, t, b);
    ASSERT_EQ(a.seen.size(), b.seen.size());
    for (size_t k = 0; k < a.seen.size(); ++k) EXPECT_EQ(a.seen[k].partner, b.seen[k].partner);
  }
}

}  // namespace
}  // namespace tirk

namespace tirk {
namespace {

// Multi-exponent (Fano-fit) terms: a drawer of an exponent beyond the first
// couples to the same-tier ADO with that drawer lowered by one, in plain
// form, with the sign of the moves that bring the new drawer into place.
struct SameTier : CoefVisitor {
  const State& s;
  const int32_t* dr;
  int t;
  int nsame = 0, nlower = 0;
  bool ok = true;
  SameTier(const State& st, const int32_t* d, int tt) : s(st), dr(d), t(tt) {}
  // A drawer of the first exponent must go to the tier below. One with a higher exponent has to
  // arrive at the same hook instead.
  void lower(int, int32_t d, const CoefEntry&) {
    ++nlower;
    ok = ok && s.matmod.mmfff(d) <= 1;
  }
  void same(int k, int32_t d, const CoefEntry& e) {
    ++nsame;
    std::vector<int32_t> l(dr, dr + (t - 1));
    l[static_cast<size_t>(k - 1)] = d - 1;
    int moves = 0;
    // Counts the drawers ahead of place k that the new drawer must pass. For the list 5, 5 with k
    // = 2 the new drawer is 4, which passes one 5, so the sign is -1 and the list becomes 4, 5.
    for (int j = 0; j < k - 1; ++j) moves += dr[j] > d - 1 ? 1 : 0;
    std::sort(l.begin(), l.end());
    // The search begins at tier 1, so a partner in a wrong tier is noticed by tt == t and not read
    // as if it were in this one.
    int tt = 1;
    while (e.partner > s.matmod.nlast(tt)) ++tt;
    const int32_t* p = ado_drawers(s, e.partner, tt);
    // The tier is compared before the lists, so t - 1 drawers are read from p only when the
    // partner has that many.
    ok = ok && s.matmod.mmfff(d) > 1 && !e.conj && tt == t &&
         std::vector<int32_t>(p, p + (t - 1)) == l && e.f == (moves % 2 ? -1.0 : 1.0) && e.r == e.f;
  }
};

TEST(CoefWalk, MultiExponentTermsCoupleWithinTheTier) {
  testing::ScratchDir dir;
  const std::string deck =
      "2\n4\n3\n1\n1\n1\n8.0\n0.3\n0.5\n0.0\n10.0\n0.01\n"
      "$jobinfo psdfff = T itype_fff = 2 $end\n$specfunc skipcorr = T $end\n$field fieldtype = -1 $end\n";
  auto h = testing::make_hier(deck);
  const State& s = *h.s;
  testing::build_table(*h.s);
  int total_same = 0;
  for (int t = 2; t <= s.info1.ntier; ++t)
    for (int64_t i = s.matmod.nfirst(t); i <= s.matmod.nlast(t); ++i) {
      const int32_t* dr = ado_drawers(s, i, t);
      SameTier v(s, dr, t);
      walk_coef(s, i, t, v);
      ASSERT_TRUE(v.ok) << "ADO " << i;
      // Each drawer couples exactly once, either downwards or within the tier.
      EXPECT_EQ(v.nsame + v.nlower, t - 1);
      total_same += v.nsame;
      Recorder rec(s, dr, t);
      walk_coef(s, i, t, rec);
      const int64_t e1 = i < s.info3.nunk ? s.matmod.index_coef_ref(i + 1) : s.info3.ncoef + 1;
      ASSERT_EQ(static_cast<int64_t>(rec.seen.size()), e1 - s.matmod.index_coef_ref(i));
    }
  // Guards against a deck that yields no drawer beyond the first exponent, where the checks on
  // same-tier entries would pass without being run.
  EXPECT_GT(total_same, 0);
}

}  // namespace
}  // namespace tirk
