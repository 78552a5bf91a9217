// The BiCG solve on whole hierarchies: the transposed stationary product
// against the forward one (<A^T f, x> = <f, A x> over hierarchies that
// exercise every screening and kind of coupling entry, the same bits for
// any thread count), and the dense BiCG solve against the TFQMR solve, the
// Landauer formula and its stop file.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/job_operator.hpp"
#include "io/report.hpp"
#include "reservoir/poles.hpp"
#include "stationary/bicg_product.hpp"
#include "stationary/stat_state.hpp"
#include "support/landauer.hpp"
#include "support/landauer_psd.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::observe;
using testing::state_from_deck;

// Spin-1/2 Anderson impurity between two leads (bias split symmetrically).
std::string anderson(int ntier, double eup, double edown, double u, double bias, const std::string& jobinfo = "",
                     const std::string& groups = "") {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n"
    << 0.5 * bias << " " << 0.5 * bias << " " << -0.5 * bias << " " << -0.5 * bias << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T " << jobinfo << " $end\n"
    << "$para1 eup = " << eup << " edown = " << edown << " uu = " << u << " $end\n"
    << groups << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

// One spinless level between two leads of different coupling, temperature
// and shift.
struct LevelCase {
  double edot = 0.25;
  double g[2] = {0.4, 0.6}, w[2] = {5.0, 5.0}, v[2] = {0.3, -0.2}, kt[2] = {0.3, 0.5};
  int nmats = 8;
};

std::string level(const LevelCase& c, int ntier, const std::string& jobinfo = "", const std::string& groups = "") {
  std::ostringstream d;
  d.precision(17);
  d << "2\n" << ntier << "\n" << c.nmats << "\n1\n1\n2\n"
    << c.w[0] << " " << c.w[1] << "\n" << c.g[0] << " " << c.g[1] << "\n"
    << c.kt[0] << " " << c.kt[1] << "\n" << c.v[0] << " " << c.v[1] << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n$para2 edot = " << c.edot << " $end\n$spin3d lspin3d = F $end\n"
    << groups << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// The Anderson impurity with the second lead decoupled (linewidth 0):
// lscreen removes its modes from the hierarchy.
std::string one_lead_coupled(const std::string& jobinfo) {
  std::string d = anderson(3, -0.6, -1.2, 2.0, 0.8, jobinfo);
  d.replace(d.find("\n0.5 0.5\n"), 9, "\n0.5 0.0\n");
  return d;
}

// One level with a multi-exponent memory (same-tier couplings).
const char* const kPsdfff =
    "2\n3\n3\n1\n1\n1\n8.0\n0.3\n0.5\n0.0\n10.0\n0.01\n"
    "$jobinfo psdfff = T itype_fff = 2 lanahs = F $end\n$specfunc skipcorr = T $end\n$spin3d lspin3d = F $end\n"
    "$field fieldtype = -1 $end\n";

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  long double s = 0;
  for (size_t k = 0; k < a.size(); ++k) s += static_cast<long double>(a[k]) * b[k];
  return static_cast<double>(s);
}
double norm(const std::vector<double>& a) { return std::sqrt(dot(a, a)); }

std::vector<double> random_vector(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(n));
  for (auto& z : v) z = u(rng);
  return v;
}

TEST(BicgTranspose, IsTheTransposeOfTheStationaryProductOnEveryHierarchy) {
  struct Case {
    const char* what;
    std::string deck;
    int64_t fewer_than = 0;  // the screening must remove ADOs (nunk below this)
  };
  const int64_t nunk_anderson = state_from_deck(anderson(3, -0.6, -1.2, 2.0, 0.8))->info3.nunk;
  const int64_t nunk_two = state_from_deck(one_lead_coupled(""))->info3.nunk;
  const std::vector<Case> cases = {
      {"level, ntier 3", level(LevelCase{}, 3)},
      {"Zeeman-split Anderson, ntier 3", anderson(3, -0.6, -1.2, 2.0, 0.8)},
      {"particle-hole symmetric Anderson, ntier 3", anderson(3, -1.0, -1.0, 2.0, 0.0)},
      {"lomit", anderson(3, -0.6, -1.2, 2.0, 0.8, "", "$omitado lomit = T dfact_omit = 0.05 $end\n"),
       nunk_anderson},
      {"lfilter", anderson(3, -0.6, -1.2, 2.0, 0.8, "", "$filter lfilter = T nfilter_count = 1 nfilter_long = 1 $end\n"),
       nunk_anderson},
      {"lscreen", one_lead_coupled("lscreen = T"), nunk_two},
      {"ltrun_der", anderson(3, -0.6, -1.2, 2.0, 0.8, "ltrun_der = T")},
      {"ltrun_der, level", level(LevelCase{}, 2, "ltrun_der = T")},
      {"lsimple, ntier 4", anderson(4, -0.6, -1.2, 2.0, 0.8, "lsimple = T")},
      {"lscale", anderson(3, -0.6, -1.2, 2.0, 0.8, "lscale = T")},
      {"psdfff", kPsdfff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = state_from_deck(c.deck);
    if (c.fewer_than > 0) {
      EXPECT_LT(s->info3.nunk, c.fewer_than);
    }
    s->flagflow.igroundsteady = 1;  // the steady state: lead shifts at infinite time
    ReportCapture quiet;
    heom::StationaryProduct a(*s);
    const int64_t n = a.size();
    const auto x = random_vector(n, 11), f = random_vector(n, 23);
    std::vector<double> ax(x.size()), atf(x.size());
    a.apply(x.data(), ax.data());
    a.apply_transpose(f.data(), atf.data());
    const double lhs = dot(atf, x), rhs = dot(f, ax);
    const double scale = norm(atf) * norm(x) + norm(f) * norm(ax);
    ASSERT_GT(std::abs(rhs), 1e-6 * scale);
    EXPECT_LT(std::abs(lhs - rhs), 1e-13 * scale) << lhs << " " << rhs;

    // Called by a team of threads together, the product has the same bits.
    for (int nt : {2, 3}) {
      std::vector<double> yt(x.size(), -1.0);
#pragma omp parallel num_threads(nt)
      a.apply_transpose(f.data(), yt.data());
      EXPECT_EQ(std::memcmp(yt.data(), atf.data(), yt.size() * sizeof(double)), 0) << nt << " threads";
    }
    // The argument is not changed (element (1, 1) of ADO 1 included).
    EXPECT_EQ(f, random_vector(n, 23));
  }
}

// The transpose as the columns of the forward product, element by element,
// on a hierarchy small enough to write A out: a check that does not rest
// on random vectors.
TEST(BicgTranspose, EqualsTheExplicitTransposeOfASmallHierarchy) {
  auto s = state_from_deck(level(LevelCase{0.5, {0.4, 0.6}, {5.0, 5.0}, {0.3, -0.2}, {0.3, 0.5}, 4}, 2, "ltrun_der = T"));
  ReportCapture quiet;
  heom::StationaryProduct a(*s);
  const int64_t n = a.size();
  ASSERT_LE(n, 400);
  std::vector<double> e(static_cast<size_t>(n), 0.0), col(e.size()), row(e.size());
  std::vector<std::vector<double>> cols;
  for (int64_t j = 0; j < n; ++j) {
    e[static_cast<size_t>(j)] = 1.0;
    a.apply(e.data(), col.data());
    cols.push_back(col);
    e[static_cast<size_t>(j)] = 0.0;
  }
  double worst = 0.0, big = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    e[static_cast<size_t>(i)] = 1.0;
    a.apply_transpose(e.data(), row.data());
    e[static_cast<size_t>(i)] = 0.0;
    for (int64_t j = 0; j < n; ++j) {
      worst = std::max(worst, std::abs(row[static_cast<size_t>(j)] - cols[static_cast<size_t>(j)][static_cast<size_t>(i)]));
      big = std::max(big, std::abs(row[static_cast<size_t>(j)]));
    }
  }
  EXPECT_GT(big, 0.1);
  EXPECT_LT(worst, 1e-13 * big);
}

landauer::Level level_reference(const LevelCase& c) {
  return landauer::psd_level(c.edot, c.g, c.w, c.v, c.kt, c.nmats);
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// The dense BiCG solve of the state (igroundsteady 1: the steady state)
// with the given criterion; returns its report.
std::string bicg_solve(State& s, double crit, SolveResult* res = nullptr) {
  s.converge.maxit0 = 20000;
  s.converge.crit = crit;
  s.flagflow.igroundsteady = 1;
  ReportCapture cap;
  const SolveResult r = solve_bicg_dense(s);
  if (res) *res = r;
  return cap.str();
}

void randomise(State& s, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (auto& z : s.matmod.rho) z = cplx(u(rng), u(rng));
}

TEST(BicgSolve, SameSteadyStateAsTfqmrAndLandauerFromEitherStart) {
  // The plain iteration is erratic on larger hierarchies: at four tiers
  // with three or more poles per lead it did not reach 1e-12 within 5000
  // passes from the default start.  There the level has two poles.
  LevelCase l8, l4;
  l4.nmats = 2;
  struct Case {
    const char* what;
    std::string deck;
    const LevelCase* level;  // the Landauer reference, when the hierarchy is exact
  };
  const std::vector<Case> cases = {{"level, ntier 3", level(l8, 3), &l8},
                                   {"level, ntier 4", level(l4, 4), &l4},
                                   {"Zeeman-split Anderson, ntier 3", anderson(3, -0.6, -1.2, 2.0, 0.8), nullptr}};
  for (const auto& c : cases) {
    auto q = state_from_deck(c.deck);
    q->flagflow.igroundsteady = 1;
    testing::stationary_solve(*q, 1e-12);
    const auto oq = observe(*q);
    for (bool random_start : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (random_start ? ", random start" : ", default start"));
      auto s = state_from_deck(c.deck);
      if (random_start) randomise(*s, 5);
      SolveResult r;
      const std::string out = bicg_solve(*s, 1e-12, &r);
      ASSERT_EQ(r.info, SolveInfo::converged) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
      EXPECT_LE(r.error, 1e-12);
      const auto o = observe(*s);
      EXPECT_LT(rel(o.j11, oq.j11), 1e-10) << o.j11 << " " << oq.j11;
      EXPECT_LT(rel(o.j21, oq.j21), 1e-10);
      EXPECT_LT(rel(o.nup, oq.nup), 1e-10);
      if (s->info1.nspin == 2) {
        EXPECT_LT(rel(o.j12, oq.j12), 1e-10);
        EXPECT_LT(rel(o.ndn, oq.ndn), 1e-10);
        EXPECT_GT(std::abs(o.j11 - o.j12), 1e-3 * std::abs(o.j11));  // the spins differ
      }
      if (c.level) {
        const landauer::Level ref = level_reference(*c.level);
        EXPECT_LT(rel(o.j11, ref.current(0)), 1e-9);
        EXPECT_LT(rel(o.j21, ref.current(1)), 1e-9);
        EXPECT_LT(rel(o.nup, ref.occupation()), 1e-9);
      }
      // ADO 1 is a density matrix: unit trace, Hermitian.
      const auto& m = s->matmod;
      cplx tr = 0;
      for (int32_t k = 1; k <= s->info1.nrho; ++k) {
        tr += m.rho(k, k, 1);
        for (int32_t l = 1; l <= s->info1.nrho; ++l) EXPECT_EQ(m.rho(k, l, 1), std::conj(m.rho(l, k, 1)));
      }
      EXPECT_NEAR(tr.real(), 1.0, 1e-12);
      for (const char* line : {" entering solvebicg, nrho = ", "calc_ax_bicg_omp: first entry",
                               "calc_atrx_bicg_omp: first entry", " converged, final norm ",
                               "solvebicg: steady state solved by BICG method ", " IVOUTPUT ", " leaving solvebicg "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
  }
}

TEST(BicgSolve, StopFileEndsTheSolveWithAUsableState) {
  testing::ScratchDir dir;
  testing::write_file("stopst", "");
  auto s = state_from_deck(anderson(3, -0.6, -1.2, 2.0, 0.8));
  randomise(*s, 9);
  SolveResult r;
  const std::string out = bicg_solve(*s, 1e-12, &r);
  EXPECT_EQ(r.info, SolveInfo::stopped);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_GT(r.error, 1e-12);
  EXPECT_TRUE(std::isfinite(r.error));
  EXPECT_NE(out.find("solvebicg: file stopst detected, exit from BICG solver"), std::string::npos) << out;
  EXPECT_NE(out.find(testing::report_line(false, "solvebicg: BICG stopped   after", 0, " iterations")),
            std::string::npos)
      << out;
  // one pass: one forward and one transposed product, then the report
  EXPECT_EQ(out.find(" converged, final norm "), std::string::npos);
  EXPECT_NE(out.find(" IVOUTPUT "), std::string::npos);
  const auto& m = s->matmod;
  for (int64_t k = 0; k < m.rho.size(); ++k) ASSERT_TRUE(std::isfinite(std::abs(m.rho.data()[k])));
  cplx tr = 0;
  for (int32_t k = 1; k <= s->info1.nrho; ++k) tr += m.rho(k, k, 1);
  EXPECT_TRUE(std::isfinite(tr.real()));
  // The state reached is a start from which a solve goes on to crit.
  std::filesystem::remove("stopst");
  const std::string again = testing::stationary_solve(*s, 1e-11);
  EXPECT_NE(again.find("solve_tfqmr: final norm "), std::string::npos);
  const auto o = observe(*s);
  EXPECT_LT(std::abs(o.j11 + o.j21), 1e-8 * std::abs(o.j11));
  EXPECT_GT(std::abs(o.j11), 1e3);
}

}  // namespace
}  // namespace tirk
