// The stationary product and solve with the bosonic heat bath: the bath's
// terms in each block of the extended vector, the thread independence of
// the product, and the stationary state (no bath at zero strength, no
// dependence on the start, the polaron shift of a level at equilibrium).
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/heat_bath.hpp"
#include "heat_bath/product.hpp"
#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/stat_state.hpp"

namespace tirk {
namespace {

using testing::state_from_deck;

// A spinless level (edot) between two leads; kT 0.5 everywhere.
std::string level(int ntier, double width, double bias, double edot, const std::string& jobinfo = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n8\n1\n1\n2\n10.0 10.0\n" << width << " " << width << "\n0.5 0.5\n"
    << bias << " " << -bias << "\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F " << jobinfo << " $end\n$para2 edot = " << edot << " $end\n"
    << "$spin3d lspin3d = F $end\n$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// A spin-1/2 Anderson impurity between two biased leads.
std::string anderson(int ntier, const std::string& jobinfo = "") {
  std::ostringstream d;
  d << "2\n" << ntier << "\n2\n1\n2\n2\n"
    << "4.0 4.0\n0.4 0.4\n0.6 0.6\n0.3 0.3 -0.3 -0.3\n2.0\n0.01\n"
    << "&jobinfo psdjob = T " << jobinfo << " /\n"
    << "&specfunc skipcorr = T /\n&field fieldtype = 0 /\n1.0 1.0 1.0 1.0\n"
    << "&para1 eup = -0.6 edown = -0.4 uu = 1.5 /\n";
  return d.str();
}

// One level with a multi-exponent memory (same-tier couplings).
const char* const kPsdfff =
    "2\n3\n3\n1\n1\n1\n8.0\n0.3\n0.5\n0.0\n10.0\n0.01\n"
    "$jobinfo psdfff = T itype_fff = 2 lanahs = F $end\n$specfunc skipcorr = T $end\n$spin3d lspin3d = F $end\n"
    "$field fieldtype = -1 $end\n";

// Group heat_bath and its rows: widths, (Einstein) centres, one strength
// per orbital.
std::string bath(int model, double gamma, int norbs = 1, const std::string& keys = "") {
  std::ostringstream d;
  d << "&heat_bath lhb = T dinvbeta_hb = 0.5 npade_hb = 3 ndrude_hb = 1 itype_hb = " << model << " " << keys
    << " /\n1.0\n";
  if (model == 3) d << "0.7\n";
  for (int m = 0; m < norbs; ++m) d << gamma << "\n";
  return d.str();
}

std::vector<cplx> random_vector(int64_t size, uint64_t seed) {
  std::vector<cplx> x(static_cast<size_t>(size));
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : x) v = cplx(u(g), u(g));
  return x;
}

// Q_m X (or X Q_m) from the coupling operator in full.
std::vector<cplx> q_times(const State& s, int m, const cplx* x, bool left) {
  const int n = s.info1.nrho;
  std::vector<cplx> r(static_cast<size_t>(n) * n, cplx(0.0, 0.0));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        r[static_cast<size_t>(i + j * n)] += left ? s.hbmod.qa_hb(i + 1, k + 1, m) * x[k + j * n]
                                                  : x[i + k * n] * s.hbmod.qa_hb(k + 1, j + 1, m);
  return r;
}

double max_diff(const cplx* a, const cplx* b, int64_t n) {
  double d = 0.0;
  for (int64_t k = 0; k < n; ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

// One apply of the whole product (all blocks).
std::vector<cplx> product(State& s, const std::vector<cplx>& x) {
  ReportCapture quiet;
  heom::HeatBathProduct p(s);
  std::vector<cplx> y(x.size());
  p.apply(reinterpret_cast<const double*>(x.data()), reinterpret_cast<double*>(y.data()));
  return y;
}

TEST(HeatBathProduct, SourcesOfEachBlockFromTheReducedDensityMatrix) {
  // x zero but rho_1: a kind-1 block gets {Q_m, rho_1}/2 in ADO 1, a kind-2
  // block -i[Q_m, rho_1]/2, a t-exponential block nothing; every other ADO
  // stays zero, and no call touches another block of y
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    auto s = state_from_deck(level(3, 0.3, 0.2, 0.1) + bath(model, 0.4));
    const HbLayout lay = hb_layout(*s);
    const int64_t nn = lay.nrho2, len = lay.complex_length();
    std::vector<cplx> x(static_cast<size_t>(len), cplx(0.0, 0.0));
    const auto r = random_vector(nn, 7);
    std::copy(r.begin(), r.end(), x.begin());
    const cplx sentinel(7.0, -3.0);
    const int ntwo = s->hbmod.nn_hb + 2 * s->hbmod.nk_hb;
    for (int32_t b = 1; b <= lay.nbath; ++b) {
      int32_t sigma, m, k;
      lay.split(b, sigma, m, k);
      std::vector<cplx> y(static_cast<size_t>(len), sentinel);
      {
        ReportCapture quiet;
        calc_ax_hb_omp(*s, b, s->info1.nrho, x.data(), y.data());
      }
      const auto ql = q_times(*s, m, x.data(), true), qr = q_times(*s, m, x.data(), false);
      for (int64_t p = 0; p < len; ++p) {
        const int64_t blk = p / (nn * lay.nunk), at = p % (nn * lay.nunk);
        cplx want = sentinel;
        if (blk == b) {
          want = 0.0;
          if (at < nn && k <= ntwo)
            want = sigma == 1 ? 0.5 * (ql[static_cast<size_t>(at)] + qr[static_cast<size_t>(at)])
                              : cplx(0.0, -0.5) * (ql[static_cast<size_t>(at)] - qr[static_cast<size_t>(at)]);
        }
        ASSERT_NEAR(std::abs(y[static_cast<size_t>(p)] - want), 0.0, 1e-15) << b << " " << p;
      }
    }
  }
}

TEST(HeatBathProduct, BackActionAndTheMixingOfEinsteinKinds) {
  // One bosonic ADO X (kind sigma, mode m, term k) of a tier-2 ADO i: block
  // 0 receives -[Q_m, c X] there (c = 2i Im d for kind 1, 2i Re d for kind
  // 2) and nothing elsewhere; with a complex exponent the kind partner
  // block gets -+ Im(gamma) X at ADO i
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    auto s = state_from_deck(level(3, 0.3, 0.2, 0.1) + bath(model, 0.4));
    const auto& hb = s->hbmod;
    const HbLayout lay = hb_layout(*s);
    const int64_t nn = lay.nrho2, len = lay.complex_length(), i = 2;
    const int ntwo = hb.nn_hb + 2 * hb.nk_hb;
    for (int32_t b = 1; b <= lay.nbath; ++b) {
      int32_t sigma, m, k;
      lay.split(b, sigma, m, k);
      std::vector<cplx> x(static_cast<size_t>(len), cplx(0.0, 0.0));
      const auto r = random_vector(nn, 11 + b);
      std::copy(r.begin(), r.end(), x.begin() + lay.ado_offset(b, i));
      const auto y = product(*s, x);
      const cplx d = k <= ntwo ? hb.cb_hb(k, m) : hb.cd_hb(k - hb.nn_hb, m);
      const cplx c = sigma == 1 ? cplx(0.0, 2.0 * d.imag()) : cplx(0.0, 2.0 * d.real());
      const auto ql = q_times(*s, m, r.data(), true), qr = q_times(*s, m, r.data(), false);
      for (int64_t j = 1; j <= lay.nunk; ++j)
        for (int64_t p = 0; p < nn; ++p) {
          const cplx want = j == i ? -c * (ql[static_cast<size_t>(p)] - qr[static_cast<size_t>(p)]) : 0.0;
          ASSERT_NEAR(std::abs(y[static_cast<size_t>(lay.ado_offset(0, j) + p)] - want), 0.0, 1e-13) << b;
        }
      const cplx g = hb.cgamma_hb(k <= ntwo ? k : k - hb.ndrude_hb, m);
      const int32_t partner = sigma == 1 ? b + lay.half() : b - lay.half();
      // the partner's rule: kind 1 gets -Im(g) x_{b+P}, kind 2 +Im(g) x_{b-P}
      const double want_w = sigma == 2 ? -g.imag() : g.imag();
      for (int64_t p = 0; p < nn; ++p) {
        const cplx got = y[static_cast<size_t>(lay.ado_offset(partner, i) + p)];
        ASSERT_NEAR(std::abs(got - want_w * r[static_cast<size_t>(p)]), 0.0, 1e-13) << b;
      }
      if (model != 3) {
        EXPECT_EQ(g.imag(), 0.0);
      }
    }
  }
}

TEST(HeatBathProduct, EachBosonicBlockIsWalkedLikeTheFermionicStore) {
  // x nonzero in one bosonic block only: that block of y is the stationary
  // product of the block (trace row aside) plus the bath exponent times it,
  // for every kind of coupling entry (same-tier terms, the simplified walk,
  // the truncated top tier)
  const struct {
    const char* what;
    std::string deck;
  } cases[] = {
      {"anderson", anderson(3)},
      {"psdfff", kPsdfff},
      {"lsimple", anderson(4, "lsimple = T")},
      {"ltrun_der", anderson(3, "ltrun_der = T")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = state_from_deck(c.deck + bath(1, 0.3));
    const HbLayout lay = hb_layout(*s);
    const int64_t blk = lay.nrho2 * lay.nunk;
    std::vector<cplx> ref(static_cast<size_t>(blk));
    for (const int32_t b : {1, lay.nbath}) {
      std::vector<cplx> x(static_cast<size_t>(lay.complex_length()), cplx(0.0, 0.0));
      const auto r = random_vector(blk, 30 + b);
      std::copy(r.begin(), r.end(), x.begin() + b * blk);
      const auto y = product(*s, x);
      {
        ReportCapture quiet;
        calc_ax_tfqmr_omp(*s, s->info1.nrho, r.data(), ref.data());
      }
      int32_t sigma, m, k;
      lay.split(b, sigma, m, k);
      const cplx g = s->hbmod.cgamma_hb(k, m);
      double dev = 0.0;
      for (int64_t p = 1; p < blk; ++p)
        dev = std::max(dev, std::abs(y[static_cast<size_t>(b * blk + p)] - ref[static_cast<size_t>(p)] -
                                     g * r[static_cast<size_t>(p)]));
      EXPECT_LT(dev, 1e-12) << b;
    }
  }
}

TEST(HeatBathProduct, FeedbackOnTheBosonicAdosIsTheBackActionOfTheFermionicBlock) {
  // with lscba each bosonic block gains exactly what the bosonic blocks add
  // to the fermionic one; with the bosonic blocks zero it adds nothing
  auto s = state_from_deck(anderson(3) + bath(1, 0.3));
  const HbLayout lay = hb_layout(*s);
  const int64_t blk = lay.nrho2 * lay.nunk, len = lay.complex_length();
  const auto x = random_vector(len, 5);
  std::vector<cplx> x0(x.begin(), x.begin() + blk);
  x0.resize(static_cast<size_t>(len), cplx(0.0, 0.0));
  const auto off = product(*s, x), off0 = product(*s, x0);
  s->hbmod.lscba = true;
  const auto on = product(*s, x), on0 = product(*s, x0);
  EXPECT_EQ(std::memcmp(on0.data(), off0.data(), on0.size() * sizeof(cplx)), 0);
  for (int32_t b = 1; b <= lay.nbath; ++b)
    for (int64_t p = 0; p < blk; ++p) {
      const cplx back = off[static_cast<size_t>(p)] - off0[static_cast<size_t>(p)];
      if (p == 0) continue;  // the trace row
      const size_t at = static_cast<size_t>(b * blk + p);
      ASSERT_NEAR(std::abs(on[at] - off[at] - back), 0.0, 1e-12) << b << " " << p;
    }
}

TEST(HeatBathProduct, SameBitsOnOneAndEightThreads) {
  for (const bool scba : {false, true}) {
    auto s = state_from_deck(anderson(3) + bath(3, 0.3), 0);
    s->hbmod.lscba = scba;
    const auto x = random_vector(hb_layout(*s).complex_length(), 9);
    std::vector<cplx> y[2];
    const int counts[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
      s->matmod_omp.nthreads_omp = counts[k];
      y[k] = product(*s, x);
    }
    EXPECT_EQ(std::memcmp(y[0].data(), y[1].data(), y[0].size() * sizeof(cplx)), 0) << scba;
  }
}

// The solved state: the fermionic block and the bosonic blocks.
struct Solved {
  std::vector<cplx> rho, rho_hb;
  testing::Observed obs;
  std::string report;
};

// The residual a solve ended with (0 when its start was within crit).
double final_norm(const std::string& report) {
  const auto at = report.rfind("solve_tfqmr: final norm ");
  if (at == std::string::npos) return report.find("no need to go through") != std::string::npos ? 0.0 : 1e300;
  return std::stod(report.substr(at + 24));
}

// TFQMR restarted from the state reached until the residual is within crit
// (the kernel may stall a little above a tight criterion).
Solved solve(State& s, double crit = 1e-12) {
  Solved r;
  for (int k = 0; k < 4; ++k) {
    r.report = testing::stationary_solve(s, crit);
    if (final_norm(r.report) <= crit) break;
  }
  EXPECT_LE(final_norm(r.report), crit) << r.report;
  r.rho.assign(s.matmod.rho.data(), s.matmod.rho.data() + s.matmod.rho.size());
  if (s.hbmod.lhb) r.rho_hb.assign(s.hbmod.rho_hb.data(), s.hbmod.rho_hb.data() + s.hbmod.rho_hb.size());
  r.obs = testing::observe(s);
  return r;
}

TEST(HeatBathSolve, ZeroStrengthBathLeavesTheStationaryStateUnchanged) {
  // with every coefficient zero the bosonic ADOs do not act back: the
  // fermionic block is the state without the bath (same-tier couplings and
  // the simplified walk included)
  const struct {
    const char* what;
    std::string deck;
  } cases[] = {
      {"level", level(3, 0.3, 0.3, 0.1)},
      {"anderson", anderson(3)},
      {"psdfff", kPsdfff},
      {"lsimple", anderson(3, "lsimple = T")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plain = state_from_deck(c.deck);
    auto with = state_from_deck(c.deck + bath(1, 0.0));
    const Solved a = solve(*plain, 1e-13), b = solve(*with, 1e-13);
    ASSERT_EQ(a.rho.size(), b.rho.size());
    EXPECT_LT(max_diff(a.rho.data(), b.rho.data(), static_cast<int64_t>(a.rho.size())), 1e-12);
  }
}

TEST(HeatBathSolve, StateDoesNotDependOnTheStart) {
  for (const bool scba : {false, true}) {
    SCOPED_TRACE(scba);
    const std::string deck = level(3, 0.3, 0.3, 0.1) + bath(1, 0.4, 1, scba ? "lscba = T" : "");
    auto plain = state_from_deck(deck);
    auto rnd = state_from_deck(deck);
    // every ADO and every bosonic ADO from random numbers
    const auto a = random_vector(rnd->matmod.rho.size(), 21), b = random_vector(rnd->hbmod.rho_hb.size(), 22);
    std::copy(a.begin(), a.end(), rnd->matmod.rho.data());
    std::copy(b.begin(), b.end(), rnd->hbmod.rho_hb.data());
    const Solved p = solve(*plain), r = solve(*rnd);
    EXPECT_LT(max_diff(p.rho.data(), r.rho.data(), static_cast<int64_t>(p.rho.size())), 1e-10);
    EXPECT_LT(max_diff(p.rho_hb.data(), r.rho_hb.data(), static_cast<int64_t>(p.rho_hb.size())), 1e-10);
    EXPECT_NEAR(p.obs.nup, r.obs.nup, 1e-11);
  }
}

TEST(HeatBathPhysics, PolaronShiftOfALevelAtZeroBias) {
  // A level eps coupled through its occupation to a Drude bath and weakly to
  // two leads at zero bias, all at kT: with the lead coupling small the
  // equilibrium of the displaced bath gives n = f(eps - lambda), lambda =
  // (1/pi) Int_0^inf J(w)/w dw = Gamma/2 the reorganisation energy.  The
  // single bosonic tier leaves a small gap; the currents vanish.
  const double eps = 0.5, kt = 0.5, gamma = 0.5, lambda = gamma / 2;
  auto plain = state_from_deck(level(2, 0.01, 0.0, eps));
  auto with = state_from_deck(level(2, 0.01, 0.0, eps) + bath(1, gamma));
  const Solved a = solve(*plain, 1e-10), b = solve(*with, 1e-10);
  const auto f = [&](double e) { return 1.0 / (1.0 + std::exp(e / kt)); };
  std::cout << "occupation without the bath " << a.obs.nup << " (f(eps) = " << f(eps) << "), with "
            << b.obs.nup << " (f(eps - lambda) = " << f(eps - lambda) << ")\n";
  EXPECT_NEAR(a.obs.nup, f(eps), 0.01 * f(eps));
  EXPECT_NEAR(b.obs.nup, f(eps - lambda), 0.03 * f(eps - lambda));
  // pA; a bias of kT would drive about 1e5 pA through these leads
  for (const double j : {b.obs.j11, b.obs.j21}) EXPECT_NEAR(j, 0.0, 1e-6);
}

}  // namespace
}  // namespace tirk
