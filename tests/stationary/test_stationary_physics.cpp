// Stationary states of whole hierarchies against independent physics: the
// Landauer formula for a non-interacting level, particle-hole symmetry and
// current conservation of the Anderson impurity, independence of the start,
// and the dense product's own guarantees (trace row, thread count).
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/omp_env.hpp"
#include "reservoir/poles.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "td/rk4.hpp"
#include "support/report_lines.hpp"
#include "support/landauer.hpp"
#include "support/landauer_psd.hpp"
#include "stationary/stat_state.hpp"
#include "support/ivoutput.hpp"

namespace tirk {
namespace {

using testing::observe;
using testing::state_from_deck;
using testing::stationary_solve;

// One spinless level between two leads of different coupling, temperature
// and shift (bias 0.5 meV), PSD poles.
struct LevelCase {
  double edot = 0.25;
  double g[2] = {0.4, 0.6}, w[2] = {5.0, 5.0}, v[2] = {0.3, -0.2}, kt[2] = {0.3, 0.5};
  int nmats = 8;
};

std::string level_deck(const LevelCase& c, int ntier, bool trun = false) {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n" << c.nmats << "\n1\n1\n2\n"
    << c.w[0] << " " << c.w[1] << "\n"
    << c.g[0] << " " << c.g[1] << "\n"
    << c.kt[0] << " " << c.kt[1] << "\n"
    << c.v[0] << " " << c.v[1] << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F" << (trun ? " ltrun_der = T" : "") << " $end\n"
    << "$para2 edot = " << c.edot << " $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

landauer::Level level_reference(const LevelCase& c) {
  return landauer::psd_level(c.edot, c.g, c.w, c.v, c.kt, c.nmats);
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

using testing::ivoutput;

// The solve at the given criterion (1e-12 unless said), which must end by
// its criterion: a solve that stops short of it is a failure of the
// solver, not a property of these well-posed problems.
std::string solve_to_crit(State& s, double crit = 1e-12) {
  const std::string out = stationary_solve(s, crit);
  // at a true-residual check or at the end of the kernel's run
  EXPECT_NE(out.find("solve_tfqmr: TFQMR converged "), std::string::npos)
      << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  return out;
}

TEST(StationaryLevel, LandauerCurrentsAndOccupationWhereTheHierarchyIsExact) {
  const LevelCase c;
  const landauer::Level ref = level_reference(c);
  const double n_ref = ref.occupation(), jl_ref = ref.current(0), jr_ref = ref.current(1);
  ASSERT_GT(std::abs(jl_ref), 1e3);  // a clear current in pA
  EXPECT_LT(rel(jl_ref, -jr_ref), 1e-10);
  for (int ntier : {3, 4}) {
    auto s = state_from_deck(level_deck(c, ntier));
    const std::string out = solve_to_crit(*s);
    const auto o = observe(*s);
    // jt(a): the particle flow from lead a into the level, in pA.
    EXPECT_LT(rel(o.j11, jl_ref), 1e-9) << "ntier " << ntier << " " << o.j11 << " " << jl_ref;
    EXPECT_LT(rel(o.j21, jr_ref), 1e-9) << "ntier " << ntier << " " << o.j21 << " " << jr_ref;
    EXPECT_LT(rel(o.nup, n_ref), 1e-9) << "ntier " << ntier << " " << o.nup << " " << n_ref;
    EXPECT_LT(std::abs(o.j11 + o.j21), 1e-9 * std::abs(o.j11));
    // The report's tagged line carries the same numbers.
    const auto iv = ivoutput(out);
    ASSERT_EQ(iv.size(), 5u) << out;
    EXPECT_NEAR(iv[1], c.edot, 1e-6);
    EXPECT_LT(rel(iv[2], o.nup), 2e-6);
    EXPECT_LT(rel(iv[3], o.j11), 2e-6);
    EXPECT_LT(rel(iv[4], o.j21), 2e-6);
  }
  // One drawer is not enough: the truncated hierarchy misses the values.
  auto s2 = state_from_deck(level_deck(c, 2));
  solve_to_crit(*s2);
  const auto o2 = observe(*s2);
  EXPECT_GT(rel(o2.j11, jl_ref), 1e-3);
}

TEST(StationaryLevel, TerminalTierTruncationMakesOneDrawerExact) {
  // At U = 0 the ADOs of two drawers are the last that matter; with the
  // truncation the hierarchy of one drawer solves for them as stationary
  // virtual ADOs, which is exact.
  const LevelCase c;
  const landauer::Level ref = level_reference(c);
  auto s = state_from_deck(level_deck(c, 2, true));
  const std::string out = solve_to_crit(*s);
  EXPECT_NE(out.find("prelude_trun: "), std::string::npos);
  const auto o = observe(*s);
  EXPECT_LT(rel(o.j11, ref.current(0)), 1e-9) << o.j11;
  EXPECT_LT(rel(o.nup, ref.occupation()), 1e-9) << o.nup;
}

TEST(StationaryLevel, LeadsOfDifferentBandwidthsAndTemperatures) {
  // A narrow cold lead and a wide hot one: the slowest solve of these
  // hierarchies (modes of very different decay rates).  It must reach the
  // criterion, agree with Landauer, and give the same bits on 1 and 8
  // threads.
  LevelCase c;
  c.w[0] = 1.0;
  c.w[1] = 8.0;
  c.kt[0] = 0.1;
  c.kt[1] = 1.0;
  const landauer::Level ref = level_reference(c);
  std::vector<cplx> states[2];
  const int threads[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    auto s = state_from_deck(level_deck(c, 4));
    s->matmod_omp.nthreads_omp = threads[k];
    omp_set_num_threads(threads[k]);
    solve_to_crit(*s);
    omp_set_num_threads(2);
    const auto o = observe(*s);
    EXPECT_LT(rel(o.j11, ref.current(0)), 1e-9) << o.j11 << " " << ref.current(0);
    EXPECT_LT(rel(o.j21, ref.current(1)), 1e-9) << o.j21 << " " << ref.current(1);
    EXPECT_LT(rel(o.nup, ref.occupation()), 1e-9) << o.nup << " " << ref.occupation();
    states[k].assign(s->matmod.rho.begin(), s->matmod.rho.end());
  }
  ASSERT_EQ(states[0].size(), states[1].size());
  EXPECT_EQ(std::memcmp(states[0].data(), states[1].data(), states[0].size() * sizeof(cplx)), 0);
}

// Anderson impurity between two leads.
std::string anderson_deck(int ntier, double eup, double edown, double u, double bias,
                          const std::string& extra = "") {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n"
    << 0.5 * bias << " " << 0.5 * bias << " " << -0.5 * bias << " " << -0.5 * bias << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T $end\n"
    << "$para1 eup = " << eup << " edown = " << edown << " uu = " << u << " $end\n"
    << extra << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

// Current scale e*Gamma/hbar of these decks, in pA.
constexpr double jscale = 1.0 / 0.658211928 * 160217.7;

TEST(StationaryAnderson, ParticleHoleSymmetryAtZeroBias) {
  auto s = state_from_deck(anderson_deck(3, -1.0, -1.0, 2.0, 0.0));
  solve_to_crit(*s);
  const auto o = observe(*s);
  EXPECT_NEAR(o.nup, 0.5, 1e-10);
  EXPECT_NEAR(o.ndn, 0.5, 1e-10);
  // Basis state k - 1 holds the occupations in its bits: 1 empty, 4 double.
  const auto& r = s->matmod.rho;
  EXPECT_NEAR(r(1, 1, 1).real(), r(4, 4, 1).real(), 1e-10);
  EXPECT_GT(r(1, 1, 1).real(), 0.01);
  for (double j : {o.j11, o.j12, o.j21, o.j22}) EXPECT_LT(std::abs(j), 1e-10 * jscale);
}

TEST(StationaryAnderson, ZeemanSplitBiasedCurrentsAreConservedPerSpin) {
  auto s = state_from_deck(anderson_deck(3, -0.6, -1.2, 2.0, 0.8));
  solve_to_crit(*s);
  const auto o = observe(*s);
  const auto& m = s->matmod;
  // Each spin's current is conserved on its own (no spin flip), and the
  // spin currents add up to the lead currents.
  EXPECT_LT(std::abs(o.j11 + o.j21), 1e-9 * std::abs(o.j11));
  EXPECT_LT(std::abs(o.j12 + o.j22), 1e-9 * std::abs(o.j12));
  for (int a = 1; a <= 2; ++a) EXPECT_DOUBLE_EQ(m.jleads(a), m.jt(a, 1) + m.jt(a, 2));
  EXPECT_GT(std::abs(o.j11 - o.j12), 1e-3 * std::abs(o.j11));
  EXPECT_GT(o.ndn, o.nup);
  EXPECT_NEAR(std::real(m.rho(1, 1, 1) + m.rho(2, 2, 1) + m.rho(3, 3, 1) + m.rho(4, 4, 1)), 1.0, 1e-12);

  // The work storage: 9 real columns of the real-form length (the solve's
  // own workspace, released with it).
  const int64_t n = 2 * int64_t{s->info1.nrho} * s->info1.nrho * s->info3.nunk;
  EXPECT_DOUBLE_EQ(s->info2.mem_tfqmr, 9.0 * static_cast<double>(n) * 8.0 / 1048576.0);

  // Solved again with a looser criterion, the state is left as it is and
  // the report counts no iteration.
  std::vector<cplx> before(m.rho.begin(), m.rho.end());
  const std::string again = stationary_solve(*s, 1e-6);
  EXPECT_NE(again.find(testing::report_line(false, " TFQMR memory allocated ", s->info2.mem_tfqmr, " MB ")),
            std::string::npos);
  EXPECT_NE(again.find("solve_tfqmr: no need to go through TFQMR process"), std::string::npos);
  EXPECT_EQ(again.find("final norm"), std::string::npos);
  EXPECT_EQ(ivoutput(again).at(0), 0.0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), m.rho.begin()));
}

TEST(StationaryAnderson, SameStateFromADefaultAndARandomStart) {
  const std::string deck = anderson_deck(3, -0.6, -1.2, 2.0, 0.8);
  auto a = state_from_deck(deck);
  solve_to_crit(*a);
  auto b = state_from_deck(deck);
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (auto& z : b->matmod.rho) z = cplx(u(rng), u(rng));
  solve_to_crit(*b);
  const auto oa = observe(*a), ob = observe(*b);
  EXPECT_LT(rel(ob.j11, oa.j11), 1e-8);
  EXPECT_LT(rel(ob.j12, oa.j12), 1e-8);
  EXPECT_LT(rel(ob.nup, oa.nup), 1e-8);
  EXPECT_LT(rel(ob.ndn, oa.ndn), 1e-8);
  double dmax = 0.0, amax = 0.0;
  for (int64_t k = 0; k < a->matmod.rho.size(); ++k) {
    dmax = std::max(dmax, std::abs(a->matmod.rho.data()[k] - b->matmod.rho.data()[k]));
    amax = std::max(amax, std::abs(a->matmod.rho.data()[k]));
  }
  EXPECT_LT(dmax, 1e-8 * amax);
}

TEST(StationaryAnderson, SameStateAsTheEndOfALongTimeEvolution) {
  const std::string deck = anderson_deck(3, -0.6, -1.2, 2.0, 0.8);
  auto a = state_from_deck(deck);
  solve_to_crit(*a);
  const auto oa = observe(*a);

  // From the initial state, with the bias switched on over 1 ps, to 60 ps.
  auto b = state_from_deck(deck);
  {
    ReportCapture quiet;
    int32_t istat = -1;
    allocate_rk4(*b, istat);
    const double dt = b->info2.dt;
    double e1, e2, e3, j11, j12, j21, j22;
    const int32_t nstep = static_cast<int32_t>(60.0 / dt + 0.5);
    for (int32_t k = 1; k <= nstep; ++k) intstp(*b, k, (k - 1) * dt, e1, e2, e3, j11, j12, j21, j22);
    free_rk4(*b);
  }
  const auto ob = observe(*b);
  EXPECT_LT(rel(ob.j11, oa.j11), 1e-8) << ob.j11 << " " << oa.j11;
  EXPECT_LT(rel(ob.j12, oa.j12), 1e-8) << ob.j12 << " " << oa.j12;
  EXPECT_LT(rel(ob.j21, oa.j21), 1e-8);
  EXPECT_LT(rel(ob.nup, oa.nup), 1e-8) << ob.nup << " " << oa.nup;
  EXPECT_LT(rel(ob.ndn, oa.ndn), 1e-8) << ob.ndn << " " << oa.ndn;
}

TEST(StationaryAnderson, ScreenedHierarchiesKeepTheCurrentConserved) {
  // ADO screening and the filter leave partners out of the coupling table;
  // the product must skip exactly those.  Whatever the truncation, the
  // stationary lead currents add up to zero (the trace of ADO 1 is
  // conserved), which a product reading shifted entries breaks.
  const std::string plain = anderson_deck(3, -0.6, -1.2, 2.0, 0.8);
  const int64_t nunk_plain = state_from_deck(plain)->info3.nunk;
  for (const std::string extra : {"$omitado lomit = T dfact_omit = 0.05 $end\n",
                                   "$filter lfilter = T nfilter_count = 1 nfilter_long = 2 $end\n"}) {
    auto s = state_from_deck(anderson_deck(3, -0.6, -1.2, 2.0, 0.8, extra));
    EXPECT_LT(s->info3.nunk, nunk_plain) << extra;
    const std::string out = solve_to_crit(*s, 1e-11);
    const auto o = observe(*s);
    EXPECT_LT(std::abs(o.j11 + o.j21), 1e-9 * std::abs(o.j11)) << extra;
    EXPECT_LT(std::abs(o.j12 + o.j22), 1e-9 * std::abs(o.j12)) << extra;
    EXPECT_GT(std::abs(o.j11), 1e3) << extra;
  }
}

// y = A x for a random x with one and with several threads.
std::vector<cplx> product(State& s, const std::vector<cplx>& x, int threads) {
  const int32_t keep = s.matmod_omp.nthreads_omp;
  s.matmod_omp.nthreads_omp = threads;
  omp_set_num_threads(threads);
  std::vector<cplx> y(x.size());
  {
    ReportCapture quiet;
    calc_ax_tfqmr_omp(s, s.info1.nrho, x.data(), y.data());
  }
  s.matmod_omp.nthreads_omp = keep;
  omp_set_num_threads(std::max(keep, 1));
  return y;
}

TEST(DenseProduct, SameResultForAnyThreadCountAndTheTraceRow) {
  struct Case {
    const char* what;
    std::string deck;
  };
  const std::vector<Case> cases = {
      {"Anderson, ntier 4", anderson_deck(4, -0.6, -1.2, 2.0, 0.8)},
      {"two spinful orbitals, ntier 2",
       "2\n2\n2\n2\n2\n2\n4.0 4.0\n0.5 0.5 0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
       "$jobinfo psdjob = T $end\n$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n"}};
  for (const auto& c : cases) {
    auto s = state_from_deck(c.deck);
    const int64_t n = static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * s->info3.nunk;
    std::vector<cplx> x(static_cast<size_t>(n));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& z : x) z = cplx(u(rng), u(rng));
    const auto y1 = product(*s, x, 1);
    for (int t : {2, 3, 4}) {
      const auto yt = product(*s, x, t);
      EXPECT_EQ(std::memcmp(y1.data(), yt.data(), y1.size() * sizeof(cplx)), 0) << c.what << ", " << t;
    }
    cplx tr(0.0);
    for (int32_t k = 1; k <= s->info1.nrho; ++k) tr += x[static_cast<size_t>((k - 1) * (s->info1.nrho + 1))];
    EXPECT_EQ(y1[0], tr) << c.what;
  }
}

}  // namespace
}  // namespace tirk
