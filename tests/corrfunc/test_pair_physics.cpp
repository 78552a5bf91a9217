// Physics of the correlation-function pair beyond the plain job runs: the
// terminal-tier truncation is the exact elimination of the next tier, the
// generator carries the lead shifts of the time the state was reached, and
// the time mode is the Fourier partner of the frequency mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "hierarchy/coefwalk.hpp"
#include "stationary/stat_state.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::ScratchDir;
using testing::state_from_deck;
using testing::stationary_solve;
using cd = std::complex<double>;

// Anderson impurity between two biased leads (U > 0, Zeeman split).
std::string anderson(int ntier, const std::string& jobinfo = "", int nmats = 4) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n" << nmats
    << "\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T " << jobinfo << " $end\n"
    << "$para1 eup = -0.6 edown = -0.4 uu = 1.5 $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

// Numbers of a tagged "CORRFUNC_" line.
std::vector<double> tagged(const std::string& out, const std::string& tag) {
  std::vector<double> v;
  const size_t p = out.find(tag);
  if (p == std::string::npos) return v;
  std::istringstream in(out.substr(p + 15, out.find('\n', p) - p - 15));
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

std::string frequency_point(State& s, double e) {
  s.dos.iorbs_dos = 1;
  s.dos.ispin_dos = 1;
  s.dos.ljw_dos = true;
  s.dos.lfreq_dos = true;
  s.dos.freq_dos = e;
  s.dos.maxit_dos = 20000;
  s.dos.crit_dos = 1e-11;
  ReportCapture cap;
  corrfunc(s);
  return cap.str();
}

// x := A^-1 b for a small dense complex matrix (column-major), by Gaussian
// elimination with partial pivoting.
void solve_dense(int n, std::vector<cd> a, std::vector<cd>& b) {
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(a[i + n * k]) > std::abs(a[p + n * k])) p = i;
    for (int j = 0; j < n; ++j) std::swap(a[k + n * j], a[p + n * j]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const cd f = a[i + n * k] / a[k + n * k];
      for (int j = k; j < n; ++j) a[i + n * j] -= f * a[k + n * j];
      b[i] -= f * b[k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    for (int j = k + 1; j < n; ++j) b[k] -= a[k + n * j] * b[j];
    b[k] /= a[k + n * k];
  }
}

// The pair product of a state at frequency sign sgn (+1: +i w), as the
// frequency solves build it.
struct Pair {
  State& s;
  heom::Generator g;
  std::unique_ptr<CorrProduct> p;
  Pair(State& st, double w, double sgn) : s(st) {
    ReportCapture quiet;
    corrfunc_hamiltonian(s, "test");
    corrfunc_generator(s, g);
    if (s.jobinfo.ltrun_der) prelude_cf_trun(s);
    p = std::make_unique<CorrProduct>(s, g, -sgn * w, sgn * w);
  }
  std::vector<cd> apply(const std::vector<cd>& x) {
    std::vector<cd> y(x.size());
    p->apply(reinterpret_cast<const double*>(x.data()), reinterpret_cast<double*>(y.data()));
    return y;
  }
};

// The truncated pair at ntier N is the next tier's pair eliminated exactly:
// take any pair x on tiers 1..N, let the tier-(N+1) ADOs of the larger
// hierarchy solve their own equations (with the frequency term; their
// higher couplings are cut there), and the larger hierarchy's product on
// tiers 1..N equals the truncated product.  The virtual ADO and its
// conjugate partner relax with +i w and -i w: either sign exchanged breaks
// this at w != 0.
TEST(CorrfuncPair, TruncationEliminatesTheNextTierExactly) {
  auto small = state_from_deck(anderson(2, "ltrun_der = T", 2));
  auto big = state_from_deck(anderson(3, "", 2));
  ASSERT_TRUE(small->jobinfo.ltrun_der);
  const int32_t n = small->info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const int64_t ns = small->info3.nunk, nb = big->info3.nunk;
  const int32_t top = small->info1.ntier;
  // the tiers up to N hold the same ADOs in the same order
  ASSERT_EQ(small->matmod.nlast(top), ns);
  ASSERT_EQ(big->matmod.nlast(top), ns);
  for (int32_t t = 2; t <= top; ++t)
    for (int64_t i = small->matmod.nfirst(t); i <= small->matmod.nlast(t); ++i) {
      const int32_t* a = ado_drawers(*small, i, t);
      const int32_t* b = ado_drawers(*big, i, t);
      ASSERT_TRUE(std::equal(a, a + t - 1, b)) << "ADO " << i;
    }
  const int64_t t0 = big->matmod.nfirst(top + 1);
  const int64_t nt = nb - t0 + 1;
  ASSERT_GT(nt, 0);
  for (double sgn : {1.0, -1.0})
    for (double w : {0.0, 0.7}) {
      SCOPED_TRACE("sign " + std::to_string(sgn) + " w " + std::to_string(w));
      Pair ps(*small, w, sgn), pb(*big, w, sgn);
      std::mt19937_64 gen(11);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      std::vector<cd> xs(static_cast<size_t>(2 * nn * ns));
      for (auto& v : xs) v = cd(u(gen), u(gen));
      const std::vector<cd> ys = ps.apply(xs);
      // x on the larger hierarchy (h set, then a set), top tier zero
      auto at = [&](int set, int64_t ado, int64_t k) { return static_cast<size_t>(set * nn * nb + (ado - 1) * nn + k); };
      std::vector<cd> xb(static_cast<size_t>(2 * nn * nb));
      for (int set = 0; set < 2; ++set)
        for (int64_t i = 1; i <= ns; ++i)
          for (int64_t k = 0; k < nn; ++k)
            xb[at(set, i, k)] = xs[static_cast<size_t>(set * nn * ns + (i - 1) * nn + k)];
      // source of the top tier, and its own block probed one element of
      // (h, a) at a time in every top ADO at once (the block is
      // complex-linear and couples no two top ADOs)
      const std::vector<cd> r0 = pb.apply(xb);
      const int m = static_cast<int>(2 * nn);
      std::vector<std::vector<cd>> jac(static_cast<size_t>(nt), std::vector<cd>(static_cast<size_t>(m * m)));
      for (int col = 0; col < m; ++col) {
        std::vector<cd> e(xb.size());
        for (int64_t i = t0; i <= nb; ++i) e[at(col / static_cast<int>(nn), i, col % nn)] = 1.0;
        const std::vector<cd> r = pb.apply(e);
        for (int64_t i = t0; i <= nb; ++i)
          for (int row = 0; row < m; ++row)
            jac[static_cast<size_t>(i - t0)][static_cast<size_t>(row + m * col)] =
                r[at(row / static_cast<int>(nn), i, row % nn)];
      }
      for (int64_t i = t0; i <= nb; ++i) {
        std::vector<cd> b(static_cast<size_t>(m));
        for (int row = 0; row < m; ++row) b[static_cast<size_t>(row)] = -r0[at(row / static_cast<int>(nn), i, row % nn)];
        solve_dense(m, jac[static_cast<size_t>(i - t0)], b);
        for (int row = 0; row < m; ++row) xb[at(row / static_cast<int>(nn), i, row % nn)] = b[static_cast<size_t>(row)];
      }
      const std::vector<cd> yb = pb.apply(xb);
      // the top tier is now stationary, and tiers 1..N agree
      double top_res = 0.0, diff = 0.0, scale = 0.0;
      for (int set = 0; set < 2; ++set) {
        for (int64_t i = t0; i <= nb; ++i)
          for (int64_t k = 0; k < nn; ++k) top_res = std::max(top_res, std::abs(yb[at(set, i, k)]));
        for (int64_t i = 1; i <= ns; ++i)
          for (int64_t k = 0; k < nn; ++k) {
            const cd a = ys[static_cast<size_t>(set * nn * ns + (i - 1) * nn + k)];
            diff = std::max(diff, std::abs(yb[at(set, i, k)] - a));
            scale = std::max(scale, std::abs(a));
          }
      }
      EXPECT_LT(top_res, 1e-9 * scale);
      EXPECT_LT(diff, 1e-10 * scale) << "scale " << scale;
    }
}

// A state reached by a time evolution under a bias that is still being
// switched on (lead shifts v (1 - exp(-t/tau))): the correlation functions
// follow the generator of that time.  For a non-interacting level the
// retarded function does not depend on the state, so A = A< + A> and the
// interaction self-energy (zero) test the lead shifts of the generator and
// of the lead self-energy: shifts of infinite time, or none, miss both.
TEST(CorrfuncPair, GeneratorCarriesTheLeadShiftsOfTheStatesTime) {
  // narrow bands, so that the shifts move the self-energy
  const double edot = 0.25, g[2] = {0.4, 0.6}, wb = 1.0, v[2] = {0.6, -0.4};
  std::ostringstream d;
  d << "2\n2\n8\n1\n1\n2\n1.0 1.0\n0.4 0.6\n0.3 0.5\n" << v[0] << " " << v[1] << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = " << edot
    << " $end\n$spin3d lspin3d = F $end\n$field fieldtype = 0 $end\n1.0 1.0\n";
  auto s = state_from_deck(d.str());
  stationary_solve(*s);
  // the state as reached at tnow by the time evolution
  s->flagflow.igroundsteady = 2;
  s->matmod.tnow = 0.5;
  const double f = 1.0 - std::exp(-0.5);
  auto green = [&](double e, double shift) {
    cd sig(0.0, 0.0);
    for (int a = 0; a < 2; ++a) sig += 0.5 * g[a] * wb / (e - shift * v[a] + cd(0.0, wb));
    return 1.0 / (e - edot - sig);
  };
  for (double e : {-0.4, 0.25, 0.7, 1.5}) {
    const std::string out = frequency_point(*s, e);
    const auto aw = tagged(out, "CORRFUNC_ AW");
    const auto se = tagged(out, "CORRFUNC_ SELFW");
    ASSERT_EQ(aw.size(), 4u) << out;
    ASSERT_EQ(se.size(), 5u);
    const double a = -green(e, f).imag() / M_PI;
    EXPECT_NEAR(aw[1], a, 2e-5 * a) << "E " << e;
    // the tolerance is far below the distance to the other generators
    for (double other : {0.0, 1.0}) EXPECT_GT(std::abs(-green(e, other).imag() / M_PI - a), 1e-3 * a);
    EXPECT_NEAR(se[1], edot, 1e-5) << "E " << e;
    EXPECT_NEAR(se[2], 0.0, 1e-5) << "E " << e;
  }
}

// The whole program: a time evolution under the bias being switched on,
// from the start (init 4) or from the equilibrium state (init 0), then the
// frequency mode on the state it reached.  The lead shifts of the generator
// are those of the time the evolution ended at (t summed as the time loop
// sums it), not those of its start or of equilibrium (none).
TEST(CorrfuncPair, AfterATimeEvolutionTheShiftsOfItsEnd) {
  const double edot = 0.25, g[2] = {0.4, 0.6}, wb = 1.0, v[2] = {0.6, -0.4};
  const double dt = 0.01, tmax = 0.5;
  double tend = 0.0;
  do tend += dt;
  while (tend < tmax);
  const double f = 1.0 - std::exp(-tend);
  auto green = [&](double e, double shift) {
    cd sig(0.0, 0.0);
    for (int a = 0; a < 2; ++a) sig += 0.5 * g[a] * wb / (e - shift * v[a] + cd(0.0, wb));
    return 1.0 / (e - edot - sig);
  };
  struct Run {
    int init;
    double e;
  };
  for (const Run& run : {Run{4, 0.25}, Run{4, 0.7}, Run{0, 0.7}}) {
    const double e = run.e;
    std::ostringstream d;
    d.precision(17);
    d << run.init << "\n2\n8\n1\n1\n2\n1.0 1.0\n0.4 0.6\n0.3 0.5\n" << v[0] << " " << v[1] << "\n"
      << tmax << "\n" << dt << "\n"
      << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = " << edot
      << " $end\n$spin3d lspin3d = F $end\n$field fieldtype = 0 $end\n1.0 1.0\n"
      << "$dos ldos = T lfreq_dos = T ljw_dos = T freq_dos = " << e << " crit_dos = 1e-11 $end\n";
    const auto r = testing::run_program(TIRK_BINARY, d.str());
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    const auto aw = tagged(r.out, "CORRFUNC_ AW");
    ASSERT_EQ(aw.size(), 4u);
    const double a = -green(e, f).imag() / M_PI;
    EXPECT_NEAR(aw[1], a, 2e-5 * a) << "init " << run.init << " E " << e << " start-time shifts give "
                                    << -green(e, 0.0).imag() / M_PI;
    const auto se = tagged(r.out, "CORRFUNC_ SELFW");
    ASSERT_EQ(se.size(), 5u);
    EXPECT_NEAR(se[1], edot, 1e-5) << "init " << run.init << " E " << e;
    std::filesystem::remove_all(r.dir);
  }
}

// The time mode is the Fourier partner of the frequency mode on the same
// state and hierarchy: A(E) = Re int_0^inf R(t) exp(-i E t / hbar) dt /
// (pi hbar), for R and for its lesser and greater parts.  Leads of total
// width 1 eV damp R(t) like exp(-t / (2 hbar)), so R(30 fs) ~ 1e-10; the
// rows every 0.02 fs are integrated by Simpson's rule, whose error
// (h^4/180) T max|d4 R/dt4| with frequencies below 5 eV/hbar is ~1e-6, and
// RK4's error on this step is smaller: 2e-5 of the peak height covers
// both with a margin.
TEST(CorrfuncPair, TimeModeIsTheFourierPartnerOfTheFrequencyMode) {
  ScratchDir dir;
  auto s = state_from_deck(anderson(2));
  stationary_solve(*s);
  const std::vector<double> es = {-0.9, -0.4, 0.0, 0.8, 1.6};
  std::vector<std::vector<double>> aw;
  for (double e : es) {
    aw.push_back(tagged(frequency_point(*s, e), "CORRFUNC_ AW"));
    ASSERT_EQ(aw.back().size(), 4u);
  }
  const double dt = 0.02, tmax = 30.0;
  s->dos.lfreq_dos = false;
  s->dos.ljw_dos = true;
  s->dos.dt_dos = dt;
  s->dos.tmax_dos = tmax + 0.5 * dt;
  s->deck = Deck::from_string(anderson(2) + "$resumedos lresume_cf = F $end\n");
  {
    ReportCapture quiet;
    corrfunc(*s);
  }
  std::vector<cd> r, r1, r2;
  {
    std::ifstream in("dos.data");
    double t, a, b, c1, c2, d1, d2;
    while (in >> t >> a >> b >> c1 >> c2 >> d1 >> d2) {
      r.emplace_back(a, b);
      r1.emplace_back(c1, c2);
      r2.emplace_back(d1, d2);
    }
  }
  // the rows hold six digits: fine for the tolerance below
  ASSERT_EQ(r.size(), 1501u);
  double amax = 0.0;
  for (const auto& a : aw) amax = std::max(amax, a[1]);
  EXPECT_LT(std::abs(r.back()), 1e-6);
  auto transform = [&](const std::vector<cd>& f, double e) {
    cd sum(0.0, 0.0);
    const size_t last = f.size() - 1;  // even number of intervals
    for (size_t k = 0; k <= last; ++k) {
      const double w = (k == 0 || k == last) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
      sum += w * f[k] * std::exp(cd(0.0, -e * dt * static_cast<double>(k) / hbar));
    }
    return (sum * dt / 3.0).real() / (M_PI * hbar);
  };
  for (size_t k = 0; k < es.size(); ++k) {
    EXPECT_NEAR(transform(r, es[k]), aw[k][1], 2e-5 * amax) << "E " << es[k];
    EXPECT_NEAR(transform(r1, es[k]), aw[k][2], 2e-5 * amax) << "E " << es[k];
    EXPECT_NEAR(transform(r2, es[k]), aw[k][3], 2e-5 * amax) << "E " << es[k];
  }
}

}  // namespace
}  // namespace tirk
