// The older block sorts of the index table against the quicksort the
// set-up uses, and their merge and bisection helpers against the standard
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hierarchy/indextable.hpp"
#include "hierarchy/sortindex.hpp"
#include "support/report_lines.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using Record = std::vector<int32_t>;

// A state whose index table holds the given tiers 2.. (tier t: records of
// t - 1 drawers), ncor memory terms per operator and mopr(d) = (d-1)/ncor+1.
std::unique_ptr<State> table_state(const std::vector<std::vector<Record>>& tiers, int32_t ncor) {
  auto s = std::make_unique<State>();
  auto& m = s->matmod;
  const int32_t ntier = static_cast<int32_t>(tiers.size()) + 1;
  s->info1.ntier = ntier;
  s->info1.ncor = ncor;
  s->adiabatic1.ntot = ntier;
  for (L1* a : {&m.ifirst, &m.ilast, &m.nfirst, &m.nlast}) a->allocate(ntier);
  std::vector<int32_t> flat{0};
  m.ifirst(1) = m.ilast(1) = m.nfirst(1) = m.nlast(1) = 1;
  int32_t maxd = 1;
  for (int32_t t = 2; t <= ntier; ++t) {
    const auto& recs = tiers[static_cast<size_t>(t - 2)];
    m.nfirst(t) = m.nlast(t - 1) + 1;
    m.nlast(t) = m.nlast(t - 1) + static_cast<int64_t>(recs.size());
    m.ifirst(t) = static_cast<int64_t>(flat.size()) + 1;
    for (const auto& r : recs)
      for (int32_t d : r) {
        flat.push_back(d);
        maxd = std::max(maxd, d);
      }
    m.ilast(t) = static_cast<int64_t>(flat.size());
  }
  m.indextable.allocate(static_cast<int64_t>(flat.size()));
  std::copy(flat.begin(), flat.end(), m.indextable.data());
  m.mopr.allocate(maxd);
  for (int32_t d = 1; d <= maxd; ++d) m.mopr(d) = (d - 1) / ncor + 1;
  return s;
}

std::vector<int32_t> table_of(const State& s) {
  const auto& t = s.matmod.indextable;
  return {t.data(), t.data() + t.size()};
}

// The table after the set-up's quicksort of every tier.
std::vector<int32_t> quicksorted(const std::vector<std::vector<Record>>& tiers, int32_t ncor) {
  auto s = table_state(tiers, ncor);
  for (int32_t t = 2; t <= s->info1.ntier; ++t) quicksort_index(*s, t);
  return table_of(*s);
}

// Blocks of records in a shuffled block order.
std::vector<Record> shuffled_blocks(std::vector<std::vector<Record>> blocks, unsigned seed) {
  std::mt19937 g(seed);
  std::shuffle(blocks.begin(), blocks.end(), g);
  std::vector<Record> out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(OlderSorts, BlocksOfMemoryTermsSortLikeTheQuicksort) {
  // ncor 3, 4 operators (drawers 1..12).  Tier 2: each block the three
  // drawers of one operator; tier 3: each block (d1, three drawers of one
  // operator), the blocks disjoint in the record order.
  const int32_t ncor = 3;
  std::vector<std::vector<Record>> t2, t3;
  for (int o = 0; o < 4; ++o) t2.push_back({{3 * o + 1}, {3 * o + 2}, {3 * o + 3}});
  for (int d1 = 1; d1 <= 12; ++d1)
    for (int o = (d1 - 1) / 3; o < 4; ++o) t3.push_back({{d1, 3 * o + 1}, {d1, 3 * o + 2}, {d1, 3 * o + 3}});
  const std::vector<std::vector<Record>> tiers{shuffled_blocks(t2, 1), shuffled_blocks(t3, 2)};
  auto s = table_state(tiers, ncor);
  ReportCapture cap;
  sortindextable(*s);
  EXPECT_EQ(table_of(*s), quicksorted(tiers, ncor));
  const auto l = testing::lines_of(cap.str());
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "  entering sortindextable...        ");
  EXPECT_EQ(l[2], "  this could be very time-consuming ");
  EXPECT_EQ(l[4], testing::lines_of(testing::report_line(false, " nballs= ", 1, " nblock= ", int64_t{3}))[0]);
  EXPECT_EQ(l[5].substr(0, 21), "  indextable on tier ");
}

TEST(OlderSorts, OperatorMultisetBlocksSortLikeTheQuicksort) {
  // ncor 2, 3 operators: tier 2 blocks of one operator (2 records), tier 3
  // blocks of one operator pair o1 <= o2 (4 records), each sorted inside.
  const int32_t ncor = 2;
  std::vector<std::vector<Record>> t2, t3;
  for (int o = 0; o < 3; ++o) t2.push_back({{2 * o + 1}, {2 * o + 2}});
  for (int o1 = 0; o1 < 3; ++o1)
    for (int o2 = o1; o2 < 3; ++o2) {
      std::vector<Record> b;
      for (int a = 1; a <= 2; ++a)
        for (int c = 1; c <= 2; ++c) b.push_back({2 * o1 + a, 2 * o2 + c});
      t3.push_back(b);
    }
  for (unsigned seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const std::vector<std::vector<Record>> tiers{shuffled_blocks(t2, seed), shuffled_blocks(t3, seed + 10)};
    auto s = table_state(tiers, ncor);
    ReportCapture cap;
    sortindextable2(*s);
    EXPECT_EQ(table_of(*s), quicksorted(tiers, ncor));
    const auto l = testing::lines_of(cap.str());
    EXPECT_EQ(l[1], "  entering sortindextable2 ...        ");
    EXPECT_EQ(l[2], "  this could be very time-consuming   ");
  }
}

TEST(OlderSorts, TierOfPartialBlocksIsRefused) {
  // five records of one drawer cannot form blocks of ncor = 2 records
  auto s = table_state({{{1}, {2}, {3}, {4}, {5}}}, 2);
  const std::string out = testing::stop_report([&] { sortindextable(*s); });
  EXPECT_NE(out.find(testing::report_line(false, "sortindextable: error! the records of tier ", 2,
                                          " do not fill whole blocks of ", int64_t{2})),
            std::string::npos)
      << out;
  EXPECT_EQ(table_of(*s), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(BlockMerges, BothMergesSplitTheSortedUnion) {
  std::mt19937 g(7);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t n = 1 + trial % 3;
    const int nrec = 1 + trial % 5;
    // distinct random records, split into two sorted blocks
    std::vector<Record> recs;
    std::uniform_int_distribution<int32_t> drawer(1, 12);  // enough for 10 distinct records of one drawer
    while (static_cast<int>(recs.size()) < 2 * nrec) {
      Record r(static_cast<size_t>(n));
      for (auto& d : r) d = drawer(g);
      if (std::find(recs.begin(), recs.end(), r) == recs.end()) recs.push_back(r);
    }
    std::vector<Record> a(recs.begin(), recs.begin() + nrec), b(recs.begin() + nrec, recs.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<int32_t> fa, fb, want;
    for (const auto& r : a) fa.insert(fa.end(), r.begin(), r.end());
    for (const auto& r : b) fb.insert(fb.end(), r.begin(), r.end());
    std::sort(recs.begin(), recs.end());
    for (const auto& r : recs) want.insert(want.end(), r.begin(), r.end());
    const int64_t nblock = static_cast<int64_t>(n) * nrec;
    for (auto merge : {compare4sort3, compare4sort2}) {
      auto x = fa, y = fb;
      merge(n, nblock, x.data(), y.data());
      x.insert(x.end(), y.begin(), y.end());
      EXPECT_EQ(x, want) << "trial " << trial;
    }
    // compare4sort exchanges whole blocks by their first records only
    auto x = fa, y = fb;
    compare4sort(n, nblock, x.data(), y.data());
    EXPECT_EQ(x, b.front() < a.front() ? fb : fa);
    EXPECT_EQ(y, b.front() < a.front() ? fa : fb);
  }
}

TEST(BlockMerges, FindpostIsTheLowerBound) {
  // records of two drawers, sorted
  const std::vector<int32_t> table{1, 2, 1, 5, 2, 2, 3, 1, 3, 4};
  const std::vector<Record> recs{{1, 2}, {1, 5}, {2, 2}, {3, 1}, {3, 4}};
  for (const Record& r : std::vector<Record>{{0, 9}, {1, 2}, {1, 3}, {2, 2}, {3, 2}, {3, 4}, {4, 0}})
    for (int64_t low = 1; low <= 5; ++low)
      for (int64_t high = low; high <= 5; ++high) {
        int64_t pos = -1;
        findpost(2, r.data(), table.data(), low, high, pos);
        const auto lb = std::lower_bound(recs.begin() + (low - 1), recs.begin() + high, r);
        EXPECT_EQ(pos, (lb - recs.begin()) + 1) << r[0] << "," << r[1] << " in " << low << ".." << high;
      }
  int64_t pos = 0;
  testing::expect_refusal([&] { findpost(2, table.data(), table.data(), 3, 2, pos); }, true,
                          " error! error in findpost! high, low : ", {"2", "3"});
}

}  // namespace
}  // namespace tirk
