// The dense block-Jacobi sweep of the hierarchy operator and the Jacobi
// solve built on it: the sweep against the exact split formed from the
// dense product, over the screenings of the hierarchy; the solved state
// against TFQMR (and Landauer where the hierarchy is exact).
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "reservoir/poles.hpp"
#include "stationary/jacobi.hpp"
#include "stationary/jacobi_dense.hpp"
#include "stationary/product_sweep.hpp"
#include "stationary/stat_state.hpp"
#include "support/landauer.hpp"
#include "support/landauer_psd.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// Spinless level between two leads (bias 0.5 meV): the hierarchy is exact
// from three tiers on.
std::string level_deck(int ntier, const std::string& jobinfo = "", const std::string& groups = "") {
  // The jobinfo text is spliced inside the $jobinfo group, so it takes bare keys such as "lscreen
  // = T". The groups text lands between $spin3d and $field, so it must consist of whole, closed
  // groups.
  std::ostringstream d;
  d << "2\n" << ntier << "\n6\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n$para2 edot = 0.25 $end\n"
    << "$spin3d lspin3d = F $end\n" << groups << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// Anderson impurity with Zeeman-split levels between two biased leads.
std::string zeeman_deck(int ntier, const std::string& jobinfo = "", const std::string& groups = "") {
  // Here groups is appended after everything else, behind the &para1 line, so each one must bring
  // its own terminator, as kOmit and kFilter do.
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n2\n2\n4.0 4.0\n0.4 0.4\n0.6 0.6\n0.3 0.3 -0.3 -0.3\n2.0\n0.01\n"
    << "&jobinfo psdjob = T " << jobinfo << " /\n"
    << "&field fieldtype = 0 /\n1.0 1.0 1.0 1.0\n"
    << "&para1 eup = -0.7 edown = -0.3 uu = 1.5 /\n" << groups;
  return d.str();
}

// One level with a multi-exponent memory (same-tier couplings).
const char* const kPsdfff =
    "2\n3\n3\n1\n1\n1\n8.0\n0.3\n0.5\n0.0\n10.0\n0.01\n"
    "$jobinfo psdfff = T itype_fff = 2 lanahs = F $end\n$specfunc skipcorr = T $end\n$spin3d lspin3d = F $end\n"
    "$field fieldtype = -1 $end\n";

const char* const kOmit = "&omitado lomit = T dfact_omit = 0.05 /\n";
const char* const kFilter = "&filter lfilter = T nfilter_count = 1 nfilter_long = 1 /\n";

// The fixed seed gives the same entries on each call, so a failure can be repeated. Real and
// imaginary parts are drawn separately from the range -scale to scale, so the ADOs are in general
// neither Hermitian nor of unit trace.
std::vector<cplx> random_store(int64_t size, uint64_t seed, double scale) {
  std::vector<cplx> x(static_cast<size_t>(size));
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  for (auto& v : x) v = cplx(u(g), u(g));
  return x;
}

double max_abs(const std::vector<cplx>& v) {
  double m = 0.0;
  for (const cplx& z : v) m = std::max(m, std::abs(z));
  return m;
}

// Both sweeps get the same random argument, so the comparison tests the operator itself and does
// not depend on a solve converging.
TEST(JacobiDenseSweep, IsTheExactBlockSplitOfTheProductOnEveryHierarchy) {
  struct Case {
    const char* what;
    std::string deck;
  };
  const Case cases[] = {
      {"level", level_deck(3)},
      {"zeeman", zeeman_deck(3)},
      {"lomit", zeeman_deck(4, "", kOmit)},
      {"lfilter at ntier 3", zeeman_deck(3, "", kFilter)},
      {"lscreen", zeeman_deck(3, "lscreen = T")},
      {"lsimple", zeeman_deck(3, "lsimple = T")},
      {"psdfff", kPsdfff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = testing::state_from_deck(c.deck);
    testing::ScratchDir dir;
    {
      // The block ends the capture before the comparisons start. The prelude has to come before
      // calc_ax_jacobi_omp, which stops without it.
      ReportCapture quiet;
      prelude_jacobi(*s);
    }
    // The store has nrho * nrho entries for each of the nunk ADOs. Casting the first factor makes
    // the whole product 64-bit.
    const int64_t size = static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * s->info3.nunk;
    const std::vector<cplx> x = random_store(size, 11, 1.0);
    std::vector<cplx> ref(x.size()), y(x.size());
    testing::ProductSweep exact(*s);
    exact.sweep(x.data(), ref.data());
    std::vector<cplx> bits[2];
    const int threads[2] = {1, 3};
    for (int k = 0; k < 2; ++k) {
      s->matmod_omp.nthreads_omp = threads[k];
      // The sweep must overwrite its output: an entry it skipped or added to would keep a trace of
      // the 7 and fail the comparison. Refilling on each pass also stops the one-thread result
      // from standing in for the three-thread one.
      std::fill(y.begin(), y.end(), cplx(7.0, 7.0));
      calc_ax_jacobi_omp(*s, s->info1.nrho, x.data(), y.data());
      bits[k] = y;
    }
    double diff = 0.0;
    // After the loop y holds the three-thread result. The one-thread result is covered by the
    // bitwise comparison below.
    for (size_t k = 0; k < y.size(); ++k) diff = std::max(diff, std::abs(y[k] - ref[k]));
    // The bound scales with the largest reference entry: if that is 50, no entry may be off by
    // 5e-11 or more.
    EXPECT_LT(diff, 1e-12 * max_abs(ref)) << diff;
    // Each ADO is formed by one thread in a fixed order: the same bits for
    // any thread count.
    EXPECT_EQ(std::memcmp(bits[0].data(), bits[1].data(), bits[0].size() * sizeof(cplx)), 0);
  }
}

TEST(JacobiDenseSweep, RefusesToRunWithoutTheLiouvillianEigenData) {
  auto s = testing::state_from_deck(level_deck(2));
  const int64_t size = static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * s->info3.nunk;
  // Zero vectors of the full length are enough, since the call is expected to stop for want of the
  // prelude and not because of its arguments.
  std::vector<cplx> x(static_cast<size_t>(size)), y(x.size());
  const std::string out = testing::stop_report([&] { calc_ax_jacobi_omp(*s, s->info1.nrho, x.data(), y.data()); });
  EXPECT_NE(out.find("calc_ax_jacobi_omp called before prelude_jacobi"), std::string::npos) << out;
}

landauer::Level level_reference() {
  // These numbers repeat those in level_deck (couplings 0.4 and 0.6, widths 5.0, biases 0.3 and
  // -0.2, temperatures 0.3 and 0.5, level 0.25, and the 6 of the third line). A change to the deck
  // has to be made here too, or the Landauer check compares two different systems.
  const double g[2] = {0.4, 0.6}, w[2] = {5.0, 5.0}, v[2] = {0.3, -0.2}, kt[2] = {0.3, 0.5};
  return landauer::psd_level(0.25, g, w, v, kt, 6);
}

std::vector<double> values(State& s) {
  // The order matters to the Landauer check, which picks entries 0, 1 and 4: the two lead currents
  // and the occupation of the first spin.
  const auto o = testing::observe(s);
  return {o.j11, o.j21, o.j12, o.j22, o.nup, o.ndn};
}

// Same values: 1e-9 relative, or 1e-10 absolute for those near zero.
void expect_same(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
  // A failed ASSERT leaves only this helper, before the loop can index past the shorter vector;
  // the calling test carries on.
  ASSERT_EQ(a.size(), b.size());
  // The two tolerances meet at |b| = 0.1. A value of 0.5 is allowed 5e-10, while 0.002 is allowed
  // the absolute 1e-10. A NaN fails, because the comparison is then false.
  for (size_t k = 0; k < a.size(); ++k)
    EXPECT_TRUE(std::abs(a[k] - b[k]) <= std::max(1e-9 * std::abs(b[k]), 1e-10))
        << what << " value " << k << ": " << a[k] << " vs " << b[k];
}

TEST(JacobiDenseSolve, SameCurrentsAndOccupationsAsTfqmrFromAnyStart) {
  struct Case {
    const char* what;
    std::string deck;
    bool landauer;
  };
  const Case cases[] = {
      {"level", level_deck(3), true},
      {"level lscreen", level_deck(3, "lscreen = T"), true},
      {"zeeman", zeeman_deck(3), false},
      {"zeeman lomit", zeeman_deck(4, "", kOmit), false},
      {"zeeman lfilter", zeeman_deck(3, "", kFilter), false},
      {"zeeman lscreen", zeeman_deck(3, "lscreen = T"), false},
  };
  // One reference serves both Landauer cases, since lscreen changes the hierarchy's screening but
  // not the level or the leads.
  const landauer::Level lev = level_reference();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ref = testing::state_from_deck(c.deck);
    // The reference is solved once per case, and both Jacobi starts are then held to it.
    testing::stationary_solve(*ref, 1e-12);
    const std::vector<double> want = values(*ref);
    if (c.landauer) {
      expect_same({want[0], want[1], want[4]}, {lev.current(0), lev.current(1), lev.occupation()}, "landauer");
    }
    for (const bool random : {false, true}) {
      SCOPED_TRACE(random ? "random start" : "default start");
      auto s = testing::state_from_deck(c.deck);
      if (random) {
        // every ADO but the first, whose trace the solve checks
        const int64_t nn = static_cast<int64_t>(s->info1.nrho) * s->info1.nrho;
        // ADOs lie one after another, nn entries each, so copying nunk - 1 of them from offset nn
        // leaves the first untouched. With nrho 4, entries 0 to 15 keep their starting values.
        const std::vector<cplx> r = random_store(nn * (s->info3.nunk - 1), 5, 0.05);
        std::copy(r.begin(), r.end(), s->matmod.rho.data() + nn);
      }
      s->converge.maxit0 = 40000;
      s->converge.crit = 1e-12;
      testing::ScratchDir dir;
      ReportCapture cap;
      int32_t ierr = -1;
      // The work space must be allocated before the solve and freed after it. The solution stays
      // in the state, which is why values(*s) can still be read once w is gone.
      JacobiWork w = allocate_jacobi(*s, ierr);
      const SolveResult r = solve_jacobi_dense(*s, w);
      free_jacobi(*s, w);
      EXPECT_EQ(r.info, SolveInfo::converged) << r.iterations << " " << r.error;
      EXPECT_LE(r.error, 1e-12);
      expect_same(values(*s), want, c.what);
    }
  }
}

}  // namespace
}  // namespace tirk
