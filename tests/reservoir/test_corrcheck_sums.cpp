// The check of the pole expansion sums its quadrature over all times at
// once (chirp transform), which must equal the plain sums; and its measure
// must be the one of the exact correlation function over the whole energy
// axis, taken here by residues: on every scheme deck, on wide bands, and on
// two leads of which one is too cold for its poles (the 1 % warning).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "reservoir/corrcheck.hpp"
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

// The discrepancy of lead alf measured against the exact correlation
// function of its Lorentzian band by residues (no quadrature, no cut of the
// energy axis), at the times of the check.
double residue_percent(State& s, int alf, double dt) {
  const auto& m = s.matmod;
  const auto& i1 = s.info1;
  const auto& pr = s.pararead;
  const int spin = m.chkspin, sgn = m.chksgn, k = m.chkorbs;
  std::vector<double> times;
  for (double t = 0.0; t <= 2.0; t += dt) times.push_back(t);
  const int nt = static_cast<int>(times.size());
  const auto exact = testing::lorentzian_corr(pr.linewidth(alf, k), pr.bandwidth[static_cast<size_t>(alf - 1)],
                                              pr.bcenter(alf, spin), pr.dinvbeta[static_cast<size_t>(alf - 1)], sgn,
                                              dt, nt);
  double sum = 0.0, diff = 0.0;
  for (int n = 0; n < nt; ++n) {
    const cplx e = exact[static_cast<size_t>(n)];
    const double t = times[static_cast<size_t>(n)];
    sum += std::abs(e);
    diff += m.chkcd ? std::abs(testing::expansion_sum(s, m.cd, k, spin, alf, i1.nsgn - sgn + 1, t) - std::conj(e))
                    : std::abs(testing::expansion_sum(s, m.cb, k, spin, alf, sgn, t) - e);
  }
  return 100.0 * diff / sum;
}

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

// The check's measure within its quadrature's reach of the exact one:
// 2e-3 of a percent and a share of its size, 1e-3 in general; the Fermi
// edge of a cold lead is narrower than the spacing of the window's nodes
// (0.07), which costs a few 1e-3 at kT = 0.005.
void expect_measure(double check, double exact, double share = 1e-3) {
  EXPECT_NEAR(check, exact, 2e-3 + share * exact);
}

TEST_F(CheckVerdicts, TheExactMeasureOnEverySchemeDeck) {
  const fs::path dir = fs::path(TIRK_SOURCE_DIR) / "tests";
  // the fitted Lorentzians of the psdlor deck are read from the folder
  fs::copy_file(dir / "reservoir/fixtures/psd_lor_one_lead.data", "psd_lor.data");
  for (const char* name : {"scheme_psd_check.in", "scheme_pfd_check.in", "scheme_psf_check.in",
                           "scheme_matsubara_check.in", "scheme_fano_check.in", "scheme_psdlor_check.in"}) {
    auto s = read_unchecked(testing::read_file(dir / "decks" / name));
    SCOPED_TRACE(name);
    // the time step of the shown lead and of the others
    for (double dt : {0.001, 0.01}) expect_measure(lead_discrepancy(*s, 1, dt), residue_percent(*s, 1, dt));
  }
}

// Bands wide against the window of the quadrature (the tails beyond it
// hold 16 % of C(0) at W = 100, more than half at W = 5000), hot, centred
// far out, either sign and action: the measure is the exact one, and a
// lead is warned of exactly when its expansion is off by more than 1 %.
TEST_F(CheckVerdicts, TheExactMeasureOfWideBands) {
  struct Case {
    const char* what;
    int nmats;
    std::string leads, jobinfo, specfunc;
    double centre;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"W = 100, 40 Pade poles", 40, "100.0\n0.2\n0.5\n0.0\n", "psdjob = T", "", 0.0, false},
      {"W = 100, 10 Pade poles (W/kT = 200 needs 15)", 10, "100.0\n0.2\n0.5\n0.0\n", "psdjob = T", "", 0.0, true},
      {"W = 100, the other sign and action", 40, "100.0\n0.2\n0.5\n0.0\n", "psdjob = T", "chksgn = 2 chkcd = T",
       0.0, false},
      {"Prony table of W/kT = 50000 at kT = 0.1", 10, "8.0\n0.3\n0.1\n0.0\n", "psfjob = T itype_psf = 34", "",
       0.0, false},
      {"W = 100 at kT = 30", 40, "100.0\n0.2\n30.0\n0.0\n", "psdjob = T", "", 0.0, false},
      {"W = 300 centred at 250, sign 2", 60, "300.0\n0.2\n0.5\n0.0\n", "psdjob = T", "chksgn = 2", 250.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string deck = testing::deck_head(2, c.nmats, 1, 1, 1, c.leads + "1.0\n0.01\n") + "$jobinfo " +
                             c.jobinfo + " $end\n$specfunc " + c.specfunc + " $end\n$field fieldtype = 0 $end\n1.0\n" +
                             "$leadpara lread_bcenter = T $end\n" + std::to_string(c.centre) + "\n";
    std::string out;
    auto s = testing::read_deck(deck, &out);
    const double check = lead_discrepancy(*s, 1, 0.001), exact = residue_percent(*s, 1, 0.001);
    expect_measure(check, exact);
    EXPECT_EQ(exact > 1.0, c.warned) << exact;
    EXPECT_EQ(out.find("evaluatepara: warning! lead  1: the pole expansion differs") != std::string::npos, c.warned)
        << out;
  }
}

TEST_F(CheckVerdicts, TheExactMeasureWhenOneLeadIsTooColdForItsPoles) {
  const std::string deck = testing::deck_head(2, 10, 1, 1, 2, "8.0 8.0\n0.3 0.3\n0.5 0.005\n0.5 -0.5\n1.0\n0.01\n") +
                           "$jobinfo psdjob = T $end\n$field fieldtype = 0 $end\n1.0 1.0\n";
  std::string out;
  auto s = testing::read_deck(deck, &out);
  const std::string warn = "evaluatepara: warning! lead ";
  for (int alf : {1, 2}) {
    const double check = lead_discrepancy(*s, alf, 0.01), exact = residue_percent(*s, alf, 0.01);
    SCOPED_TRACE("lead " + std::to_string(alf));
    expect_measure(check, exact, 1e-2);
    EXPECT_EQ(exact > 1.0, alf == 2) << exact;
    const std::string line = " " + std::to_string(alf) + ": the pole expansion differs from the exact ";
    EXPECT_EQ(out.find(warn + line) != std::string::npos, alf == 2) << out;
  }
}

}  // namespace
}  // namespace tirk
