// tirk's verdict on the pole expansion of every band shape: a Gaussian or
// sinc^2 band cannot be carried by Fermi poles (it has no poles of its own
// and grows along the imaginary axis), a very wide Lorentzian band hides
// its later rows behind the spike at t = 0, and every lead is measured on
// the same times.  The reference is the exact correlation function taken
// here on its own (direct quadrature of J f, or the residues of a
// Lorentzian band) against the expansion tirk wrote to <corr.data>.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using C = std::complex<double>;

// The expansion column of <corr.data> (t, Re A, Im A, Re E, Im E).
std::vector<C> expansion_rows(const fs::path& file) {
  std::vector<C> a;
  std::istringstream in(testing::read_file(file));
  for (std::array<double, 5> r{}; in >> r[0] >> r[1] >> r[2] >> r[3] >> r[4];) a.emplace_back(r[1], r[2]);
  return a;
}

// The relative discrepancies (%) of an expansion from the exact function
// at t = n * 0.001: over all rows, after t = 0, and the worst of the parts
// from t = dt, 2dt, 4dt, ... on that hold at least 1 % of the function
// after t = 0 (the whole included).
struct Measures {
  double whole = 0.0, after_start = 0.0, worst = 0.0;
};

Measures measures(const std::vector<C>& a, const std::vector<C>& e) {
  const size_t n = std::min(a.size(), e.size());
  std::vector<double> se(n + 1, 0.0), sd(n + 1, 0.0);
  for (size_t r = n; r-- > 0;) {
    se[r] = se[r + 1] + std::abs(e[r]);
    sd[r] = sd[r + 1] + std::abs(a[r] - e[r]);
  }
  Measures m;
  m.whole = m.worst = 100.0 * sd[0] / se[0];
  for (size_t k = 1; k < n && se[k] >= 0.01 * se[1]; k *= 2) {
    const double pc = 100.0 * sd[k] / se[k];
    if (k == 1) m.after_start = pc;
    m.worst = std::max(m.worst, pc);
  }
  return m;
}

// The figure of the warning or stop line of lead alf, or -1.
double reported(const std::string& out, int alf) {
  const std::string tag = "lead  " + std::to_string(alf) + ": the pole expansion differs from the exact correlation "
                          "function by ";
  const size_t at = out.find(tag);
  if (at == std::string::npos) return -1.0;
  return std::stod(out.substr(at + tag.size(), 30));
}

std::string one_lead(int nmats, const std::string& W, const std::string& groups) {
  return testing::deck_head(2, nmats, 1, 1, 1, W + "\n0.3\n0.4\n0.0\n1.0\n0.01\n") + groups +
         "$field fieldtype = -1 $end\n";
}

// Band shapes and pole counts, kT = 0.4, linewidth 0.3: which expansions
// run clean, which are warned of (and told what helps), and which stop
// because the error is larger than the function.  The figures are those
// of the exact function taken here.
TEST(ExpansionVerdicts, BandShapesAndPoleCounts) {
  enum Verdict { kClean, kWarned, kStopped };
  const std::string gauss = "$specfunc ispectral = 1 egaul = 3.0 chkcorr = T $end\n";
  const std::string sinc2 = "$specfunc ispectral = 2 esincl = 3.0 chkcorr = T $end\n";
  const std::string matsubara = "$jobinfo psdjob = F $end\n", mfd = "$jobinfo psdjob = F mfdjob = T $end\n";
  const std::string fine = "$wgrids nwocc = 4 nwfermi = 4 nwvir = 4 $end\n";
  const std::string more_poles = "more poles do not help";
  const std::string grid = "refine the frequency grid of group wgrids";
  const std::string raise = "raise nmats (the number of poles) or the kT of this lead";
  struct Case {
    const char* what;
    std::string deck;
    Verdict verdict;
    std::string advice;
    int shape;  // 0 Lorentzian of half-width W, 1 Gaussian, 2 sinc^2 (w = 3)
    double W;
  };
  const std::vector<Case> cases = {
      {"Gaussian, 4 Matsubara poles", one_lead(4, "10.0", matsubara + gauss), kStopped, more_poles, 1, 0.0},
      {"Gaussian, 20 Matsubara poles", one_lead(20, "10.0", matsubara + gauss), kStopped, more_poles, 1, 0.0},
      {"Gaussian, mfdjob with 4 poles", one_lead(4, "10.0", mfd + gauss), kStopped, more_poles, 1, 0.0},
      {"Gaussian, mfdjob without poles, coarse grid", one_lead(0, "10.0", mfd + gauss), kWarned, grid, 1, 0.0},
      {"Gaussian, mfdjob without poles, finer grid", one_lead(0, "10.0", mfd + gauss + fine), kClean, "", 1, 0.0},
      {"sinc^2, 4 Matsubara poles", one_lead(4, "10.0", matsubara + sinc2), kStopped, more_poles, 2, 0.0},
      {"sinc^2, 12 Matsubara poles", one_lead(12, "10.0", matsubara + sinc2), kStopped, more_poles, 2, 0.0},
      {"sinc^2, mfdjob without poles, coarse grid", one_lead(0, "10.0", mfd + sinc2), kWarned, grid, 2, 0.0},
      // the whole sum is 0.46 %, all of it the exact row at t = 0
      {"Lorentzian of W = 1e5, 10 Pade poles", one_lead(10, "1e5", "$specfunc chkcorr = T $end\n"), kWarned, raise,
       0, 1e5},
      {"Lorentzian of W = 10, 10 Pade poles", one_lead(10, "10.0", "$specfunc chkcorr = T $end\n"), kClean, "", 0,
       10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = testing::run_program(TIRK_BINARY, c.deck, false, "OMP_NUM_THREADS=2");
    const std::vector<C> a = expansion_rows(r.dir / "corr.data");
    ASSERT_EQ(a.size(), 2001u) << r.out;
    // the exact function of each band, taken once
    static std::vector<C> exact_of[2];
    std::vector<C> e;
    if (c.shape == 0) {
      e = testing::lorentzian_corr(0.3, c.W, 0.0, 0.4, 1, 0.001, 2001);
    } else if (!exact_of[c.shape - 1].empty()) {
      e = exact_of[c.shape - 1];
    } else {
      // J f on [-L, L] (nothing of the Gaussian lies beyond 30), the
      // 1/x^2 tail of sinc^2 (mean gamma w^2/(2 x^2)) added beyond
      const testing::ExactCorrelation exact(
          [&](double x) {
            const double u = x / 3.0;
            return C(c.shape == 1 ? 0.3 * std::exp(-u * u) : std::abs(u) < 1e-9 ? 0.3 : 0.3 * std::pow(std::sin(u) / u, 2),
                     0.0);
          },
          c.shape == 1 ? 0.0 : 0.5 * 0.3 * 9.0, 0.4, c.shape == 1 ? 30.0 : 400.0, c.shape == 1 ? 0.05 : 0.25);
      for (int n = 0; n < 2001; ++n) e.push_back(exact(1, n * 0.001));
      exact_of[c.shape - 1] = e;
    }
    const Measures m = measures(a, e);
    const Verdict mine = !(m.whole <= 100.0) || !(m.after_start <= 100.0) ? kStopped
                         : m.worst > 1.0                                   ? kWarned
                                                                           : kClean;
    EXPECT_EQ(mine, c.verdict) << m.whole << " " << m.after_start << " " << m.worst;
    EXPECT_EQ(r.status == 0, c.verdict != kStopped) << r.out;
    const bool warned = r.out.find("evaluatepara: warning! lead  1: the pole expansion") != std::string::npos;
    const bool stopped = r.out.find(" evaluatepara: error! lead  1: the pole expansion") != std::string::npos;
    EXPECT_EQ(warned, c.verdict == kWarned) << r.out;
    EXPECT_EQ(stopped, c.verdict == kStopped) << r.out;
    if (c.verdict == kClean) continue;
    EXPECT_NE(r.out.find(c.advice), std::string::npos) << r.out;
    // the figure, to the digits of <corr.data>
    EXPECT_NEAR(reported(r.out, 1), m.worst, 0.02 * m.worst) << r.out;
    if (c.verdict == kStopped) {
      EXPECT_NE(r.out.find("more than the function itself: no result of this run would have a meaning"),
                std::string::npos);
      EXPECT_NE(r.err.find("tirk: evaluatepara: error! lead  1: the pole expansion"), std::string::npos) << r.err;
    }
  }
}

// Two identical leads are one expansion measured twice: the same figure
// and the same verdict for both, whichever is the lead of <corr.data>.
TEST(ExpansionVerdicts, IdenticalLeadsGetTheSameFigure) {
  for (int chkalf : {1, 2}) {
    SCOPED_TRACE(chkalf);
    // W/kT = 200 wants some 15 Pade poles
    const std::string deck = testing::deck_head(2, 10, 1, 1, 2, "100.0 100.0\n0.2 0.2\n0.5 0.5\n0.0 0.0\n1.0\n0.01\n") +
                             "$jobinfo psdjob = T $end\n$specfunc chkcorr = T chkalf = " + std::to_string(chkalf) +
                             " $end\n$field fieldtype = -1 $end\n";
    const auto r = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 0) << r.out;
    const double one = reported(r.out, 1), two = reported(r.out, 2);
    EXPECT_GT(one, 1.0) << r.out;
    EXPECT_EQ(one, two) << r.out;
    // against the residues of the band
    const auto e = testing::lorentzian_corr(0.2, 100.0, 0.0, 0.5, 1, 0.001, 2001);
    EXPECT_NEAR(one, measures(expansion_rows(r.dir / "corr.data"), e).worst, 0.02 * one);
  }
}

// The stop comes before any heavy work: steady-state runs of a Gaussian
// band end in the deck reader, with no hierarchy, no solve and no file of
// results, and say what helps: on the frequency terms of 4 poles (off by
// 70,000 %), and on 80 Matsubara poles, whose far residues overflow.
TEST(ExpansionVerdicts, MeaninglessExpansionStopsBeforeTheHierarchy) {
  struct Case {
    const char* what;
    int nmats;
    std::string jobinfo, line;
  };
  const Case cases[] = {
      {"mfdjob, 4 poles", 4, "psdjob = F mfdjob = T", "evaluatepara: error! lead  1: the pole expansion differs"},
      {"80 Matsubara poles", 80, "psdjob = F", "evaluatepara: error! expansion coefficient is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string deck = testing::deck_head(2, c.nmats, 1, 1, 1, "10.0\n0.3\n0.4\n0.0\n1.0\n0.01\n") +
                             "$jobinfo " + c.jobinfo + " $end\n$specfunc ispectral = 1 egaul = 3.0 $end\n" +
                             "$field fieldtype = 0 $end\n0.5\n";
    const auto r = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" " + c.line), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tirk: " + c.line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tirk: evaluatepara: a Gaussian band has no poles of its own"), std::string::npos) << r.err;
    for (const char* work : {"IVOUTPUT", "solve_tfqmr", "solve_bicg"})
      EXPECT_EQ(r.out.find(work), std::string::npos) << work;
    for (const char* file : {"variables.st", "indextable.sav", "res_corr.data"})
      EXPECT_FALSE(fs::exists(r.dir / file)) << file;
  }
}

}  // namespace
}  // namespace tirk
