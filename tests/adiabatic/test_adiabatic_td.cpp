// Time evolution of the adiabatic hierarchy (RK4, sparse storage), through
// the binary: with every mode slow it is the plain evolution; with a fast
// mode well apart it relaxes to the adiabatic stationary state of the same
// deck; the thread count changes no bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "stationary/stat_state.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::ad_anderson_deck;
using testing::ad_level_deck;
using testing::rows_of;
using testing::read_file;
using testing::run_program;

// The deck as a fresh-start time evolution (init 4) to tmax.
std::string evolution(std::string deck, const std::string& tmax) {
  deck.replace(0, deck.find('\n'), "4");
  const std::string at = "\n10.0\n0.01\n";
  const size_t p = deck.find(at);
  EXPECT_NE(p, std::string::npos);
  deck.replace(p, at.size(), "\n" + tmax + "\n0.01\n");
  return deck;
}

// An Anderson impurity between wide bands: the band term decays 15 times
// faster than the slowest mode.
std::string wide(int ntier, const std::string& adiabatic) {
  std::string d = ad_anderson_deck(ntier, adiabatic, "lsparse = T", 2);
  d.replace(d.find("4.0 4.0"), 7, "30.0 30.0");
  return d;
}


// Every drawer slow and the all-slow couplings of the top tier dropped
// (lad_fast = F): nothing is eliminated, and the rows are those of the plain
// sparse run.  With ntier_ad above ntier the slow ADOs of the tier above are
// stored but not evolved: they stay at their start (zero) and add nothing.
TEST(AdiabaticEvolution, AllSlowWritesThePlainRows) {
  const std::string ad = "lad = T lad_fast = F";
  const struct {
    const char* what;
    std::string plain, adiabatic;
  } cases[] = {
      {"Anderson, ntier 3", ad_anderson_deck(3, "lad = F"), ad_anderson_deck(3, ad)},
      {"Anderson, ntier 3, slow tier 4 stored", ad_anderson_deck(3, "lad = F"),
       ad_anderson_deck(3, ad + " ntier_ad = 4")},
      {"level, ntier 3, time-local tables", ad_level_deck(3, "lad = F"),
       ad_level_deck(3, ad + " lcop_ad = F lscba_ad = F")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = run_program(TIRK_BINARY, evolution(c.plain, "0.3"), false, "OMP_NUM_THREADS=2");
    const auto a = run_program(TIRK_BINARY, evolution(c.adiabatic, "0.3"), false, "OMP_NUM_THREADS=2");
    ASSERT_EQ(p.status, 0) << p.out;
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_NE(a.out.find(" prepare_ad: completed "), std::string::npos);
    for (const char* f : {"curr.data", "popu.data"}) {
      SCOPED_TRACE(f);
      const auto rp = rows_of(read_file(p.dir / f)), ra = rows_of(read_file(a.dir / f));
      ASSERT_EQ(rp.size(), ra.size());
      ASSERT_GE(rp.size(), 30u);
      std::vector<double> big(rp[0].size(), 0.0);
      for (const auto& r : rp)
        for (size_t k = 0; k < r.size() && k < big.size(); ++k) big[k] = std::max(big[k], std::abs(r[k]));
      double change = 0.0;  // the state really moves
      for (size_t i = 0; i < rp.size(); ++i) {
        ASSERT_EQ(rp[i].size(), ra[i].size());
        for (size_t k = 0; k < rp[i].size(); ++k) {
          ASSERT_LE(std::abs(rp[i][k] - ra[i][k]), 1e-12 * std::max(big[k], 1e-300))
              << "row " << i << " column " << k;
          if (k > 0) change = std::max(change, std::abs(rp[i][k] - rp[0][k]));
        }
      }
      EXPECT_GT(change, 1e-3);
    }
  }
}

// A long evolution of the adiabatic hierarchy under a bias ends at the
// stationary state of the adiabatic solve, not at the plain one of the same
// tier: the eliminated couplings act in the derivative as in the solve.
// (ltd2st: the tables of the evolution take the bias phase of the fast modes
// at late times, as those of the stationary solve do.)
TEST(AdiabaticEvolution, LongRunEndsAtTheAdiabaticStationaryState) {
  testing::ScratchDir dir;  // the sparse solves' checkpoints
  const std::string ad = "lad = T lad_fast = F ncor_fast = 1 ltd2st = T ";
  const testing::Observed plain = [&] {
    auto s = testing::state_from_deck(wide(2, "lad = F"));
    testing::stationary_solve(*s, 1e-12);
    return testing::observe(*s);
  }();
  for (const std::string v : {"", "lcop_ad = F lscba_ad = F", "idegen_fast = 2"}) {
    SCOPED_TRACE(v);
    auto s = testing::state_from_deck(wide(2, ad + v));
    const std::string out = testing::stationary_solve(*s, 1e-12);
    ASSERT_EQ(out.find("not converged"), std::string::npos) << out;
    const testing::Observed st = testing::observe(*s);
    // the adiabatic terms matter here
    ASSERT_GT(std::abs(st.j11 + st.j12 - plain.j11 - plain.j12), 1e-3 * std::abs(plain.j11 + plain.j12));

    const auto r = run_program(TIRK_BINARY, evolution(wide(2, ad + v), "30.0"), false, "OMP_NUM_THREADS=2");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto curr = rows_of(read_file(r.dir / "curr.data"));
    const auto popu = rows_of(read_file(r.dir / "popu.data"));
    ASSERT_GT(curr.size(), 2500u);
    ASSERT_EQ(curr.back().size(), 9u);  // t, two shifts, jL, jR, jL + jR, n_up, n_down, n
    ASSERT_EQ(popu.back().size(), 6u);  // t, two shifts, n_up, n_down, n
    const auto& c = curr.back();
    const double jl = st.j11 + st.j12, jr = st.j21 + st.j22;
    // the rows hold six digits
    const double tol = 2e-5 * std::abs(jl);
    EXPECT_NEAR(c[3], jl, tol);
    EXPECT_NEAR(c[4], jr, tol);
    EXPECT_NEAR(c[6], st.nup, 2e-6);
    EXPECT_NEAR(c[7], st.ndn, 2e-6);
    EXPECT_NEAR(popu.back()[3], st.nup, 2e-6);
    EXPECT_NEAR(popu.back()[4], st.ndn, 2e-6);
    // and it was far from there at the start
    EXPECT_GT(std::abs(curr.front()[3] - jl), 100 * tol);
  }
}

// Each ADO's derivative is formed by one thread in a fixed order, the
// eliminated couplings included: one and four threads write the same bits.
TEST(AdiabaticEvolution, OneAndFourThreadsWriteTheSameBits) {
  for (const std::string v : {"", "idegen_fast = 2 lcop_ad = F", "idegen_fast = 1 ntier_ad = 4"}) {
    SCOPED_TRACE(v);
    const std::string deck = evolution(wide(3, "lad = T lad_fast = F ncor_fast = 1 " + v), "0.5");
    const auto one = run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=1");
    const auto four = run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=4");
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(four.status, 0) << four.out;
    for (const char* f : {"curr.data", "popu.data", "rho_spa_td.sav"}) {
      const std::string a = read_file(one.dir / f);
      EXPECT_FALSE(a.empty()) << f;
      EXPECT_EQ(a, read_file(four.dir / f)) << f;
    }
  }
}

}  // namespace
}  // namespace tirk
