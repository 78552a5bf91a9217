// Scans of the fast rate.  The band term of the leads decays with the band
// width W; taken as the one fast mode, it is eliminated at the top tier.
// The elimination is a Born-type step: it keeps only the coupling through
// the fastest drawer and its rate, and is exact only as W leaves the slow
// rates (the PSD poles, 1.3 to 6.5 meV here) and the system's energies
// behind.  So the adiabatic hierarchy at ntier N must approach the plain
// one at N + 1 as W grows, with an error falling about as 1/W, while the
// plain hierarchy at N stays apart from N + 1 by a fixed amount:
//   err_ad(N) = |adiabatic N - plain N+1|,  err_plain(N) = |plain N - plain N+1|,
// and err_ad / err_plain falls with W and is far below 1 once the band is
// well apart.
//
// The slow couplings of the top tier are kept as stored ADOs (ntier_ad =
// N + 1): with ntier_ad = N they are dropped (an all-slow ADO of tier N
// takes no slow drawer), and the adiabatic result then tends to plain N
// plus the fast part of tier N + 1 only.  For the Anderson impurity at
// N = 3 the slow and fast parts of the last tier pull the occupations in
// opposite directions, so that form moves away from plain N + 1 however
// fast the band is; the scans below leave it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "stationary/stat_state.hpp"
#include "support/cf_job.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::Observed;

// The band rates of the scan: each well apart from the slow modes, each
// step a factor of about three.
const std::vector<double> kRates = {30.0, 100.0, 300.0};

// deck(ntier, adiabatic group, band width W)
using DeckFn = std::function<std::string(int, const std::string&, double)>;

std::string with_band(std::string d, const std::string& from, double w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g %g", w, w);
  d.replace(d.find(from), from.size(), buf);
  return d;
}

std::string level(int nt, const std::string& ad, double w) {
  return with_band(testing::ad_level_deck(nt, ad, "lsparse = T", 2), "5.0 5.0", w);
}
std::string anderson(int nt, const std::string& ad, double w) {
  return with_band(testing::ad_anderson_deck(nt, ad, "lsparse = T", 2), "4.0 4.0", w);
}

// The adiabatic group: the band term fast, the slow ADOs of tier N + 1 kept.
std::string adiabatic(int n, const std::string& variant) {
  return "lad = T lad_fast = F ncor_fast = 1 ntier_ad = " + std::to_string(n + 1) + " " + variant;
}

std::unique_ptr<State> solved(const std::string& deck) {
  auto s = testing::state_from_deck(deck);
  testing::ScratchDir dir;  // the sparse solve's checkpoint
  const std::string out = testing::stationary_solve(*s, 1e-12);
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
  return s;
}

// ratios[w][k]: err_ad / err_plain of quantity k at rate kRates[w].  The
// ratio stays well below 1 throughout, falls by a clear factor at each
// step of the rate (1/W gives 0.3) until it is a fraction of a per cent
// (there the time-local tables may cross zero), and is a few per cent at
// the fastest rate.
void expect_falls(const std::vector<std::vector<double>>& ratios, const std::vector<std::string>& names,
                  const std::string& what) {
  for (size_t k = 0; k < names.size(); ++k) {
    std::string row;
    for (const auto& r : ratios) row += " " + std::to_string(r[k]);
    SCOPED_TRACE(what + ", " + names[k] + ": err_ad/err_plain at W = 30, 100, 300:" + row);
    for (size_t w = 0; w < ratios.size(); ++w) EXPECT_LT(ratios[w][k], 0.5);
    for (size_t w = 1; w < ratios.size(); ++w) EXPECT_LT(ratios[w][k], std::max(0.7 * ratios[w - 1][k], 2e-3));
    EXPECT_LT(ratios.back()[k], 0.05);
  }
}

// Stationary currents and occupations.
void stationary_scan(const DeckFn& deck, int n, const std::string& variant, bool spin) {
  const std::vector<std::string> names = spin ? std::vector<std::string>{"current", "n_up", "n_down"}
                                              : std::vector<std::string>{"current", "n"};
  std::vector<std::vector<double>> ratios;
  for (double w : kRates) {
    const Observed p = testing::observe(*solved(deck(n, "lad = F", w)));
    const Observed q = testing::observe(*solved(deck(n + 1, "lad = F", w)));
    const Observed a = testing::observe(*solved(deck(n, adiabatic(n, variant), w)));
    // the tier still matters at this rate
    ASSERT_GT(std::abs(p.j11 - q.j11), 0.05 * std::abs(q.j11)) << w;
    // the approximate state conserves the current
    EXPECT_NEAR(a.j11 + a.j21, 0.0, 1e-6 * std::abs(a.j11)) << w;
    std::vector<double> r = {std::abs(a.j11 - q.j11) / std::abs(p.j11 - q.j11),
                             std::abs(a.nup - q.nup) / std::abs(p.nup - q.nup)};
    if (spin) r.push_back(std::abs(a.ndn - q.ndn) / std::abs(p.ndn - q.ndn));
    ratios.push_back(r);
  }
  expect_falls(ratios, names, "ntier " + std::to_string(n) + " " + variant);
}

TEST(AdiabaticScan, LevelStationaryApproachesTheNextTier) { stationary_scan(level, 2, "", false); }

TEST(AdiabaticScan, AndersonStationaryApproachesTheNextTierAtTwo) {
  for (const std::string v : {"", "lcop_ad = F", "lscba_ad = F", "idegen_fast = 2"})
    stationary_scan(anderson, 2, v, true);
}

// At ntier 3 the top tier is odd (parity +1), and the degenerate sets of
// the band drawers reach three members.
TEST(AdiabaticScan, AndersonStationaryApproachesTheNextTierAtThree) {
  for (const std::string v : {"", "idegen_fast = 2 ndegen_fast = 3"}) stationary_scan(anderson, 3, v, true);
}

double distance(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double d = 0.0;
  for (size_t k = 0; k < a.size(); ++k) d += std::norm(a[k] - b[k]);
  return std::sqrt(d);
}

// The spectral function of the Anderson impurity (frequency mode, spin up):
// B rho of ADO 1 at a few energies, below, at and above the levels' centre.
// B rho is odd, so the single eliminations of its hierarchy take the right
// terms of their tables with the other sign than the stationary ones; with
// the stationary sign the error stays at about the plain one (0.5 to 1.5
// of it) however fast the band is.  (An eliminated ADO with two or more
// band drawers is itself of order 1/W: at a fast band each table acts as a
// commutator-like map, and the signed sum over the orderings of
// anticommuting operators nearly cancels.  The chains of degenerate band
// drawers therefore stay below what such scans resolve.)
void spectral_scan(int n) {
  testing::ScratchDir dir;
  const std::vector<double> energies = {-0.8, 0.0, 0.6};
  std::vector<std::string> names;
  for (double e : energies) names.push_back("E = " + std::to_string(e));
  std::vector<std::vector<double>> ratios;
  for (double w : kRates) {
    auto p = solved(anderson(n, "lad = F", w));
    auto q = solved(anderson(n + 1, "lad = F", w));
    auto a = solved(anderson(n, adiabatic(n, ""), w));
    std::vector<double> r;
    for (double e : energies) {
      const auto fp = testing::cf_frequency_point(*p, e);
      const auto fq = testing::cf_frequency_point(*q, e);
      const auto fa = testing::cf_frequency_point(*a, e);
      const double gap = distance(fp.b1, fq.b1);
      // the tier matters here
      ASSERT_GT(gap, 0.03 * distance(fq.b1, std::vector<cplx>(fq.b1.size()))) << w << " " << e;
      r.push_back(distance(fa.b1, fq.b1) / gap);
    }
    ratios.push_back(r);
  }
  expect_falls(ratios, names, "spectral function, ntier " + std::to_string(n));
}

TEST(AdiabaticScan, SpectralFunctionApproachesTheNextTierAtTwo) { spectral_scan(2); }
TEST(AdiabaticScan, SpectralFunctionApproachesTheNextTierAtThree) { spectral_scan(3); }

}  // namespace
}  // namespace tirk
