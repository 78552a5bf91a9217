// The check of the pole expansion sums its quadrature over all times at
// once (chirp transform).  Its verdicts must be those of the plain sum over
// every node at every time: on every scheme deck, and on two leads of which
// one is too cold for its poles (the 1 % warning).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "reservoir/corrcheck.hpp"
#include "reservoir/specdens.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;

TEST(ChirpSums, EqualTheDirectSums) {
  struct Case {
    int64_t nin, nout;
    double theta;
  };
  // more inputs than outputs and the reverse; phases that wrap many times
  const Case cases[] = {{1, 1, 0.3}, {1500, 2001, 8.1e-4}, {1500, 201, -8.1e-3}, {37, 1000, 2.9}, {700, 5, -1.0}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    std::vector<cplx> a(static_cast<size_t>(c.nin));
    double size = 0.0;
    for (auto& v : a) {
      v = cplx(u(rng), u(rng));
      size += std::abs(v);
    }
    const std::vector<cplx> y = chirp_sums(a, c.nout, c.theta);
    ASSERT_EQ(y.size(), static_cast<size_t>(c.nout));
    for (int64_t n = 0; n < c.nout; n += std::max<int64_t>(1, c.nout / 50)) {
      // the phases in extended precision, so that the reference keeps
      // its digits at angles of 1e6
      cplx direct(0.0, 0.0);
      for (int64_t k = 0; k < c.nin; ++k) {
        const long double ang = std::fmod(static_cast<long double>(c.theta) * static_cast<long double>(k * n),
                                          2.0L * std::numbers::pi_v<long double>);
        direct += a[static_cast<size_t>(k)] * cplx(static_cast<double>(std::cos(ang)), static_cast<double>(std::sin(ang)));
      }
      EXPECT_LT(std::abs(y[static_cast<size_t>(n)] - direct), 1e-12 * size) << c.nin << " " << c.nout << " " << n;
    }
  }
}

// The discrepancy of lead alf as the check defined it: 8-point
// Gauss-Legendre on 1500 pieces of [-400, 400], the phase of every node
// carried from time to time.
double direct_percent(State& s, int alf, double dt) {
  static const double node[8] = {-0.96028986, -0.79666648, -0.52553241, -0.18343464,
                                 0.18343464,  0.52553241,  0.79666648,  0.96028986};
  static const double weight[8] = {0.10122854, 0.22238103, 0.31370665, 0.36268378,
                                   0.36268378, 0.31370665, 0.22238103, 0.10122854};
  const double hb = testing::kHbar;
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const int spin = m.chkspin, sgn = m.chksgn;
  int k = m.chkorbs, io = m.chkorbs, jo = m.chkorbs;
  if (s.bathcorr.offcor) {
    k = m.chkorbs + i1.norbs * (m.chkorbsp - 1);
    io = sgn == 1 ? m.chkorbsp : m.chkorbs;
    jo = sgn == 1 ? m.chkorbs : m.chkorbsp;
  }
  const double sg = m.dpm(sgn), eta = contour_eta(s);
  const cplx I(0.0, 1.0);
  std::vector<cplx> z, g;
  double a = -400.0;
  for (int i = 1; i <= 1500; ++i) {
    const double b = i == 1500 ? 400.0 : a + 0.5333333333333333;
    for (int j = 0; j < 8; ++j) {
      z.emplace_back(0.5 * (node[j] * (b - a) + (b + a)), sg * eta);
      g.push_back(0.5 * weight[j] * (b - a) * specdensfunc(s, alf, spin, io, jo, z.back()) *
                  foccfunc(s, sgn, alf, z.back()) / (2.0 * std::numbers::pi * hb * hb));
    }
    a = b;
  }
  std::vector<cplx> phase(z.size()), step(z.size());
  for (size_t p = 0; p < z.size(); ++p) step[p] = std::exp(I * sg * z[p] * dt / hb);
  const int nfano0 = i1.nmats + i1.ndrude, sbar = i1.nsgn - sgn + 1;
  double exact = 0.0, diff = 0.0;
  int n = 0;
  for (double t = 0.0; t <= 2.0; t += dt, ++n) {
    if (n % 100 == 0)
      for (size_t p = 0; p < z.size(); ++p) phase[p] = std::exp(I * sg * z[p] * t / hb);
    cplx e(0.0, 0.0);
    for (size_t p = 0; p < z.size(); ++p) {
      e += g[p] * phase[p];
      phase[p] *= step[p];
    }
    cplx c(0.0, 0.0);
    for (int icor = 1; icor <= i1.ncor; ++icor) {
      double pw = 1.0;
      if (s.jobinfo.psdfff && icor > nfano0 && m.mfff1d(icor - nfano0) > 1) pw = std::pow(t, m.mfff1d(icor - nfano0) - 1);
      c += m.chkcd ? pw * m.cd(k, spin, icor, alf, sbar) * std::exp(m.cgama(k, spin, icor, alf, sbar) * t)
                   : pw * m.cb(k, spin, icor, alf, sgn) * std::exp(m.cgama(k, spin, icor, alf, sgn) * t);
    }
    exact += std::abs(e);
    diff += m.chkcd ? std::abs(c - std::conj(e)) : std::abs(c - e);
  }
  return exact == 0.0 && diff == 0.0 ? 0.0 : 100.0 * diff / exact;
}

// The discrepancy as the report prints it.
std::string printed(double pc) { return format_write("(f8.3)", out_values(pc)); }

// The deck read up to the check, which is left to the test.
std::unique_ptr<State> read_unchecked(std::string deck) {
  const size_t at = deck.find("chkcorr = T");
  if (at != std::string::npos) deck.replace(at, 11, "skipcorr = T");
  return testing::read_deck(deck);
}

class CheckVerdicts : public ::testing::Test {
 protected:
  testing::ScratchDir scratch_;
};

TEST_F(CheckVerdicts, SameOnEverySchemeDeck) {
  const fs::path dir = fs::path(TIRK_SOURCE_DIR) / "tests";
  // the fitted Lorentzians of the psdlor deck are read from the folder
  fs::copy_file(dir / "reservoir/fixtures/psd_lor_one_lead.data", "psd_lor.data");
  for (const char* name : {"scheme_psd_check.in", "scheme_pfd_check.in", "scheme_psf_check.in",
                           "scheme_matsubara_check.in", "scheme_fano_check.in", "scheme_psdlor_check.in"}) {
    auto s = read_unchecked(testing::read_file(dir / "decks" / name));
    SCOPED_TRACE(name);
    // the time step of the shown lead and of the others
    for (double dt : {0.001, 0.01}) {
      const double fast = lead_discrepancy(*s, 1, dt), plain = direct_percent(*s, 1, dt);
      EXPECT_EQ(printed(fast), printed(plain)) << dt;
      EXPECT_NEAR(fast, plain, 1e-9 * plain + 1e-12) << dt;
    }
  }
}

TEST_F(CheckVerdicts, SameWhenOneLeadIsTooColdForItsPoles) {
  const std::string deck = testing::deck_head(2, 10, 1, 1, 2, "8.0 8.0\n0.3 0.3\n0.5 0.005\n0.5 -0.5\n1.0\n0.01\n") +
                           "$jobinfo psdjob = T $end\n$field fieldtype = 0 $end\n1.0 1.0\n";
  std::string out;
  auto s = testing::read_deck(deck, &out);
  const std::string warn = "evaluatepara: warning! lead ";
  for (int alf : {1, 2}) {
    const double fast = lead_discrepancy(*s, alf, 0.01), plain = direct_percent(*s, alf, 0.01);
    SCOPED_TRACE("lead " + std::to_string(alf));
    EXPECT_EQ(printed(fast), printed(plain));
    EXPECT_EQ(fast > 1.0, plain > 1.0);
    const std::string line = " " + std::to_string(alf) + ": the pole expansion differs from the exact ";
    EXPECT_EQ(out.find(warn + line) != std::string::npos, alf == 2) << out;
  }
  EXPECT_GT(direct_percent(*s, 2, 0.01), 1.0);
}

}  // namespace
}  // namespace tirk
