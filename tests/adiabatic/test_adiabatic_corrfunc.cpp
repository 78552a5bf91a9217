// The correlation functions of the adiabatic hierarchy in sparse storage.
// With every drawer slow (lad_fast = F) nothing is eliminated and the
// adiabatic run is the plain one, in the frequency solve and in the pair
// product of the time steps (the job itself refuses the time mode); with
// the band term fast, the eliminated tier brings the spectral function at
// ntier N towards the plain one at N + 1; and the result does not depend
// on the thread count.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "support/report_lines.hpp"
#include "corrfunc/corrfunc.hpp"
#include "stationary/stat_state.hpp"
#include "support/cf_job.hpp"

namespace tirk {
namespace {

using testing::ad_anderson_deck;
using testing::ad_level_deck;
using testing::cf_frequency_point;
using testing::cf_set_up;
using testing::CfPoint;
using testing::ScratchDir;
using testing::state_from_deck;
using testing::stationary_solve;

std::unique_ptr<State> solved(const std::string& deck, int32_t threads = 2) {
  auto s = state_from_deck(deck, threads);
  const std::string out = stationary_solve(*s, 1e-12);
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
  return s;
}

double distance(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double d = 0.0;
  for (size_t k = 0; k < a.size(); ++k) d += std::norm(a[k] - b[k]);
  return std::sqrt(d);
}

double max_diff(const cplx* a, const cplx* b, int64_t len) {
  double d = 0.0, big = 0.0;
  for (int64_t k = 0; k < len; ++k) {
    d = std::max(d, std::abs(a[k] - b[k]));
    big = std::max(big, std::abs(b[k]));
  }
  return d / std::max(big, 1e-300);
}

TEST(AdiabaticCorrfunc, AllSlowIsThePlainHierarchy) {
  ScratchDir dir;
  const std::string ad = "lad = T lad_fast = F";
  struct Case {
    const char* what;
    std::string plain, adiabatic;
  };
  const std::vector<Case> cases = {
      {"level, ntier 3", ad_level_deck(3, "lad = F"), ad_level_deck(3, ad)},
      {"Anderson, ntier 3, time-local tables", ad_anderson_deck(3, "lad = F"),
       ad_anderson_deck(3, ad + " lcop_ad = F lscba_ad = F")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = solved(c.plain);
    auto a = solved(c.adiabatic);
    const CfPoint fp = cf_frequency_point(*p, 0.4);
    const CfPoint fa = cf_frequency_point(*a, 0.4);
    ASSERT_EQ(fp.pair.size(), fa.pair.size());
    EXPECT_LT(max_diff(fa.pair.data(), fp.pair.data(), static_cast<int64_t>(fp.pair.size())), 1e-9);
    EXPECT_GT(distance(fp.b1, std::vector<cplx>(fp.b1.size())), 1e-3);
    // time mode: the pairs after six RK4 steps over the whole hierarchy
    {
      ReportCapture cap;
      cf_set_up(*p, false, 0.0, 0.3);
      cf_set_up(*a, false, 0.0, 0.3);
      corrfunc_time(*p);
      corrfunc_time(*a);
    }
    const auto& sp = p->sparsemod;
    const auto& sa = a->sparsemod;
    for (auto [x, y] : {std::pair{&sa.brhoh_spa, &sp.brhoh_spa}, std::pair{&sa.brhoa_spa, &sp.brhoa_spa}}) {
      ASSERT_EQ(x->size(), y->size());
      EXPECT_LT(max_diff(x->data(), y->data(), static_cast<int64_t>(y->size())), 1e-9);
    }
    free_cf(*p);
    free_cf(*a);
  }
}

// The time mode of the job takes no adiabatic hierarchy: it stops with its
// lines before any work.
TEST(AdiabaticCorrfunc, TheJobRefusesTheTimeMode) {
  ScratchDir dir;
  auto s = state_from_deck(ad_level_deck(2, "lad = T lad_fast = F"), 1);
  s->dos.iorbs_dos = 1;
  s->dos.ispin_dos = 1;
  s->dos.lfreq_dos = false;
  const std::string out = testing::stop_report([&] { corrfunc(*s); });
  EXPECT_NE(out.find("\n\n corrfunc: lad=T and lfreq_dos=F found \n corrfunc: code unavailable yet        \n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(s->corrfuncmod.qmrvecs_cf.allocated());
}

// An Anderson impurity between wide bands: the band term, taken as fast,
// decays far faster than the slowest mode.
std::string wide(int ntier, const std::string& adiabatic) {
  std::string d = ad_anderson_deck(ntier, adiabatic, "lsparse = T", 2);
  d.replace(d.find("4.0 4.0"), 7, "30.0 30.0");
  return d;
}

TEST(AdiabaticCorrfunc, FastModesBringTheTopTierCloserToTheNextOne) {
  ScratchDir dir;
  auto s2 = solved(wide(2, "lad = F"));
  auto s3 = solved(wide(3, "lad = F"));
  const std::string ad = "lad = T lad_fast = F ncor_fast = 1 ";
  for (double e : {0.0, 0.6}) {
    const CfPoint p2 = cf_frequency_point(*s2, e), p3 = cf_frequency_point(*s3, e);
    const double gap = distance(p2.b1, p3.b1);
    ASSERT_GT(gap, 0.02 * distance(p3.b1, std::vector<cplx>(p3.b1.size()))) << e;  // the tier matters here
    for (const std::string v : {"", "lcop_ad = F", "idegen_fast = 2", "lad_fast = T ntier_ad = 3"}) {
      auto a = solved(wide(2, ad + v));
      const CfPoint pa = cf_frequency_point(*a, e);
      EXPECT_LT(distance(pa.b1, p3.b1), gap) << v << " E " << e;
      // with the all-fast ADOs of tier 3 kept, the eliminations stand for
      // the rest of the tier and bring most of it (0.30 and 0.48 of the gap
      // here; eliminations that crossed the sets as a plain coupling does
      // would leave 0.68 and 0.84)
      if (v.find("ntier_ad") != std::string::npos) {
        EXPECT_LT(distance(pa.b1, p3.b1), 0.6 * gap) << v << " E " << e;
      }
    }
  }
}

TEST(AdiabaticCorrfunc, SameBitsForAnyThreadCount) {
  ScratchDir dir;
  std::vector<std::vector<cplx>> pairs;
  for (int32_t threads : {1, 2}) {
    auto s = solved(wide(3, "lad = T lad_fast = F ncor_fast = 1 idegen_fast = 2"), threads);
    s->matmod_omp.nthreads_omp = threads;
    omp_set_num_threads(threads);
    pairs.push_back(cf_frequency_point(*s, 0.3).pair);
  }
  omp_set_num_threads(2);
  EXPECT_TRUE(pairs[0] == pairs[1]);
}

}  // namespace
}  // namespace tirk
