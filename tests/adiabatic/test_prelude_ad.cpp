// The adiabatic set-up: the ranks of the drawers, the slow/fast split and
// its threshold, the term lists, the permutation tables, the refusals, and
// the check run that ends after the set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

using testing::ad_anderson_deck;
using testing::ad_level_deck;
using testing::ad_setup;

// For tests that read only the state. The capture lives until the return, so the set-up's report
// text is dropped; a test that checks that text makes its own ReportCapture and calls ad_setup
// directly.
std::unique_ptr<State> checked(const std::string& deck) {
  ReportCapture quiet;
  return ad_setup(deck);
}

// Ranks ascend in rate, the first ndrawer_slow ranks are the slow drawers,
// every operator has the same slow terms, and the threshold lies between
// the slow and the fast rates.
void expect_split(const State& s, int32_t ncor_fast_asked) {
  const Matmod& m = s.matmod;
  const int32_t nd = s.info1.ndrawer, ncor = s.info1.ncor;
  const auto& a1 = s.adiabatic1;
  // The term count must come out of the set-up as asked, and the slow and fast terms together must
  // use up all ncor terms.
  EXPECT_EQ(s.adiabatic.ncor_fast, ncor_fast_asked);
  EXPECT_EQ(a1.ncor_slow + s.adiabatic.ncor_fast, ncor);
  // Counting drawers as terms times operators works only because the operators share one set of
  // slow terms; a split that differed between operators would break this product.
  EXPECT_EQ(m.ndrawer_slow, a1.ncor_slow * s.info1.nopr);
  std::set<int32_t> seen;
  for (int32_t r = 1; r <= nd; ++r) {
    // ns2f takes a rank to its drawer and ms2f takes the drawer back to its rank, so the loop
    // checks that the two maps are inverse to each other.
    const int32_t d = m.ns2f(r);
    seen.insert(d);
    EXPECT_EQ(m.ms2f(d), r);
    // the rate is the decay of the drawer's exponential
    EXPECT_DOUBLE_EQ(m.dgama_drawer(d), -m.cgamma(d).real());
    // Rank 1 has no predecessor. The slack of 1e-12 lets drawers of equal rate stand in either
    // order when their rates differ by rounding alone.
    if (r > 1) {
      EXPECT_LE(m.dgama_drawer(m.ns2f(r - 1)), m.dgama_drawer(d) + 1e-12);
    }
    EXPECT_EQ(m.mslow(d), r <= m.ndrawer_slow ? 1 : 0);
  }
  // nd ranks gave nd different drawers, so no drawer is ranked twice.
  EXPECT_EQ(static_cast<int32_t>(seen.size()), nd);
  std::set<int32_t> slow_terms;
  for (int32_t i = 1; i <= a1.ncor_slow; ++i) slow_terms.insert(m.icor_slow(i));
  // With no fast term the loop body does not run, so icor_fast is not read in the case where it
  // must be unallocated.
  for (int32_t i = 1; i <= s.adiabatic.ncor_fast; ++i) EXPECT_EQ(slow_terms.count(m.icor_fast(i)), 0u);
  // The same split seen from the terms: a drawer is slow exactly when its term is in the slow
  // list, whichever operator it belongs to.
  for (int32_t d = 1; d <= nd; ++d) EXPECT_EQ(m.mslow(d) == 1, slow_terms.count(m.mcor(d)) == 1) << d;
  EXPECT_EQ(m.icor_fast.allocated(), s.adiabatic.ncor_fast > 0);
  // The first and last ranks give the smallest and largest rate because the loop above has
  // established the ascending order.
  const double gmin = m.dgama_drawer(m.ns2f(1)), gmax = m.dgama_drawer(m.ns2f(nd));
  const double th = s.adiabatic.dgama_slow;
  // Without fast drawers there is no rate above the split to bound the threshold, so it is ten
  // times the largest rate: a largest rate of 4 gives 40. Without slow drawers it is a tenth of
  // the smallest. Taking these cases first also keeps the last branch from asking for rank nd + 1
  // or rank 0.
  if (s.adiabatic.ncor_fast == 0) {
    EXPECT_DOUBLE_EQ(th, 10.0 * gmax);
  } else if (a1.ncor_slow == 0) {
    EXPECT_DOUBLE_EQ(th, gmin / 10.0);
  } else {
    // The last slow rank and the first fast rank are the neighbours of the split; the slack admits
    // a threshold that equals one of them up to rounding.
    EXPECT_GT(th, m.dgama_drawer(m.ns2f(m.ndrawer_slow)) - 1e-12);
    EXPECT_LT(th, m.dgama_drawer(m.ns2f(m.ndrawer_slow + 1)) + 1e-12);
  }
}

TEST(PreludeAd, SlowFastSplitByTermCount) {
  struct Case {
    std::string deck;
    int32_t ncor_fast;
  };
  // The level deck has five terms, so 0, 2 and 5 fast ones reach each of the three threshold
  // branches of expect_split: all slow, mixed, all fast. The first deck leaves ncor_fast out and
  // must end with 0.
  const std::vector<Case> cases = {
      {ad_level_deck(3, "lad = T lcheck_ad = T"), 0},
      {ad_level_deck(3, "lad = T lcheck_ad = T ncor_fast = 2"), 2},
      {ad_level_deck(3, "lad = T lcheck_ad = T ncor_fast = 5"), 5},
      {ad_anderson_deck(3, "lad = T lcheck_ad = T ncor_fast = 1"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    auto s = checked(c.deck);
    // The expected number of terms depends on the spin count: four with two spins, five otherwise.
    ASSERT_EQ(s->info1.ncor, 5 - (s->info1.nspin == 2 ? 1 : 0));
    expect_split(*s, c.ncor_fast);
    // the hierarchy was not built: the check run ends after the set-up
    EXPECT_TRUE(s->mainvars.lcheck_end);
    EXPECT_FALSE(s->matmod.indextable.allocated());
  }
}

TEST(PreludeAd, TierRaisedAndReported) {
  // The report is part of this test, so it is captured here and not through checked().
  ReportCapture cap;
  auto s = testing::ad_setup(ad_level_deck(3, "lad = T lcheck_ad = T ntier_ad = 2"));
  EXPECT_EQ(s->adiabatic.ntier_ad, 3);
  // The expected values equal the tiers that ntier_ad adds above the deck's own: 3 - 3 = 0 here
  // after the raise, and 4 - 2 = 2 for the second deck below.
  EXPECT_EQ(s->matmod.ntier_slow, 0);
  const std::string out = cap.str();
  // The warning carries the tier asked for and the one used, 2 and 3.
  EXPECT_NE(out.find(testing::report_line(true, "prelude_ad: warning! ntier_ad < ntier found ", 2, 3) +
                     " prelude_ad: continue by setting ntier_ad = ntier \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n main: lcheck_ad=T found, stop the code after \n"
                     "       checking <prelude_ad>              \n"),
            std::string::npos);
  // the rate table: one line per drawer in the Fortran layout
  EXPECT_NE(out.find("\n   1    "), std::string::npos);
  auto t = checked(ad_level_deck(2, "lad = T lcheck_ad = T ntier_ad = 4"));
  EXPECT_EQ(t->matmod.ntier_slow, 2);
}

TEST(PreludeAd, Refusals) {
  // The trailing blank lets further settings be appended directly.
  const std::string lf = "lad = T lcheck_ad = T ";
  const std::string later = " prelude_ad: code unavailable yet \n";
  // These cases fix the closing lines of the report character for character. The calls are stored
  // and run in the loop below, so the strings they capture by reference must outlive the table.
  const std::vector<testing::Refusal> table = {
      {"dense storage", [&] { ad_setup(ad_level_deck(3, lf, "")); },
       testing::report_line(true, "prelude_ad: error! lad=T but lsparse=F ", true, false) +
           testing::report_line(false, " Adiabatic TIRK now only works in SPARSE mode ")},
      {"truncation first", [&] { ad_setup(ad_level_deck(3, lf, "ltrun_der = T")); },
       testing::report_line(true, "prelude_ad: error! lad=T and ltrun_der=T ", true, true) + later},
      {"scaled ADOs", [&] { ad_setup(ad_level_deck(3, lf, "lsparse = T lscale = T")); },
       testing::report_line(true, "prelude_ad: error! lad=T and lscale=T ", true, true) + later},
      {"term count beyond ncor", [&] { ad_setup(ad_level_deck(3, lf + "ncor_fast = 6")); },
       testing::report_line(true, "prelude_ad: error with lset_fast=T ", true) +
           testing::report_line(false, "prelude_ad:            ncor_fast=  ", 6)},
      {"negative term count", [&] { ad_setup(ad_level_deck(3, lf + "ncor_fast = -1")); },
       testing::report_line(true, "prelude_ad: error with lset_fast=T ", true) +
           testing::report_line(false, "prelude_ad:            ncor_fast=  ", -1)},
  };
  for (const auto& t : table) {
    const std::string out = testing::stop_report(t.call, t.what);
    // the refusal closes the report
    ASSERT_GE(out.size(), t.expected.size()) << t.what;
    // The subtraction is unsigned: a report shorter than the expected text would wrap around,
    // which the size assertion before it rules out.
    EXPECT_EQ(out.substr(out.size() - t.expected.size()), t.expected) << t.what << "\n" << out;
  }
  // With lset_fast = F the threshold 2.0 makes the split, not a term count. The replaced text must
  // occur in the deck, since replace throws on the position that a failed find returns.
  std::string uneven = ad_level_deck(3, lf + "lset_fast = F dgama_slow = 2.0");
  uneven.replace(uneven.find("0.5 0.5"), 7, "0.3 0.9");
  struct Tail {
    const char* what;
    std::string deck;
    std::string last;
  };
  // Here only the start of the message is compared, as some messages go on with a value. The last
  // deck needs both nine tiers and ndegen_fast = 9, because the smaller of the two sets the table
  // size.
  const std::vector<Tail> tails = {
      {"zero threshold, also with lset_fast", ad_level_deck(3, lf + "dgama_slow = 0.0"),
       "prelude_ad: error! dgama_slow is non-positive "},
      {"unknown degenerate option", ad_level_deck(3, lf + "idegen_fast = 3"),
       "prelude_ad: error! unknown idegen_fast = "},
      {"no degenerate mode allowed", ad_level_deck(3, lf + "idegen_fast = 2 ndegen_fast = 0"),
       "prelude_ad: error! unphysical ndegen_fast = "},
      // a threshold that splits one lead's terms unlike the other's: the
      // leads' temperatures differ
      {"uneven split", uneven, "prelude_ad: code unavailable yet "},
      // chains of nine degenerate modes would run 9! orderings per coupling
      {"permutation tables beyond the limit", ad_level_deck(9, lf + "idegen_fast = 2 ndegen_fast = 9"),
       "prelude_ad: reduce ndegen_fast (now "},
  };
  for (const auto& t : tails) {
    const std::string out = testing::stop_report([&] { ad_setup(t.deck); }, t.what);
    EXPECT_NE(out.find(" " + t.last), std::string::npos) << t.what << "\n" << out;
  }
}

// Inversions of a permutation: its sign is (-1)^inversions.
int inversions(const std::vector<int32_t>& p) {
  int c = 0;
  // Each pair is counted once, when the larger number stands first: 3 1 2 has the pairs (3,1) and
  // (3,2), so two inversions and sign +1.
  for (size_t a = 0; a < p.size(); ++a)
    for (size_t b = a + 1; b < p.size(); ++b) c += p[a] > p[b];
  return c;
}

TEST(PreludeAd, PermutationTablesOnlyForTheChainAndOnlyAsLargeAsRead) {
  {
    // symmetrised companions never read them
    auto s = checked(ad_level_deck(5, "lad = T lcheck_ad = T"));
    EXPECT_FALSE(s->matmod.npermu.allocated());
    EXPECT_FALSE(s->matmod.npermu_fact.allocated());
  }
  {
    // a degenerate set holds at most ndegen_fast drawers
    auto s = checked(ad_level_deck(6, "lad = T lcheck_ad = T idegen_fast = 2 ndegen_fast = 2"));
    // The last index is the length of the permuted list and the second one the ordering, so lists
    // of at most two drawers need 2! = 2 orderings.
    EXPECT_EQ(s->matmod.npermu.extent(3), 2);
    EXPECT_EQ(s->matmod.npermu.extent(2), 2);
  }
  // Here the tier is the smaller bound: ndegen_fast = 6 is cut to 4.
  auto s = checked(ad_level_deck(4, "lad = T lcheck_ad = T idegen_fast = 2 ndegen_fast = 6"));
  const Matmod& m = s->matmod;
  ASSERT_EQ(m.npermu.extent(3), 4);  // a merged list holds ntier drawers
  for (int32_t n = 2; n <= 4; ++n) {
    // nf is n!, thus 2, 6 and 24 for the three lengths. For shorter lists only the first nf
    // orderings are read.
    int64_t nf = 1;
    for (int32_t k = 2; k <= n; ++k) nf *= k;
    std::vector<int32_t> prev;
    std::set<std::vector<int32_t>> all;
    for (int64_t k = 1; k <= nf; ++k) {
      std::vector<int32_t> p;
      for (int32_t l = 1; l <= n; ++l) p.push_back(m.npermu(l, k, n));
      std::vector<int32_t> sorted = p;
      // Sorting must give back 1 to n, which shows that no position is missing or repeated.
      std::sort(sorted.begin(), sorted.end());
      for (int32_t l = 1; l <= n; ++l) ASSERT_EQ(sorted[static_cast<size_t>(l - 1)], l);
      // The first ordering is the identity.
      if (k == 1) {
        EXPECT_EQ(p, sorted);
      }
      if (k > 1) {
        EXPECT_LT(prev, p);  // lexicographic order
      }
      // For n = 3 the fourth ordering is 2 3 1: two inversions, sign +1. The second, 1 3 2, has
      // one inversion and sign -1.
      EXPECT_EQ(m.npermu_fact(k, n), inversions(p) % 2 == 0 ? 1 : -1);
      all.insert(p);
      prev = p;
    }
    // n! different valid permutations are the complete set.
    EXPECT_EQ(static_cast<int64_t>(all.size()), nf);
  }
}

TEST(PreludeAd, CheckRunEndsWithTheEndReport) {
  const auto r = testing::run_program(TIRK_BINARY, ad_anderson_deck(3, "lad = T lcheck_ad = T ncor_fast = 1"));
  // Through the binary, a check run counts as a normal end: status 0 and the closing lines of a
  // finished job.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("prelude_ad: number of fast modes (ncor_fast) =            1"), std::string::npos);
  EXPECT_NE(r.out.find(" main: lcheck_ad=T found, stop the code after "), std::string::npos);
  EXPECT_NE(r.out.find(" calculation done!"), std::string::npos);
  EXPECT_NE(r.out.find(" Job finished on "), std::string::npos);
  // nothing of the hierarchy
  EXPECT_EQ(r.out.find("buildcoefindex"), std::string::npos);
  // The coupling table's cache file would show that the hierarchy had been built after all.
  EXPECT_FALSE(std::filesystem::exists(r.dir / "coefindex.data"));
}

}  // namespace
}  // namespace tirk
