// Enumeration, sort and screening of the ADOs against a brute-force
// reference: every non-decreasing drawer list of each tier, reduced by
// conjugate pairs of operator multisets and screened by the switches.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hier_support.hpp"
#include "hierarchy/search.hpp"

namespace tirk {
namespace {

using testing::Hier;
using testing::Sizes;

int64_t binom(int64_t a, int64_t b) {
  if (b < 0 || b > a) return 0;
  int64_t r = 1;
  for (int64_t i = 1; i <= b; ++i) r = r * (a - b + i) / i;
  return r;
}

// All non-decreasing lists of n values over 1..m, in lexicographic order.
void lists(int n, int m, const std::function<void(const std::vector<int32_t>&)>& f) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  std::function<void(int, int)> rec = [&](int p, int lo) {
    if (p == n) {
      f(v);
      return;
    }
    for (int x = lo; x <= m; ++x) {
      v[static_cast<size_t>(p)] = x;
      rec(p + 1, x);
    }
  };
  rec(0, 1);
}

// Reference records of tier t under the switches of the state.
std::vector<std::vector<int32_t>> reference(const State& s, int t) {
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const int n = t - 1, ncor = i1.ncor, nopr = i1.nopr;
  std::vector<std::vector<int32_t>> out;
  lists(n, i1.ndrawer, [&](const std::vector<int32_t>& dr) {
    std::vector<int32_t> ops, cops;
    for (int32_t d : dr) ops.push_back((d - 1) / ncor + 1);
    for (int32_t o : ops) cops.push_back(o <= nopr / 2 ? o + nopr / 2 : o - nopr / 2);
    std::sort(cops.begin(), cops.end());
    if (cops < ops) return;  // the conjugate multiset is the one kept
    if (s.jobinfo.lscreen)
      for (int32_t o : ops)
        if (m.jomit(o) == 1) return;
    const bool filtered = s.filter.lfilter && t == i1.ntier;
    if (s.omitado.lomit && t >= 3 && !filtered) {
      double p = 1.0, th = s.omitado.dfact_omit;
      for (int32_t d : dr)
        p *= std::abs(m.cb(m.morbs(d), m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d)));
      for (int k = 1; k < t; ++k) th *= s.omitado1.cbmax;
      if (!(p > th)) return;
    }
    if (s.jobinfo.lsimple && t >= 3) {
      std::vector<int32_t> key;
      for (int32_t d : dr) key.push_back(s.jobinfo.lwalf ? m.mopr(d) : m.msopr(d));
      std::sort(key.begin(), key.end());
      for (size_t k = 1; k < key.size(); ++k)
        if (key[k] == key[k - 1]) return;
    }
    if (filtered) {
      const int nmem = std::min(s.filter.nfilter_long, ncor);
      int c = 0;
      for (int32_t d : dr) c += m.kpmats((d - 1) % ncor + 1) <= nmem ? 1 : 0;
      if (c < s.filter.nfilter_count) return;
    }
    out.push_back(dr);
  });
  return out;
}

struct Case {
  Sizes z;
  std::string jobkeys, groups;
  bool screen = false;  // omit the operators of orbital 1 (both signs)
  bool omit = false;    // lomit with a threshold that screens part of tier 3
};

void check_case(const Case& c) {
  auto s = testing::deck_state(testing::hier_deck(c.z, c.jobkeys, c.groups));
  Matmod& m = s->matmod;
  if (c.screen) {
    s->jobinfo.lscreen = true;
    for (int iopr = 1; iopr <= s->info1.nopr; ++iopr) m.jomit(iopr) = m.jorbs(iopr) == 1 ? 1 : 0;
  }
  if (c.omit) {
    // Threshold at the median of the tier-3 products: part is screened.
    std::vector<double> prods;
    for (int32_t a = 1; a <= s->info1.ndrawer; ++a)
      for (int32_t b = a; b <= s->info1.ndrawer; ++b)
        prods.push_back(cb_modulus(*s, a) * cb_modulus(*s, b));
    std::sort(prods.begin(), prods.end());
    s->omitado.lomit = true;
    const double cbmax = s->omitado1.cbmax;
    s->omitado.dfact_omit = prods[prods.size() / 2] / (cbmax * cbmax);
  }
  Hier h;
  h.s = std::move(s);
  testing::setup_indextable(h);
  const State& st = *h.s;
  const int ntot = st.adiabatic1.ntot;
  int64_t total = 1;
  for (int t = 2; t <= ntot; ++t) {
    SCOPED_TRACE("tier " + std::to_string(t));
    const auto ref = reference(st, t);
    const auto got = testing::tier_records(st, t);
    ASSERT_EQ(got.size(), ref.size());
    EXPECT_EQ(got, ref);
    EXPECT_EQ(h.nado(t), static_cast<int64_t>(ref.size()));
    EXPECT_GE(h.est(t), static_cast<int64_t>(ref.size())) << "estimate below the count";
    EXPECT_EQ(st.matmod.ifirst(t), st.matmod.ilast(t - 1) + 1);
    EXPECT_EQ(st.matmod.ilast(t) - st.matmod.ifirst(t) + 1, (t - 1) * static_cast<int64_t>(ref.size()));
    total += static_cast<int64_t>(ref.size());
  }
  EXPECT_EQ(st.info3.nunk, total);
  EXPECT_EQ(st.info3.lindex, st.matmod.ilast(ntot));
  EXPECT_GE(st.matmod.indextable.size(), st.info3.lindex);
}

TEST(Enumeration, MatchesBruteForceOverSizesAndSwitches) {
  const std::vector<Sizes> sizes = {
      {4, 2, 1, 1, 1}, {4, 2, 2, 1, 1}, {4, 1, 1, 2, 2}, {5, 2, 1, 2, 1}, {3, 2, 2, 2, 1}, {3, 1, 1, 1, 3}};
  const std::vector<std::pair<std::string, Case>> switches = {
      {"plain", {}},
      {"lsimple", {{}, "lsimple=T", ""}},
      {"lsimple lwalf=F", {{}, "lsimple=T lwalf=F", ""}},
      {"lscreen", {{}, "", "", true}},
      {"lomit", {{}, "", "", false, true}},
      {"lfilter", {{}, "", "&filter lfilter=T nfilter_count=1 nfilter_long=1 /\n"}},
      {"lfilter 2 long", {{}, "", "&filter lfilter=T nfilter_count=2 nfilter_long=2 /\n"}},
  };
  for (const auto& z : sizes)
    for (const auto& [name, sw] : switches) {
      Case c = sw;
      c.z = z;
      if (name.rfind("lfilter", 0) == 0 && z.ntier - 1 < 2 && name == "lfilter 2 long") continue;
      if (c.screen && z.norbs < 2) continue;  // would leave no operator
      if (name.rfind("lsimple", 0) == 0) {  // the deck reader bounds the tiers
        const int ops = 2 * z.norbs * z.nspin * (name == "lsimple" ? z.nalf : 1);
        if (z.ntier - 1 > ops) continue;
      }
      SCOPED_TRACE(name + ": ntier " + std::to_string(z.ntier) + " nmats " + std::to_string(z.nmats) +
                   " norbs " + std::to_string(z.norbs) + " nspin " + std::to_string(z.nspin) +
                   " nalf " + std::to_string(z.nalf));
      check_case(c);
    }
}

// Without screening the tier counts follow in closed form: the multiset
// classes of the conjugate-pair reduction, and per multiset the product of
// binomial(k + m - 1, m) over its operator runs.
TEST(Enumeration, ClosedFormCounts) {
  for (const Sizes z : {Sizes{5, 2, 1, 1, 1}, Sizes{4, 2, 2, 1, 1}, Sizes{4, 2, 1, 2, 2}}) {
    auto h = testing::make_hier(testing::hier_deck(z));
    const State& s = *h.s;
    const int nopr = s.info1.nopr, k = s.info1.ncor;
    for (int t = 2; t <= s.info1.ntier; ++t) {
      const int n = t - 1;
      const int64_t all = binom(nopr + n - 1, n);
      const int64_t self = n % 2 ? 0 : binom(nopr / 2 + n / 2 - 1, n / 2);
      EXPECT_EQ(h.nset(t), (all + self) / 2) << "tier " << t;
      int64_t nado = 0;
      for (int64_t p = s.matmod.ioprfirst(t); p <= s.matmod.ioprlast(t); p += n) {
        std::map<int32_t, int> mult;
        for (int j = 0; j < n; ++j) ++mult[s.matmod.oprtable(p + j)];
        int64_t c = 1;
        for (const auto& [op, mm] : mult) c *= binom(k + mm - 1, mm);
        nado += c;
      }
      EXPECT_EQ(h.nado(t), nado) << "tier " << t;
      EXPECT_EQ(h.est(t), (t == 2 ? all / 2 : (n % 2 ? all / 2 : (all + self) / 2)) *
                              static_cast<int64_t>(std::pow(k, n)));
    }
  }
}

// The example of two operators: tier 3 of nopr = 2, ncor = 2 holds the
// records (1,1), (1,2), (2,2), (1,3), (1,4), (2,3), (2,4).
TEST(Enumeration, TwoOperatorExample) {
  auto s = testing::deck_state(testing::hier_deck({3, 1, 1, 1, 1}));
  if (s->info1.ncor != 2) GTEST_SKIP() << "ncor " << s->info1.ncor;
  Hier h;
  h.s = std::move(s);
  testing::setup_indextable(h);
  const std::vector<std::vector<int32_t>> want = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 2}, {2, 3}, {2, 4}};
  EXPECT_EQ(testing::tier_records(*h.s, 3), want);
  EXPECT_EQ(h.est(3), 8);
}

// Refusals of the set-up: too many tiers, counts that overflow 64 bits,
// the filter checks.
TEST(Enumeration, Refusals) {
  struct R {
    Sizes z;
    std::string groups;
    std::vector<std::string> lines;
  };
  const std::vector<R> cases = {
      {{40, 1, 1, 1, 1}, "", {" error! too many tiers: ntot =           40"}},
      {{30, 40, 4, 2, 6}, "", {" error! hierarchy too large: a count overflows 64-bit integers at tier "}},
      {{3, 1, 1, 1, 1}, "&filter nfilter_count=-1 /\n", {" main: error! nfilter_count < 0 found           -1"}},
      {{3, 1, 1, 1, 1}, "&filter nfilter_long=-2 /\n", {" main: error! nfilter_long < 0 found           -2"}},
  };
  for (const auto& c : cases) {
    auto s = testing::deck_state(testing::hier_deck(c.z, "", c.groups));
    L1 nado, nset;
    ReportCapture cap;
    bool stopped = false;
    try {
      hierarchy_estimate(*s, nado, nset);
      allocate_indextable(*s);
      read_filter(*s);
    } catch (const StopRun&) {
      stopped = true;
    }
    EXPECT_TRUE(stopped) << cap.str();
    for (const auto& l : c.lines) EXPECT_NE(cap.str().find(l), std::string::npos) << cap.str();
  }
}

// Sort: a tier is in strictly ascending order whatever its size (insertion
// alone, one partition step, many).
TEST(Enumeration, SortOrdersEveryTier) {
  auto h = testing::make_hier(testing::hier_deck({4, 3, 2, 2, 1}));
  const State& s = *h.s;
  for (int t = 2; t <= s.adiabatic1.ntot; ++t) {
    const auto r = testing::tier_records(s, t);
    for (size_t k = 1; k < r.size(); ++k) ASSERT_LT(r[k - 1], r[k]) << "tier " << t;
  }
}

}  // namespace
}  // namespace tirk
