// Stationary states of the adiabatic hierarchy: with every mode slow it is
// the plain hierarchy; with fast modes well apart from the slow ones the
// eliminated tier brings the result at ntier N towards the plain one at
// N + 1, in every form of the tables and for every treatment of degenerate
// fast modes.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "stationary/sparse_problem.hpp"
#include "stationary/stat_state.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::ad_anderson_deck;
using testing::ad_level_deck;
using testing::observe;
using testing::Observed;
using testing::state_from_deck;
using testing::stationary_solve;

Observed solved(const std::string& deck) {
  auto s = state_from_deck(deck);
  testing::ScratchDir dir;  // the sparse solve's checkpoint
  const std::string out = stationary_solve(*s, 1e-12);
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
  return observe(*s);
}

void expect_same(const Observed& a, const Observed& b, double tol, const std::string& what) {
  const double scale = std::max({std::abs(b.j11), std::abs(b.j21), 1e-300});
  EXPECT_NEAR(a.j11, b.j11, tol * scale) << what;
  EXPECT_NEAR(a.j21, b.j21, tol * scale) << what;
  EXPECT_NEAR(a.j12, b.j12, tol * scale) << what;
  EXPECT_NEAR(a.j22, b.j22, tol * scale) << what;
  EXPECT_NEAR(a.nup, b.nup, tol) << what;
  EXPECT_NEAR(a.ndn, b.ndn, tol) << what;
}

// Every drawer slow, and the all-slow couplings of the top tier dropped
// (lad_fast = F): nothing is eliminated, and the sparse adiabatic solve is
// the dense plain one.
TEST(AdiabaticStationary, AllSlowIsThePlainHierarchy) {
  struct Case {
    const char* what;
    std::string dense, adiabatic;
  };
  const std::string ad = "lad = T lad_fast = F";
  const std::vector<Case> cases = {
      {"level, ntier 3", ad_level_deck(3, "lad = F", ""), ad_level_deck(3, ad)},
      {"Anderson, ntier 3", ad_anderson_deck(3, "lad = F", ""), ad_anderson_deck(3, ad)},
      {"Anderson, ntier 3, time-local tables", ad_anderson_deck(3, "lad = F", ""),
       ad_anderson_deck(3, ad + " lcop_ad = F lscba_ad = F")},
  };
  for (const auto& c : cases) {
    const Observed ref = solved(c.dense);
    const Observed got = solved(c.adiabatic);
    expect_same(got, ref, 1e-9, c.what);
    // a real current flows through the level
    EXPECT_GT(std::abs(ref.j11), 1e-3) << c.what;
  }
}

// An Anderson impurity between wide bands (the band term decays 15 times
// faster than the slowest mode): the adiabatic hierarchy at ntier 2 against
// the plain ones at 2 and 3.
std::string wide(int ntier, const std::string& adiabatic, const std::string& jobinfo = "lsparse = T") {
  std::string d = ad_anderson_deck(ntier, adiabatic, jobinfo, 2);
  d.replace(d.find("4.0 4.0"), 7, "30.0 30.0");
  return d;
}

TEST(AdiabaticStationary, FastModesBringTheTopTierCloserToTheNextOne) {
  const Observed p2 = solved(wide(2, "lad = F"));
  const Observed p3 = solved(wide(3, "lad = F"));
  ASSERT_GT(std::abs(p3.j11 - p2.j11), 0.1 * std::abs(p3.j11));  // the tier matters here
  const std::string ad = "lad = T lad_fast = F ncor_fast = 1 ";
  const std::vector<std::string> variants = {
      "",                                   // self-consistent Born, time-nonlocal tables
      "lscba_ad = F",                       // bare propagator
      "lcop_ad = F",                        // time-local tables
      "idegen_fast = 2",                    // permuted chain over the two leads' band modes
      "idegen_fast = 0",                    // degenerate fast modes left out
      "lad_fast = T ntier_ad = 3",          // all-fast ADOs of tier 3 kept
      "ntier_ad = 4",                       // slow ADOs kept to tier 4 (tier 3 takes the tables)
  };
  for (const auto& v : variants) {
    const Observed a = solved(wide(2, ad + v));
    EXPECT_LT(std::abs(a.j11 - p3.j11), std::abs(p2.j11 - p3.j11)) << v;
    EXPECT_LT(std::abs(a.j21 - p3.j21), std::abs(p2.j21 - p3.j21)) << v;
    EXPECT_LT(std::abs(a.nup - p3.nup), std::abs(p2.nup - p3.nup)) << v;
    EXPECT_LT(std::abs(a.ndn - p3.ndn), std::abs(p2.ndn - p3.ndn)) << v;
    // current conservation holds for the approximate state too
    EXPECT_NEAR(a.j11 + a.j21, 0.0, 1e-6 * std::abs(a.j11)) << v;
  }
}

// y = A x of the sparse product with the adiabatic terms: the same bits for
// any thread count (each ADO is formed by one thread in a fixed order).
TEST(AdiabaticStationary, ProductIsTheSameForAnyThreadCount) {
  for (const char* v : {"", "idegen_fast = 2 lcop_ad = F", "lad_fast = T ntier_ad = 4"}) {
    auto s = state_from_deck(wide(3, std::string("lad = T lad_fast = F ncor_fast = 1 ") + v));
    const int64_t len = s->sparsemod.lunk_spa + 1;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> x(static_cast<size_t>(len));
    for (auto& e : x) e = cplx(u(rng), u(rng));
    std::vector<std::vector<cplx>> ys;
    for (int threads : {1, 2}) {
      s->matmod_omp.nthreads_omp = threads;
      omp_set_num_threads(threads);
      std::vector<cplx> y(x.size(), cplx(-7.0, 7.0));
      ReportCapture quiet;
      SparseStationaryProduct a(*s);
      a.apply(reinterpret_cast<const double*>(x.data()), reinterpret_cast<double*>(y.data()));
      ys.push_back(y);
    }
    omp_set_num_threads(2);
    EXPECT_TRUE(ys[0] == ys[1]) << v;
    double big = 0.0;
    for (const auto& e : ys[0]) big = std::max(big, std::abs(e));
    EXPECT_GT(big, 0.1) << v;
  }
}

// The adiabatic solve through the binary, on the example deck.
TEST(AdiabaticStationary, ExampleDeckRuns) {
  const std::string deck = testing::read_file(std::string(TIRK_SOURCE_DIR) + "/examples/adiabatic_anderson.in");
  ASSERT_FALSE(deck.empty());
  const auto r = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" prepare_ad: completed "), std::string::npos);
  EXPECT_NE(r.out.find("outsteady: steady electric current"), std::string::npos);
}

}  // namespace
}  // namespace tirk
