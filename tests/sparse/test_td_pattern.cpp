// The sparse pattern of a time evolution: the envelope of the driving terms
// (every element the Hamiltonian reaches at any time, no cancellation), the
// relayout of the store with its values carried over by coordinate, the
// comparison with the pattern of the Hamiltonian at a time inside a drive's
// window, the cache pair of the evolution, and the check of the same-tier
// partners of multi-exponent terms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hierarchy/coefwalk.hpp"
#include "sparse/cache.hpp"
#include "sparse/partners.hpp"
#include "sparse/probe.hpp"
#include "sparse/reference.hpp"
#include "sparse/store.hpp"
#include "sparse/td_pattern.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "sparse/sparse_state.hpp"
#include "system/calcdhs.hpp"
#include "utility/expm.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::anderson_deck;
using testing::level_deck;
using testing::read_file;
using testing::ScratchDir;
using testing::sparse_state;
using testing::write_file;

// An Anderson impurity whose Hamiltonian is driven (`groups`: the drive's
// groups; `para1`: more keys of the model group).
std::string driven_anderson(int ntier, const std::string& groups, const std::string& para1 = "",
                            const std::string& jobinfo = "lsparse = T") {
  std::string d = anderson_deck(ntier, jobinfo, "$spin3d lspin3d = F $end\n" + groups);
  const std::string from = "uu = 2.0 $end";
  d.replace(d.find(from), from.size(), "uu = 2.0 fixdot = F " + para1 + " $end");
  return d;
}

// A gate pulse switched on at t = 2 and off at t = 5, and a sin-type spin
// flip (off-diagonal in the occupation basis).
const std::string kGate = "$dfield5 egate = 0.3 ton_gate = 2.0 toff_gate = 5.0 $end\n";
const std::string kFlip = "$dfield1 dfieldtype = 1 tflip = 0.2 wflip = 0.5 $end\n";

std::vector<cplx> dhs_at(State& s, double t) {
  calcdhs(s, t);
  return {s.matmod.dhs.begin(), s.matmod.dhs.end()};
}

using Key = std::tuple<int64_t, int32_t, int32_t>;  // ADO, row, column
std::map<Key, cplx> elements(const State& s) {
  std::map<Key, cplx> e;
  for (int64_t j = 1; j <= s.info3.nunk; ++j) {
    const CooCView a = ado_coo(s.sparsemod, j);
    for (int32_t k = 0; k < a.nnz; ++k) e[{j, a.row[k], a.col[k]}] = a.val[k];
  }
  return e;
}

TEST(DrivingEnvelope, BoundsTheIncrementAtEveryTime) {
  ScratchDir dir;
  struct Case {
    std::string what, deck;
    bool silent_at_samples;  // zero at t = 1 and t = 1e10, not in between
  };
  const std::vector<Case> cases = {
      {"gate pulse inside the run", driven_anderson(2, kGate), true},
      {"gate pulse with the default window", driven_anderson(2, "$dfield5 egate = 0.3 $end\n"), true},
      {"sin-type spin flip", driven_anderson(2, kFlip), false},
      {"cos-type spin flip", driven_anderson(2, "$dfield1 dfieldtype = 2 wflip = 0.7 $end\n", "tupdn = 0.1"),
       false},
      {"rotating spin flip and a gate", driven_anderson(2, kGate + "$dfield1 dfieldtype = 3 tflip = 0.2 $end\n"),
       false},
      {"oscillating level", [] {
         std::string d = level_deck(2, "lsparse = T", "$dfield2 dfieldtype = 1 dedot = 0.2 wd = 0.9 $end\n");
         const std::string from = "edot = 0.25 $end";
         d.replace(d.find(from), from.size(), "edot = 0.25 fixdot = F $end");
         return d;
       }(),
       false},
  };
  const std::vector<double> times = {0.0, 0.05, 0.15, 0.5, 1.0, 2.5, 3.7, 4.99, 6.0, 40.0, 1e10};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = sparse_state(c.deck);
    Z2 env;
    dhs_envelope(*s, env);
    bool reached = false;
    for (double t : times) {
      const std::vector<cplx> d = dhs_at(*s, t);
      for (size_t k = 0; k < d.size(); ++k) {
        EXPECT_EQ(env.data()[k].imag(), 0.0);
        EXPECT_LE(std::abs(d[k]), env.data()[k].real() * (1 + 1e-12) + 1e-300) << "t = " << t << " element " << k;
        reached = reached || std::abs(d[k]) > 0.0;
      }
    }
    EXPECT_TRUE(reached);
    if (c.silent_at_samples) {
      for (double t : {1.0, 1e10})
        for (const cplx& v : dhs_at(*s, t)) EXPECT_EQ(v, cplx(0.0));
    }
  }
  // Without driving terms the envelope is zero.
  auto s = sparse_state(anderson_deck(2, "lsparse = T", kFlip));
  ASSERT_TRUE(s->eparat.fixdot);
  Z2 env;
  dhs_envelope(*s, env);
  for (const cplx& v : env) EXPECT_EQ(v, cplx(0.0));
}

TEST(TdPattern, RelayoutCarriesEveryValueToItsCoordinate) {
  ScratchDir dir;
  auto s = sparse_state(driven_anderson(3, kGate + kFlip));
  auto& sp = s->sparsemod;
  const int64_t nunk = s->info3.nunk;
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) sp.rho_spa(k) = cplx(0.5 + k, -0.25 * k);
  const std::map<Key, cplx> before = elements(*s);
  const int64_t lunk0 = sp.lunk_spa;

  ReportCapture cap;
  prelude_td_spa(*s);
  const std::string out = cap.str();
  EXPECT_NE(out.find(" prelude_td_spa: change of sparsity of Hamiltonian is detected \n"), std::string::npos) << out;
  EXPECT_NE(out.find(" prelude_td_spa: leaving subroutine \n"), std::string::npos);
  EXPECT_EQ(out.find("itier="), std::string::npos);
  EXPECT_EQ(check_pattern(present_pattern(sp, nunk), s->info1.nrho), "");
  EXPECT_GT(sp.lunk_spa, lunk0);
  EXPECT_EQ(sp.rho_spa.size(), sp.lunk_spa);
  EXPECT_FALSE(sp.rho_spa0.allocated());
  EXPECT_FALSE(sp.irow_spa0.allocated());

  // Every stationary value stands at its (ADO, row, column); the positions
  // the evolution adds start at zero.
  const std::map<Key, cplx> after = elements(*s);
  for (const auto& [key, v] : before) {
    auto it = after.find(key);
    ASSERT_NE(it, after.end()) << "ADO " << std::get<0>(key);
    EXPECT_EQ(it->second, v);
  }
  for (const auto& [key, v] : after) {
    if (!before.count(key)) {
      EXPECT_EQ(v, cplx(0.0));
    }
  }

  // The spin flip couples the two singly occupied states in ADO 1.
  int32_t off = 0;
  const CooCView a1 = ado_coo(sp, 1);
  for (int32_t k = 0; k < a1.nnz; ++k) off += a1.row[k] != a1.col[k];
  EXPECT_GT(off, 0);
  // The time-evolution reference is kept in coordinate form.
  EXPECT_GE(sp.nnztd_hsys, sp.nnz_hsys);
  EXPECT_EQ(sp.irowtd_hsys.size(), int64_t{s->info1.nrho} * s->info1.nrho);
}

TEST(TdPattern, HoldsThePatternOfTheHamiltonianInsideTheDriveWindow) {
  // The gate acts only between t = 2 and t = 5 and the flip's phase there
  // differs from the sample times: the pattern of the evolution must hold
  // every element that H(t) inside the window reaches, tier by tier.
  ScratchDir dir;
  const std::string deck = driven_anderson(3, kGate + kFlip);
  auto td = sparse_state(deck);
  {
    ReportCapture cap;
    prelude_td_spa(*td);
  }
  for (double t : {2.5, 3.3, 4.9}) {
    SCOPED_TRACE(t);
    auto w = sparse_state(deck);
    ReportCapture cap;
    Reference ref;
    build_reference(*w, ref);  // the linewidths
    const int32_t n = w->info1.nrho;
    Z2 h;
    h.allocate(n, n);
    calcdhs(*w, t);
    for (int64_t k = 0; k < h.size(); ++k) h.data()[k] = w->matmod.hs.data()[k] + w->matmod.dhs.data()[k];
    calc_exp_hmat(n, h.data(), n, 0.31415926, 10, ref.e.data());
    const std::vector<cplx> e1 = lay_out_ado1(*w, ref, "window");
    probe_tiers(*w, ref, e1.data(), false);
    const std::map<Key, cplx> have = elements(*td);
    int64_t missing = 0;
    for (const auto& [key, v] : elements(*w)) missing += !have.count(key);
    EXPECT_EQ(missing, 0);
  }
}

TEST(TdPattern, UndrivenEvolutionKeepsTheStoreAndWritesTheCache) {
  ScratchDir dir;
  auto s = sparse_state(anderson_deck(3, "lsparse = T"));
  auto& sp = s->sparsemod;
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) sp.rho_spa(k) = cplx(k, 1.0);
  const std::map<Key, cplx> before = elements(*s);
  std::string out;
  {
    ReportCapture cap;
    prelude_td_spa(*s);
    out = cap.str();
  }
  EXPECT_EQ(out.find("change of sparsity"), std::string::npos);
  EXPECT_EQ(out.find("td Hamiltonian considered"), std::string::npos);
  EXPECT_EQ(elements(*s), before);
  ASSERT_TRUE(fs::exists("sparse_index_td.data"));
  EXPECT_EQ(fs::file_size("sparse_index_td.data"),
            static_cast<uintmax_t>(cache_index_bytes(kTdCache, sp.nnztd_hsys, s->info3.nunk)));
  EXPECT_EQ(fs::file_size("sparse_info_td.data"), static_cast<uintmax_t>(cache_info_bytes(kTdCache, sp.lunk_spa)));
  EXPECT_EQ(cache_index_bytes(kTdCache, 16, 81), 44 + 384 + 972);
  EXPECT_EQ(cache_info_bytes(kTdCache, 100), 24 + 800);
  // No temporary is left beside the pairs.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("sparse_", 0) == 0) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"sparse_index.data", "sparse_info.data", "sparse_index.digest",
                                          "sparse_index_td.data", "sparse_info_td.data", "sparse_index_td.digest"}));
}

TEST(TdCache, ReusedWhenItFitsRebuiltOnAnyMismatch) {
  ScratchDir dir;
  const std::string deck = driven_anderson(3, kGate + kFlip);
  auto run = [&](std::string* out) {
    auto s = sparse_state(deck);
    ReportCapture cap;
    prelude_td_spa(*s);
    if (out) *out = cap.str();
    return s;
  };
  std::string out;
  auto first = run(&out);
  EXPECT_EQ(out.find("sparse_index_td.data> and"), std::string::npos);
  const auto layout = [](const State& s) {
    std::vector<Key> k;
    for (const auto& [key, v] : elements(s)) k.push_back(key);
    return k;
  };
  const std::vector<Key> want = layout(*first);
  const std::string index = read_file("sparse_index_td.data"), info = read_file("sparse_info_td.data");

  // The pair of this job is read and not rewritten.
  const auto stamp = fs::last_write_time("sparse_index_td.data");
  auto second = run(&out);
  EXPECT_NE(out.find(" prelude_td_spa: <sparse_index_td.data> and <sparse_info_td.data> read successfully\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(layout(*second), want);
  EXPECT_EQ(fs::last_write_time("sparse_index_td.data"), stamp);

  struct Damage {
    std::string what;
    std::function<void()> apply;
    std::string line;
  };
  auto patch = [](const char* name, size_t at, int32_t v) {
    std::string f = read_file(name);
    std::memcpy(f.data() + at, &v, 4);
    write_file(name, f);
  };
  const std::vector<Damage> damages = {
      {"other ntier in the header", [&] { patch("sparse_index_td.data", 0, 7); },
       " prelude_td_spa: <sparse_index_td.data> incompatible with present job \n"},
      {"other lequileads in the index file", [&] { patch("sparse_index_td.data", 36, 1); },
       " prelude_td_spa: <sparse_index_td.data> incompatible with present job \n"},
      {"other offcor in the info file", [&] { patch("sparse_info_td.data", 8, 1); },
       " prelude_td_spa: <sparse_info_td.data> incompatible with present job \n"},
      {"reference count out of range", [&] { patch("sparse_index_td.data", 40, 0); },
       " prelude_td_spa: error nnz_hsys read from <sparse_index_td.data>"},
      {"info file cut short", [&] { write_file("sparse_info_td.data", info.substr(0, info.size() - 8)); },
       "rejected: file lengths differ"},
      {"a coordinate out of order",
       [&] {
         std::string f = info;
         std::swap_ranges(f.begin() + 24, f.begin() + 32, f.begin() + 32);
         write_file("sparse_info_td.data", f);
       },
       "rejected:"},
      {"digest missing", [&] { fs::remove("sparse_index_td.digest"); }, "rejected: the couplings"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    d.apply();
    auto s = run(&out);
    EXPECT_NE(out.find(d.line), std::string::npos) << out;
    EXPECT_NE(out.find("prelude_td_spa: abort reading"), std::string::npos);
    EXPECT_EQ(layout(*s), want);
    // Rewritten whole, so the next run reads it again.
    EXPECT_TRUE(read_file("sparse_index_td.data") == index);
    EXPECT_TRUE(read_file("sparse_info_td.data") == info);
  }
  // Only one file of the pair: no message, the pattern is probed and both
  // are written.
  fs::remove("sparse_info_td.data");
  auto s = run(&out);
  EXPECT_EQ(out.find("sparse_index_td.data>"), std::string::npos);
  EXPECT_EQ(layout(*s), want);
  EXPECT_TRUE(read_file("sparse_info_td.data") == info);
}

TEST(TdPattern, RefusedOutsideSparseStorage) {
  ScratchDir dir;
  State s;
  testing::expect_stop([&] { prelude_td_spa(s); },
                       {testing::report_line(true, "prelude_td_spa: error entrance, lsparse = ", false)});
}

TEST(SameTierPartners, MultiExponentPartnersShareTheirPattern) {
  ScratchDir dir;
  // A level with the Fano-fitted scheme, whose multi-exponent terms couple
  // ADOs of one tier.
  auto s = sparse_state(
      "2\n3\n10\n1\n1\n2\n8.0 8.0\n0.3 0.3\n0.5 0.5\n0.2 -0.2\n10.0\n0.01\n"
      "$jobinfo psdfff = T itype_fff = 2 lanahs = F lsparse = T $end\n$specfunc skipcorr = T $end\n"
      "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n$field fieldtype = 0 $end\n1.0 1.0\n");
  ASSERT_TRUE(s->jobinfo.psdfff);
  PartnerCheck c = check_same_tier_partners(*s);
  EXPECT_GT(c.entries, 0);
  EXPECT_TRUE(c.aligned()) << c.first;

  // A partner one of whose elements moved is found.
  auto& sp = s->sparsemod;
  struct Find : CoefVisitor {
    int64_t partner = 0;
    void same(int, int32_t, const CoefEntry& e) {
      if (partner == 0) partner = e.partner;
    }
  } find;
  for (int64_t j = s->matmod.nfirst(2); j <= s->info3.nunk && find.partner == 0; ++j)
    walk_coef(*s, j, j <= s->matmod.nlast(2) ? 2 : 3, find);
  const int64_t victim = find.partner;
  ASSERT_GT(victim, 0);
  ASSERT_GT(sp.nnz_spa(victim), 0);
  const int64_t at = sp.ind_spa(victim) + sp.nnz_spa(victim) - 1;
  sp.irow_spa(at) = s->info1.nrho + 1;
  c = check_same_tier_partners(*s);
  EXPECT_FALSE(c.aligned());
  EXPECT_NE(c.first.find("holds other positions"), std::string::npos) << c.first;

  // Without multi-exponent terms there is nothing to check.
  ScratchDir other;
  auto plain = sparse_state(level_deck(3, "lsparse = T"));
  EXPECT_EQ(check_same_tier_partners(*plain).entries, 0);
}

}  // namespace
}  // namespace tirk
