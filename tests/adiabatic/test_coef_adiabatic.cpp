// The adiabatic blocks of the tier-coupling table: each entry names the ADO
// its slot describes (the next-tier ADO of a kept coupling, the same-tier
// ADO without the fastest drawer of an eliminated one, the ADO without the
// whole degenerate set of a chain), and the cache files are reused only by
// a run with the same slow/fast split.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "main/tirk.hpp"

namespace tirk {
namespace {

using testing::ad_anderson_deck;

std::unique_ptr<State> build_here(const std::string& deck, std::string* report_out = nullptr) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  ReportCapture cap;
  prepare_job(*s);
  if (report_out) *report_out = cap.str();
  return s;
}

std::vector<int32_t> drawers_of(const State& s, int64_t p) {
  const Matmod& m = s.matmod;
  int32_t t = 1;
  while (!(p >= m.nfirst(t) && p <= m.nlast(t))) ++t;
  const int32_t* dr = ado_drawers(s, p, t);
  return std::vector<int32_t>(dr, dr + (t - 1));
}

// Collects, per ADO, what each adiabatic slot expects and what it holds.
struct Probe : CoefVisitor {
  const State& s;
  std::vector<int32_t> own;
  int checked = 0, chains = 0, kept = 0;
  explicit Probe(const State& st) : s(st) {}
  void expect_list(int64_t partner, bool conj, std::vector<int32_t> want) {
    if (conj) return;  // held as the conjugate of the other sign's list
    std::sort(want.begin(), want.end());
    EXPECT_EQ(drawers_of(s, partner), want);
    ++checked;
  }
  void ad_real(int, int, int, int, int, int32_t d, const CoefEntry& e) {
    std::vector<int32_t> w = own;
    w.push_back(d);
    expect_list(e.partner, e.conj, w);
    ++kept;
  }
  void ad_elim(int, int, int, int, int, int32_t d, const AdElim& el, const CoefEntry* c) {
    std::vector<int32_t> w = own;
    w.push_back(d);
    std::sort(w.begin(), w.end());
    ASSERT_EQ(std::vector<int32_t>(el.w, el.w + el.t), w);
    // the fastest drawer is the one of largest rank
    for (int32_t k = 0; k < el.t; ++k) EXPECT_LE(s.matmod.ms2f(el.w[k]), s.matmod.ms2f(el.w[el.f - 1]));
    EXPECT_EQ(c[0].f, el.sl);
    auto without = [&](std::vector<int32_t> pos) {
      std::vector<int32_t> r;
      for (int32_t k = 1; k <= el.t; ++k)
        if (std::find(pos.begin(), pos.end(), k) == pos.end()) r.push_back(el.w[k - 1]);
      return r;
    };
    expect_list(c[0].partner, c[0].conj, without({el.f}));
    if (el.mode == AdElim::kCompanions)
      for (int32_t j = 1; j < el.k; ++j) expect_list(c[j].partner, c[j].conj, without({el.pos[j]}));
    if (el.mode == AdElim::kChain) {
      expect_list(c[1].partner, c[1].conj, without(std::vector<int32_t>(el.pos, el.pos + el.k)));
      ++chains;
    }
  }
};

void probe_table(const State& s, Probe& p) {
  const Matmod& m = s.matmod;
  for (int32_t t = s.info1.ntier; t <= s.adiabatic1.ntot; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      const int32_t* dr = ado_drawers(s, i, t);
      p.own.assign(dr, dr + (t - 1));
      walk_coef(s, i, t, p);
    }
}

TEST(AdiabaticCoupling, EntriesNameTheirAdos) {
  struct Case {
    const char* what;
    std::string group;
    bool chains, kept;
  };
  const std::vector<Case> cases = {
      {"companions", "lad = T lad_fast = F ncor_fast = 2", false, false},
      // the two leads' terms decay alike: degenerate pairs make chains
      {"chains", "lad = T lad_fast = F ncor_fast = 2 idegen_fast = 2", true, false},
      {"all-fast ADOs kept above", "lad = T lad_fast = T ncor_fast = 2 ntier_ad = 4", false, true},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    auto s = build_here(ad_anderson_deck(3, c.group));
    Probe p(*s);
    probe_table(*s, p);
    EXPECT_GT(p.checked, 100) << c.what;
    EXPECT_EQ(p.chains > 0, c.chains) << c.what;
    EXPECT_EQ(p.kept > 0, c.kept) << c.what;
  }
}

TEST(AdiabaticCoupling, CacheReusedOnlyForTheSameSplit) {
  testing::ScratchDir dir;
  const std::string a = ad_anderson_deck(3, "lad = T lad_fast = F ncor_fast = 1");
  const std::string b = ad_anderson_deck(3, "lad = T lad_fast = F ncor_fast = 2");
  std::string out;
  auto first = build_here(a, &out);
  EXPECT_NE(out.find(" coefindex.data not found "), std::string::npos);
  auto again = build_here(a, &out);
  EXPECT_NE(out.find(" coefindex.data found, start to read "), std::string::npos);
  EXPECT_EQ(out.find(" rebuilding the coupling table "), std::string::npos) << out;
  ASSERT_EQ(again->info3.ncoef, first->info3.ncoef);
  for (int64_t k = 1; k <= first->info3.ncoef; ++k) {
    ASSERT_EQ(again->matmod.indexcoef(k), first->matmod.indexcoef(k));
    ASSERT_EQ(again->matmod.ifactfcoef(k), first->matmod.ifactfcoef(k));
    ASSERT_EQ(again->matmod.ifactrcoef(k), first->matmod.ifactrcoef(k));
  }
  // another split: same sizes in the header, other entries
  auto other = build_here(b, &out);
  EXPECT_NE(out.find(" rebuilding the coupling table "), std::string::npos);
  testing::ScratchDir fresh;
  auto clean = build_here(b);
  ASSERT_EQ(other->info3.ncoef, clean->info3.ncoef);
  for (int64_t k = 1; k <= clean->info3.ncoef; ++k) {
    ASSERT_EQ(other->matmod.indexcoef(k), clean->matmod.indexcoef(k));
    ASSERT_EQ(other->matmod.ifactrcoef(k), clean->matmod.ifactrcoef(k));
  }
}

}  // namespace
}  // namespace tirk
