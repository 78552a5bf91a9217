// Searches of the index table: every record is found where it stands, every
// conjugate list is found through its stored partner with the parity of the
// sort, and the wrappers build the lists they promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hier_support.hpp"
#include "hierarchy/search.hpp"

namespace tirk {
namespace {

TEST(Search, EveryRecordAndItsConjugateAreFound) {
  for (const testing::Sizes z : {testing::Sizes{5, 2, 1, 1, 1}, testing::Sizes{4, 2, 2, 1, 1},
                                 testing::Sizes{4, 1, 1, 2, 2}}) {
    auto h = testing::make_hier(testing::hier_deck(z));
    const State& s = *h.s;
    const Matmod& m = s.matmod;
    int32_t work[max_ntier];
    int nconj = 0;
    for (int t = 2; t <= s.adiabatic1.ntot; ++t) {
      const int n = t - 1;
      for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
        const int32_t* d = ado_drawers(s, i, t);
        int64_t pos = 0;
        int8_t sign = 0;
        findindex(s, m.ifirst(t), m.ilast(t), n, d, max_ntier, work, pos, 0, sign);
        ASSERT_EQ(ado_of_pos(s, t, pos), i);
        EXPECT_EQ(pos + 1, m.ifirst(t) + (i - m.nfirst(t)) * n);
        EXPECT_EQ(sign, 1);

        // The conjugate list, as a caller would hold it (sorted): found in
        // conjugate form at ADO i, unless it is itself stored.
        const std::vector<int32_t> rec(d, d + n);
        std::vector<int32_t> c = testing::conj_list(s, rec);
        const int parity = testing::inversion_parity(c);
        std::sort(c.begin(), c.end());
        int64_t p2 = 0;
        int8_t iconj = 0, sg = 0;
        findanytier(s, t, c.data(), p2, iconj, sg);
        if (iconj == 0) {
          // self-conjugate multiset: its own form is stored somewhere
          EXPECT_EQ(std::vector<int32_t>(ado_drawers(s, ado_of_pos(s, t, p2), t),
                                         ado_drawers(s, ado_of_pos(s, t, p2), t) + n),
                    c);
          continue;
        }
        ++nconj;
        EXPECT_EQ(ado_of_pos(s, t, p2), i);
        // conj(c) reversed and mapped is rec up to order: its sort parity
        std::vector<int32_t> back = testing::conj_list(s, c);
        if (testing::distinct(back)) {
          EXPECT_EQ(sg, testing::inversion_parity(back));
        }
        (void)parity;
      }
    }
    EXPECT_GT(nconj, 0);
  }
}

TEST(Search, WrappersAndTheirEdges) {
  auto h = testing::make_hier(testing::hier_deck({4, 2, 2, 1, 1}));
  const State& s = *h.s;
  const Matmod& m = s.matmod;
  int64_t pos = -5;
  int8_t iconj = 7, sign = 5, sl = 0, sr = 0;
  const int32_t none[1] = {0};
  findanytier(s, 1, none, pos, iconj, sign);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(iconj, 0);
  EXPECT_EQ(sign, 1);

  // findlowertier from tier 2 leaves the caller's sign alone.
  const int32_t one[1] = {m.indextable(m.ifirst(2))};
  sign = 5;
  findlowertier(s, 2, one, 1, pos, iconj, sign);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(iconj, 0);
  EXPECT_EQ(sign, 5);

  // findhighertier: signs count the smaller and greater drawers.
  const int64_t a = m.nfirst(3) + 3;
  const int32_t* d = ado_drawers(s, a, 3);
  for (int32_t plus = 1; plus <= s.info1.ndrawer; ++plus) {
    std::vector<int32_t> l{d[0], d[1], plus};
    std::sort(l.begin(), l.end());
    pos = -9;
    findhighertier(s, 3, d, plus, pos, iconj, sl, sr);
    int64_t p2 = 0;
    int8_t c2 = 0, s2 = 0;
    int32_t work[max_ntier];
    findindex(s, m.ifirst(4), m.ilast(4), 3, l.data(), max_ntier, work, p2, 0, s2);
    if (p2 > 0) {
      EXPECT_EQ(iconj, 0);
      EXPECT_EQ(pos, p2);
      const int below = (d[0] < plus) + (d[1] < plus), above = (d[0] > plus) + (d[1] > plus);
      EXPECT_EQ(sl, below % 2 ? -1 : 1);
      EXPECT_EQ(sr, above % 2 ? -1 : 1);
    } else {
      findindex(s, m.ifirst(4), m.ilast(4), 3, l.data(), max_ntier, work, p2, 1, s2);
      EXPECT_EQ(iconj, p2 > 0 ? 1 : -1);
      if (p2 < 0) {
        EXPECT_EQ(pos, -9);  // not found: pos unchanged
      }
    }
    (void)c2;
  }

  // findsametier moves the new drawer to its place with a sign per step.
  const int64_t b = m.nfirst(4) + 10;
  const int32_t* e = ado_drawers(s, b, 4);
  if (e[2] > e[0] && e[1] > 1) {
    findsametier(s, 4, e, 2, e[1] - 1, pos, iconj, sign);
    std::vector<int32_t> l{e[0], e[1] - 1, e[2]};
    std::sort(l.begin(), l.end());
    int64_t p2 = 0;
    int8_t c2 = 0, s2 = 0;
    findanytier(s, 4, l.data(), p2, c2, s2);
    EXPECT_EQ(pos, p2);
    EXPECT_EQ(iconj, c2);
  }
}

TEST(Search, FailuresStopWithTheirLines) {
  auto h = testing::make_hier(testing::hier_deck({3, 2, 1, 1, 1}));
  const State& s = *h.s;
  struct F {
    std::function<void()> call;
    std::string line;
  };
  int64_t pos = 0;
  int8_t ic = 0, sg = 0, sl = 0, sr = 0;
  int32_t work[40];
  const int32_t big[40] = {};
  const int32_t d2[2] = {1, 2};
  const std::vector<F> fs = {
      {[&] { findindex(s, 1, 10, 20, big, 16, work, pos, 0, sg); }, " error! lwork < lrec in findindex "},
      {[&] { findanytier(s, 0, d2, pos, ic, sg); }, "findanytier: error input itier "},
      {[&] { findlowertier(s, 1, d2, 1, pos, ic, sg); }, " error input itier in findlowertier "},
      {[&] { findlowertier(s, 3, d2, 3, pos, ic, sg); }, " error nomit input for findlowertier "},
      {[&] { findhighertier(s, 3, d2, 1, pos, ic, sl, sr); }, " error! input itier in findhighertier "},
      {[&] { findhighertier(s, 2, d2, -1, pos, ic, sl, sr); }, " error nplus input for findhighertier "},
      {[&] { findsametier(s, 3, d2, 1, 0, pos, ic, sg); }, "findsametier: error ndraw "},
  };
  for (const auto& f : fs) {
    ReportCapture cap;
    EXPECT_THROW(f.call(), StopRun) << f.line;
    EXPECT_NE(cap.str().find(f.line), std::string::npos) << cap.str();
  }
  // A list stored in neither form: a record reversed whose conjugate is not
  // stored either.
  int32_t stranger[2] = {0, 0};
  for (int64_t i = s.matmod.nfirst(3); i <= s.matmod.nlast(3); ++i) {
    const int32_t* d = ado_drawers(s, i, 3);
    std::vector<int32_t> c = testing::conj_list(s, {d[0], d[1]});
    std::sort(c.begin(), c.end());
    int64_t p = 0;
    findindex(s, s.matmod.ifirst(3), s.matmod.ilast(3), 2, c.data(), 40, work, p, 0, sg);
    if (p < 0 && d[0] != d[1]) {
      stranger[0] = d[1];
      stranger[1] = d[0];
      break;
    }
  }
  ASSERT_NE(stranger[0], 0);
  ReportCapture cap;
  EXPECT_THROW(findanytier(s, 3, stranger, pos, ic, sg), StopRun);
  EXPECT_NE(cap.str().find("findanytier: error! search has failed! "), std::string::npos);
}

}  // namespace
}  // namespace tirk
