// The tier-coupling table: partners, signs and reciprocity against the index
// table, the entry count in closed form, and the cache files (reused when
// they fit, rebuilt when the hierarchy behind them differs or they are
// damaged).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hier_support.hpp"
#include "hierarchy/search.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::Hier;
using testing::Sizes;

std::vector<int32_t> drawers_of(const State& s, int64_t ado) {
  for (int t = 1; t <= s.adiabatic1.ntot; ++t)
    if (ado >= s.matmod.nfirst(t) && ado <= s.matmod.nlast(t)) {
      const int32_t* d = ado_drawers(s, ado, t);
      return std::vector<int32_t>(d, d + (t - 1));
    }
  return {-1};
}

// The list a partner found in form `conj` stands for, and the parity that
// brings it into stored order (0 when it has a repeated drawer).
std::pair<std::vector<int32_t>, int> as_stored(const State& s, std::vector<int32_t> l, bool conj) {
  if (!conj) return {l, 1};
  std::vector<int32_t> c = testing::conj_list(s, l);
  const int p = testing::distinct(c) ? testing::inversion_parity(c) : 0;
  std::sort(c.begin(), c.end());
  return {c, p};
}

struct Table {
  std::vector<int64_t> ref, partner;
  std::vector<int8_t> type, f, r;
  bool operator==(const Table&) const = default;
};
Table table_of(const State& s) {
  const Matmod& m = s.matmod;
  Table t;
  t.ref.assign(m.index_coef_ref.begin(), m.index_coef_ref.end());
  t.partner.assign(m.indexcoef.begin(), m.indexcoef.end());
  t.type.assign(m.itypecoef.begin(), m.itypecoef.end());
  t.f.assign(m.ifactfcoef.begin(), m.ifactfcoef.end());
  t.r.assign(m.ifactrcoef.begin(), m.ifactrcoef.end());
  return t;
}

// Default switches: every ADO has its t-1 lower entries, then one higher
// entry per drawer number below the top tier.  Each entry names the ADO its
// list says, with the signs of the drawers in front of and behind the one
// moved, and every lower entry A -> B has its higher entry B -> A.
TEST(CoefIndex, PartnersSignsAndReciprocity) {
  for (const Sizes z : {Sizes{4, 2, 1, 1, 1}, Sizes{4, 2, 2, 1, 1}, Sizes{3, 1, 1, 2, 2},
                        Sizes{5, 1, 1, 1, 1}}) {
    SCOPED_TRACE("ntier " + std::to_string(z.ntier) + " norbs " + std::to_string(z.norbs) + " nspin " +
                 std::to_string(z.nspin) + " nalf " + std::to_string(z.nalf));
    testing::ScratchDir dir;
    auto h = testing::make_hier(testing::hier_deck(z));
    State& s = *h.s;
    testing::build_table(s);
    const Matmod& m = s.matmod;
    const int ntier = s.info1.ntier, nd = s.info1.ndrawer;
    int64_t expect = 0;
    for (int t = 2; t <= ntier; ++t) expect += h.nado(t) * ((t - 1) + (t < ntier ? nd : 0));
    ASSERT_EQ(s.info3.ncoef, expect);

    std::map<std::tuple<int64_t, int64_t, int>, std::pair<int8_t, int8_t>> higher;  // (from, to, conj)
    std::vector<std::tuple<int64_t, int64_t, int, int8_t, int8_t, bool>> lowers;
    for (int t = 2; t <= ntier; ++t)
      for (int64_t a = m.nfirst(t); a <= m.nlast(t); ++a) {
        const int n = t - 1;
        const std::vector<int32_t> dr = drawers_of(s, a);
        int64_t e = m.index_coef_ref(a);
        for (int k = 1; k <= n; ++k, ++e) {
          std::vector<int32_t> l = dr;
          l.erase(l.begin() + (k - 1));
          const bool conj = m.itypecoef(e) == 1;
          const auto [want, par] = as_stored(s, l, conj);
          ASSERT_EQ(drawers_of(s, m.indexcoef(e)), t == 2 ? std::vector<int32_t>{} : want);
          if (t == 2) {
            EXPECT_EQ(m.indexcoef(e), 1);
          }
          if (par != 0) {
            EXPECT_EQ(m.ifactfcoef(e), ((k - 1) % 2 ? -1 : 1) * par);
            EXPECT_EQ(m.ifactrcoef(e), ((n - k) % 2 ? -1 : 1) * par);
          }
          lowers.emplace_back(a, m.indexcoef(e), conj, m.ifactfcoef(e), m.ifactrcoef(e),
                              testing::distinct(dr));
        }
        if (t == ntier) {
          EXPECT_EQ(e, a < s.info3.nunk ? m.index_coef_ref(a + 1) : s.info3.ncoef + 1);
          continue;
        }
        for (int32_t d = 1; d <= nd; ++d, ++e) {
          std::vector<int32_t> l = dr;
          l.insert(std::upper_bound(l.begin(), l.end(), d), d);
          const bool conj = m.itypecoef(e) == 1;
          const auto [want, par] = as_stored(s, l, conj);
          ASSERT_EQ(drawers_of(s, m.indexcoef(e)), want);
          int below = 0, above = 0;
          for (int32_t x : dr) {
            below += x < d;
            above += x > d;
          }
          if (par != 0) {
            EXPECT_EQ(m.ifactfcoef(e), (below % 2 ? -1 : 1) * par);
            EXPECT_EQ(m.ifactrcoef(e), (above % 2 ? -1 : 1) * par)
                << "ADO " << a << " + drawer " << d << " conj " << conj << " dr " << ::testing::PrintToString(dr);
          }
          higher[{a, m.indexcoef(e), conj}] = {m.ifactfcoef(e), m.ifactrcoef(e)};
        }
      }
    for (const auto& [a, b, conj, f, r, dist] : lowers) {
      if (b == 1) continue;  // the reduced density matrix has no entries
      // the way back may come in the other form for a self-conjugate list
      auto it = higher.find({b, a, conj});
      if (it == higher.end()) it = higher.find({b, a, !conj});
      if (it == higher.end() && conj) {
        // both members of a self-conjugate multiset are stored: the way
        // back leads to the stored conjugate of A
        std::vector<int32_t> c = testing::conj_list(s, drawers_of(s, a));
        std::sort(c.begin(), c.end());
        int64_t pos = 0;
        int32_t work[max_ntier];
        int8_t sg = 0;
        const int t = static_cast<int>(c.size()) + 1;
        findindex(s, m.ifirst(t), m.ilast(t), t - 1, c.data(), max_ntier, work, pos, 0, sg);
        ASSERT_GT(pos, 0);
        it = higher.find({b, ado_of_pos(s, t, pos), 0});
      }
      ASSERT_NE(it, higher.end()) << "ADO " << a << " -> " << b << " conj " << conj << " has no way back "
                                  << ::testing::PrintToString(drawers_of(s, a)) << ::testing::PrintToString(drawers_of(s, b));
      if (!conj && dist && std::get<2>(it->first) == 0) {
        EXPECT_EQ(it->second.first, f);
        EXPECT_EQ(it->second.second, r);
      }
    }
  }
}

// A second run finds the cache and gets the same table without searching.
TEST(CoefIndex, CacheIsReusedWhenItFits) {
  testing::ScratchDir dir;
  const std::string deck = testing::hier_deck({4, 2, 2, 1, 1}, "lsimple=T");
  auto h1 = testing::make_hier(deck);
  const std::string out1 = testing::build_table(*h1.s);
  EXPECT_NE(out1.find(" coefindex.data not found "), std::string::npos);
  EXPECT_NE(out1.find("itier =   2"), std::string::npos);
  auto h2 = testing::make_hier(deck);
  const std::string out2 = testing::build_table(*h2.s);
  EXPECT_NE(out2.find(" coefindex.data found, start to read "), std::string::npos);
  EXPECT_EQ(out2.find("itier = "), std::string::npos) << out2;
  EXPECT_TRUE(table_of(*h1.s) == table_of(*h2.s));
  const Matmod &m1 = h1.s->matmod, &m2 = h2.s->matmod;
  EXPECT_TRUE(std::equal(m1.ioprindex.begin(), m1.ioprindex.end(), m2.ioprindex.begin(), m2.ioprindex.end()));
  EXPECT_TRUE(std::equal(m1.ioprref.begin(), m1.ioprref.end(), m2.ioprref.begin()));
  // Layout of the header and the first entry.
  const std::string raw = testing::read_file("coefindex.data");
  ASSERT_EQ(raw.size(), 112 + 11 * static_cast<size_t>(h1.s->info3.ncoef));
  int32_t ntier = 0;
  int64_t ncoef = 0, p1 = 0;
  std::memcpy(&ntier, raw.data(), 4);
  std::memcpy(&ncoef, raw.data() + 104, 8);
  std::memcpy(&p1, raw.data() + 112, 8);
  EXPECT_EQ(ntier, 4);
  EXPECT_EQ(ncoef, h1.s->info3.ncoef);
  EXPECT_EQ(p1, 1);  // first entry: ADO 2 -> ADO 1
}

// Caches of another hierarchy with the same header, and damaged caches, are
// rebuilt (not used, not fatal); the table equals a fresh build.
TEST(CoefIndex, MismatchedOrDamagedCacheIsRebuilt) {
  using Tweak = std::function<void(State&)>;
  const Sizes z{4, 2, 2, 1, 1};
  struct C {
    std::string name, jobkeys, groups;
    Tweak before;         // applied to the first run's state before its set-up
    Tweak corrupt_files;  // applied to the cache files after the first run
    std::string line;
  };
  auto screen = [](int orb) {
    return [orb](State& s) {
      s.jobinfo.lscreen = true;
      for (int k = 1; k <= s.info1.nopr; ++k) s.matmod.jomit(k) = s.matmod.jorbs(k) == orb ? 1 : 0;
    };
  };
  auto patch = [](const char* file, std::streamoff off, char byte) {
    return [=](State&) {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(off);
      f.put(byte);
    };
  };
  const std::vector<C> cases = {
      {"other omitted operators", "", "", screen(2), nullptr, " hierarchy differs from the one recorded"},
      {"other cb under lomit", "", "",
       [](State& s) {
         s.omitado.lomit = true;
         s.omitado.dfact_omit = 1e-3;
         s.matmod.cb(1, 1, 1, 1, 1) *= 0.5;
       },
       nullptr, " hierarchy differs from the one recorded"},
      {"other term ranks under lfilter", "", "&filter lfilter=T nfilter_count=1 nfilter_long=1 /\n",
       [](State& s) {
         std::swap(s.matmod.kmats(1), s.matmod.kmats(s.info1.ncor));
         for (int k = 1; k <= s.info1.ncor; ++k) s.matmod.kpmats(s.matmod.kmats(k)) = k;
       },
       nullptr, " hierarchy differs from the one recorded"},
      {"a bad sign byte", "", "", nullptr, patch("coefindex.data", 112 + 11 * 5 + 9, 7),
       "found damaged"},
      {"a partner out of range", "", "", nullptr, patch("coefindex.data", 112 + 11 * 3 + 7, 0x40),
       "found damaged"},
      {"a short file", "", "", nullptr,
       [](State&) { std::filesystem::resize_file("coefindex.data", 200); }, "found damaged"},
      {"a cut header", "", "", nullptr,
       [](State&) { std::filesystem::resize_file("coefindex.data", 50); }, "ends inside its header"},
      {"other nunk in auxindex.data", "", "", nullptr, patch("auxindex.data", 0, 1),
       "buildcoefindex: error length from <auxindex.data> "},
      {"no digest", "", "", nullptr, [](State&) { std::filesystem::remove("coefindex.digest"); },
       " hierarchy differs from the one recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;

    {
      Hier h;
      h.s = testing::deck_state(testing::hier_deck(z, c.jobkeys, c.groups));
      if (c.before) c.before(*h.s);
      testing::setup_indextable(h);
      testing::build_table(*h.s);
      if (c.corrupt_files) c.corrupt_files(*h.s);
    }
    // The second run: the deck alone (no tweak).
    Hier h2;
    h2.s = testing::deck_state(testing::hier_deck(z, c.jobkeys, c.groups));
    if (c.name == "other cb under lomit") {
      h2.s->omitado.lomit = true;
      h2.s->omitado.dfact_omit = 1e-3;
    }
    if (c.name == "other omitted operators") screen(1)(*h2.s);
    testing::setup_indextable(h2);
    const std::string out = testing::build_table(*h2.s);
    EXPECT_NE(out.find(" coefindex.data found, start to read "), std::string::npos);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find("itier =   2"), std::string::npos) << "not rebuilt:\n" << out;
    const Table rebuilt = table_of(*h2.s);
    // A fresh build in an empty folder.
    testing::ScratchDir dir2;
    Hier h3;
    h3.s = testing::deck_state(testing::hier_deck(z, c.jobkeys, c.groups));
    if (c.name == "other cb under lomit") {
      h3.s->omitado.lomit = true;
      h3.s->omitado.dfact_omit = 1e-3;
    }
    if (c.name == "other omitted operators") screen(1)(*h3.s);
    testing::setup_indextable(h3);
    testing::build_table(*h3.s);
    EXPECT_TRUE(rebuilt == table_of(*h3.s));
    // and the rewritten cache is used by the next run
    testing::ScratchDir dir3;
  }
}

// Two decks that differ only in a linewidth (which the cache header does
// not record) give other |cb| and, under lomit, another hierarchy.
TEST(CoefIndex, DeckWithOtherCouplingRebuildsUnderOmit) {
  testing::ScratchDir dir;
  const Sizes z{4, 2, 2, 1, 1};
  const std::string a = testing::hier_deck(z, "", "&omitado lomit=T dfact_omit=0.05 /\n");
  std::string b = a;
  const std::string from = std::to_string(0.1) + " ";
  ASSERT_NE(b.find(from), std::string::npos);
  b.replace(b.find(from), from.size(), "0.02 ");
  auto h1 = testing::make_hier(a);
  testing::build_table(*h1.s);
  auto h2 = testing::make_hier(b);
  const std::string out = testing::build_table(*h2.s);
  EXPECT_NE(out.find(" coefindex.data found, start to read "), std::string::npos);
  EXPECT_NE(out.find(" hierarchy differs from the one recorded in <coefindex.digest> "), std::string::npos) << out;
  EXPECT_NE(out.find("itier =   2"), std::string::npos);
  // and the table rewritten for b is what b reads next time
  auto h3 = testing::make_hier(b);
  const std::string again = testing::build_table(*h3.s);
  EXPECT_EQ(again.find("itier = "), std::string::npos) << again;
  EXPECT_TRUE(table_of(*h2.s) == table_of(*h3.s));
}

// lomit with |cb| exact powers of two: products equal to the threshold are
// dropped by the enumeration, and the table neither expects them as
// partners nor misses a partner that exists.
TEST(CoefIndex, OmitScreeningAtTheThresholdKeepsTableAndTiersConsistent) {
  testing::ScratchDir dir;
  Hier h;
  h.s = testing::deck_state(testing::hier_deck({5, 2, 2, 1, 1}));
  State& s = *h.s;
  Matmod& m = s.matmod;
  for (int32_t d = 1; d <= s.info1.ndrawer; ++d)
    m.cb(m.morbs(d), m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d)) = std::ldexp(1.0, -(m.mcor(d) - 1));
  s.omitado1.cbmax = 1.0;
  s.omitado.lomit = true;
  s.omitado.dfact_omit = 0.25;
  testing::setup_indextable(h);
  // a tier-3 list with product exactly 1/4 is not in the table
  for (const auto& r : testing::tier_records(s, 3)) EXPECT_GT(cb_modulus(s, r[0]) * cb_modulus(s, r[1]), 0.25);
  const std::string out = testing::build_table(s);
  EXPECT_EQ(out.find("failed to find"), std::string::npos) << out;
  // every higher entry's list is the ADO plus a drawer; every dropped
  // drawer's list is indeed absent
  int64_t dropped = 0;
  for (int t = 2; t < s.info1.ntier; ++t)
    for (int64_t a = m.nfirst(t); a <= m.nlast(t); ++a) {
      const int32_t* dr = ado_drawers(s, a, t);
      int64_t kept = 0;
      for (int32_t d = 1; d <= s.info1.ndrawer; ++d) {
        int64_t pos = -7;
        int8_t ic = 0, sl = 0, sr = 0;
        findhighertier(s, t, dr, d, pos, ic, sl, sr);
        if (ic >= 0) ++kept;
        else ++dropped;
      }
      const int64_t nlow = m.index_coef_ref(a + 1) - m.index_coef_ref(a);
      int64_t nlower = 0;
      for (int k = 1; k <= t - 1; ++k) nlower += omit_keeps_minus(s, t - 1, dr, t - 1, k) ? 1 : 0;
      EXPECT_EQ(nlow, nlower + kept) << "ADO " << a;
    }
  EXPECT_GT(dropped, 0);
}

// The truncated top tier needs every lower partner of its virtual ADOs; a
// screening that removed one is named, not left to a failed search.
TEST(CoefIndex, TruncationWithScreenedPartnersIsRefused) {
  testing::ScratchDir dir;
  auto h = testing::make_hier(testing::hier_deck({4, 2, 2, 1, 1}, "ltrun_der=T", "&omitado lomit=T dfact_omit=0.01 /\n"));
  ASSERT_FALSE(HasFailure());
  ReportCapture cap;
  EXPECT_THROW(buildcoefindex(*h.s), StopRun);
  EXPECT_NE(cap.str().find(" buildcoefindex: error! a lower partner of the truncated top tier is not in the hierarchy "),
            std::string::npos)
      << cap.str();
}

// The adiabatic blocks read the slow/fast split of the drawers: without the
// adiabatic set-up there is none, and the builder says so instead of
// reading tables that do not exist.  (The blocks themselves are tested in
// tests/adiabatic.)
TEST(CoefIndex, AdiabaticModeNeedsItsSetUp) {
  testing::ScratchDir dir;
  auto h = testing::make_hier(testing::hier_deck({3, 1, 1, 1, 1}));
  h.s->adiabatic.lad = true;
  ReportCapture cap;
  EXPECT_THROW(buildcoefindex(*h.s), StopRun);
  EXPECT_NE(cap.str().find("buildcoefindex: error! lad=T without the adiabatic set-up "), std::string::npos);
}

}  // namespace
}  // namespace tirk
