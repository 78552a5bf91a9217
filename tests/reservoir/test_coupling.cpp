// Linewidth matrices and lead couplings, and their checks.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "support/run_program.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

const std::string kQuiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";
const std::string kTwoOrbitals = "10\n0.2 0.3\n1\n0\n10\n0.01\n";

TEST(Couplings, OffDiagonalLayoutWithoutMatrices) {
  testing::ScratchDir dir;
  auto s = testing::read_deck(testing::deck_head(2, 4, 2, 2, 1, "10\n0.2 0.3\n1\n0 0\n10\n0.01\n") +
                              "&bathcorr offcor=T /\n" + kQuiet);
  const Matmod& m = s->matmod;
  ASSERT_EQ(s->info1.norbsx, 4);
  for (int ispin = 1; ispin <= 2; ++ispin) {
    EXPECT_EQ(m.zxip(1, ispin, 1), cplx(0.2 * 50.0, 0.0));
    EXPECT_EQ(m.zxip(4, ispin, 1), cplx(0.3 * 50.0, 0.0));
    EXPECT_EQ(m.zxip(2, ispin, 1), cplx(0.0, 0.0));
    EXPECT_EQ(m.zxip(3, ispin, 1), cplx(0.0, 0.0));
    EXPECT_EQ(m.zlwmat(2, 2, ispin, 1), cplx(0.3, 0.0));
    EXPECT_EQ(m.zlwmat(1, 2, ispin, 1), cplx(0.0, 0.0));
    for (int k = 1; k <= 4; ++k) {
      EXPECT_EQ(m.gammap(k, ispin, 1), 10.0);
      EXPECT_EQ(m.dwp(k, ispin, 1), 0.0);
    }
  }
  // Off-diagonal pairs carry no coupling, hence no correlation.
  for (int icor = 1; icor <= s->info1.ncor; ++icor) {
    EXPECT_EQ(m.cb(2, 1, icor, 1, 1), cplx(0.0, 0.0));
    EXPECT_EQ(m.cb(3, 2, icor, 1, 2), cplx(0.0, 0.0));
  }
}

// A complex Hermitian coupling matrix: the coefficient of the left action
// of sign 1 for the pair (i, j) carries the element (j, i), that of sign 2
// the element (i, j); the right action the other one, conjugated.
TEST(Couplings, MatricesReadInEveryLayout) {
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"columns, complex", "&coupling readcp=T lrcmplx=T /\n0.2 0.05 0.05 0.3\n0.0 -0.02 0.02 0.0\n"},
      {"rows, complex", "&coupling readcp=T readmat=T lrcmplx=T /\n0.2 0.05 0.0 0.02\n0.05 0.3 -0.02 0.0\n"},
  };
  const cplx m12(0.05, 0.02), m21(0.05, -0.02);
  for (const auto& [name, group] : layouts) {
    SCOPED_TRACE(name);
    testing::ScratchDir dir;
    auto s = testing::read_deck(testing::deck_head(2, 4, 2, 1, 1, kTwoOrbitals) + "&bathcorr offcor=T /\n" + group +
                                kQuiet);
    const Matmod& m = s->matmod;
    EXPECT_EQ(m.zlwmat(1, 2, 1, 1), m12);
    EXPECT_EQ(m.zlwmat(2, 1, 1, 1), m21);
    EXPECT_EQ(m.zxip(3, 1, 1), m12 * 50.0);
    for (int icor = 1; icor <= s->info1.ncor; ++icor) {
      const cplx b1 = m.cb(1, 1, icor, 1, 1) / 0.2, b2 = m.cb(1, 1, icor, 1, 2) / 0.2;
      const cplx d1 = m.cd(1, 1, icor, 1, 1) / 0.2;
      EXPECT_NEAR(std::abs(m.cb(2, 1, icor, 1, 1) - b1 * m12), 0.0, 1e-12 * std::abs(b1));
      EXPECT_NEAR(std::abs(m.cb(2, 1, icor, 1, 2) - b2 * m21), 0.0, 1e-12 * std::abs(b2));
      EXPECT_NEAR(std::abs(m.cd(2, 1, icor, 1, 1) - d1 * std::conj(m21)), 0.0, 1e-12 * std::abs(d1));
      // Without crossing pairs, cd of sign 1 is the conjugate of cb of sign 2.
      EXPECT_NEAR(std::abs(m.cd(1, 1, icor, 1, 1) - std::conj(m.cb(1, 1, icor, 1, 2))), 0.0,
                  1e-12 * std::abs(m.cd(1, 1, icor, 1, 1)));
    }
  }
}

// Frequency terms with a complex Hermitian coupling matrix: the spectral
// table behind them carries, for each sign, the same matrix element as the
// pole terms of that sign.  A swap of row and column there turns m12 into
// its conjugate m21 and goes unseen with a real or diagonal matrix.
TEST(Couplings, FrequencyTermsCarryTheElementTheSignSelects) {
  testing::ScratchDir dir;
  const std::string grid = "&wgrids nwocc=6 nwfermi=4 nwvir=6 irange=0 wrange=1e-5 /\n";
  auto s = testing::read_deck(
      testing::deck_head(2, 2, 2, 1, 1, kTwoOrbitals) + "&jobinfo psdjob=F mfdjob=T /\n" +
      "&bathcorr offcor=T /\n&coupling readcp=T lrcmplx=T /\n0.2 0.05 0.05 0.3\n0.0 -0.02 0.02 0.0\n" +
      kQuiet + grid);
  const Matmod& m = s->matmod;
  const Info1& i1 = s->info1;
  ASSERT_GT(i1.nfreq, 0);
  const cplx m12(0.05, 0.02), m21(0.05, -0.02);
  ASSERT_EQ(m.zlwmat(1, 2, 1, 1), m12);
  // Pairs 2 and 3 are (2, 1) and (1, 2); sign 1 selects the transposed
  // element, sign 2 the element itself (as for the pole terms).
  struct Case {
    int pair, isgn;
    cplx element;
  } cases[] = {{2, 1, m12}, {2, 2, m21}, {3, 1, m21}, {3, 2, m12}};
  int nonzero = 0;
  for (const auto& c : cases)
    for (int kf = 1; kf <= i1.nfreq; ++kf) {
      const int icor = i1.ndrude + i1.nmats + kf;
      SCOPED_TRACE("pair " + std::to_string(c.pair) + " sign " + std::to_string(c.isgn) +
                   " term " + std::to_string(kf));
      const cplx b = m.cb(1, 1, icor, 1, c.isgn) / 0.2, d = m.cd(1, 1, icor, 1, c.isgn) / 0.2;
      if (std::abs(b) > 0.0) ++nonzero;
      EXPECT_NEAR(std::abs(m.cb(c.pair, 1, icor, 1, c.isgn) - b * c.element), 0.0, 1e-12 * std::abs(b));
      EXPECT_NEAR(std::abs(m.cd(c.pair, 1, icor, 1, c.isgn) - d * c.element), 0.0, 1e-12 * std::abs(d));
    }
  EXPECT_GT(nonzero, 2 * i1.nfreq);  // most terms carry weight
  // The pole terms of the same deck follow the same rule.
  for (const auto& c : cases)
    for (int icor = 1; icor <= i1.ndrude + i1.nmats; ++icor) {
      const cplx b = m.cb(1, 1, icor, 1, c.isgn) / 0.2;
      EXPECT_NEAR(std::abs(m.cb(c.pair, 1, icor, 1, c.isgn) - b * c.element), 0.0, 1e-12 * std::abs(b))
          << "pole term " << icor << " pair " << c.pair << " sign " << c.isgn;
    }
}

TEST(Couplings, FluxMatrices) {
  testing::ScratchDir dir;
  std::string out;
  auto s = testing::read_deck(testing::deck_head(2, 4, 2, 1, 1, "10\n0.2 0.2\n1\n0\n10\n0.01\n") +
                                  "&bathcorr offcor=T /\n&flux0 megaflux=T aoffl=1.0 phioffl=0.0 /\n" + kQuiet,
                              &out);
  const Matmod& m = s->matmod;
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(std::abs(m.zxip(k, 1, 1) - 10.0 * 10.0 * 0.2 / 2.0), 0.0, 1e-13);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) EXPECT_NEAR(std::abs(m.zlwmat(i, j, 1, 1) - 0.2), 0.0, 1e-15);
  EXPECT_TRUE(testing::has_lines(out, {"", list_directed(out_values(" Check spectral density of leads ")),
                                       list_directed(out_values(" coupling matrix for system-lead_L "))}))
      << out;
  EXPECT_EQ(out.find("system-lead_R"), std::string::npos);
}

TEST(Couplings, SpinPolarisedCombinedAndDoubleDot) {
  {
    SCOPED_TRACE("spin-polarised");
    testing::ScratchDir dir;
    auto s = testing::read_deck(testing::deck_head(2, 4, 1, 2, 1, "10\n0.2\n1\n0 0\n10\n0.01\n") +
                                "&bathcorr lspcor=T /\n0.1 0.4\n" + kQuiet);
    const Matmod& m = s->matmod;
    EXPECT_EQ(m.zxip(1, 1, 1), cplx(0.1 * 50.0, 0.0));
    EXPECT_EQ(m.zxip(1, 2, 1), cplx(0.4 * 50.0, 0.0));
    EXPECT_EQ(m.zlwmat(1, 1, 2, 1), cplx(0.2, 0.0));
  }
  {
    SCOPED_TRACE("three leads combined");
    testing::ScratchDir dir;
    auto s = testing::read_deck(testing::deck_head(2, 4, 1, 1, 3, "10 10 10\n0.1 0.2 0.4\n1 1 1\n0 0 0\n10\n0.01\n") +
                                "&combineleads lequileads=T /\n" + kQuiet);
    const Matmod& m = s->matmod;
    EXPECT_NEAR(m.zxip(1, 1, 1).real(), 0.7 * 50.0, 1e-12);
    EXPECT_EQ(m.zxip(1, 1, 2), cplx(0.2 * 50.0, 0.0));
    EXPECT_EQ(m.zxip(1, 1, 3), cplx(0.4 * 50.0, 0.0));
    EXPECT_NEAR(m.zlwmat(1, 1, 1, 1).real(), 0.7, 1e-15);
  }
  {
    SCOPED_TRACE("double dot");
    testing::ScratchDir dir;
    auto s = testing::read_deck(testing::deck_head(2, 4, 2, 1, 2, "10 20\n0.2 0.3 0.4 0.5\n1 1\n0 0\n10\n0.01\n") +
                                "&ddots doubledot=T /\n" + kQuiet);
    const Matmod& m = s->matmod;
    EXPECT_EQ(m.zxip(1, 1, 1), cplx(0.2 * 50.0, 0.0));
    EXPECT_EQ(m.zxip(2, 1, 1), cplx(0.0, 0.0));
    EXPECT_EQ(m.zxip(1, 1, 2), cplx(0.0, 0.0));
    EXPECT_EQ(m.zxip(2, 1, 2), cplx(0.5 * 200.0, 0.0));
    EXPECT_EQ(m.zlwmat(2, 2, 1, 2), cplx(0.5, 0.0));
    EXPECT_EQ(m.zlwmat(1, 1, 1, 2), cplx(0.0, 0.0));
  }
}

// The check of the coupling matrices prints them and writes the checked
// linewidths back: diagonal values, or eigenvalues with off-diagonal
// coupling.
TEST(Couplings, CheckOfTheCouplingMatrices) {
  {
    testing::ScratchDir dir;
    std::string out;
    testing::read_deck(testing::deck_head(2, 4, 1, 1, 2, "10 10\n0.2 0.3\n1 1\n0 0\n10\n0.01\n") + kQuiet, &out);
    EXPECT_TRUE(testing::has_lines(
        out, {"", list_directed(out_values(" coupling matrix for sytem-lead_L ")), "             1",
              "   1  0.200000D+00"}))
        << out;
    EXPECT_TRUE(testing::has_lines(
        out, {list_directed(out_values(" checkspectral complete! ")),
              list_directed(out_values(" dxip is verified to be OK! linewidth are as follows ")),
              "  left    0.200000E+00", " right    0.300000E+00"}))
        << out;
  }
  {
    testing::ScratchDir dir;
    auto s = testing::read_deck(testing::deck_head(2, 4, 2, 1, 1, kTwoOrbitals) +
                                "&bathcorr offcor=T /\n&coupling readcp=T /\n0.5 0.2 0.2 0.5\n" + kQuiet);
    EXPECT_NEAR(s->pararead.linewidth(1, 1), 0.3, 1e-14);
    EXPECT_NEAR(s->pararead.linewidth(1, 2), 0.7, 1e-14);
  }
}

// The check covers the left and right leads only: a third lead is neither
// printed nor checked, so its linewidth stays as read whatever its sign.
TEST(Couplings, CheckCoversTheFirstTwoLeadsOnly) {
  testing::ScratchDir dir;
  std::string out;
  auto s = testing::read_deck(testing::deck_head(2, 4, 1, 1, 3, "10 10 10\n0.2 0.3 -0.1\n1 1 1\n0 0 0\n10\n0.01\n") +
                                  kQuiet,
                              &out);
  EXPECT_EQ(s->pararead.linewidth(3, 1), -0.1);
  EXPECT_TRUE(testing::has_lines(
      out, {list_directed(out_values(" checkspectral complete! ")),
            list_directed(out_values(" dxip is verified to be OK! linewidth are as follows ")),
            "  left    0.200000E+00", " right    0.300000E+00", "",
            " evaluatepara: sorting memory components in decreasing decay rate "}))
      << out;
  EXPECT_EQ(out.find("error! negative"), std::string::npos) << out;
}

// With spin-polarised coupling the check of the coupling matrices is not
// done: it says so and the run goes on with the linewidths as read.
TEST(Couplings, SpinPolarisedCouplingSkipsTheCheck) {
  testing::ScratchDir dir;
  std::string out;
  auto s = testing::read_deck(testing::deck_head(2, 4, 1, 2, 2, "10 10\n0.2 0.3\n1 1\n0 0 0 0\n10\n0.01\n") +
                                  "&bathcorr lspcor=T /\n0.1 0.4\n0.5 0.2\n" + kQuiet,
                              &out);
  EXPECT_TRUE(testing::has_lines(out, {list_directed(out_values("checkspectral: lspcor=T found ")),
                                       list_directed(out_values("checkspectral: code not ready yet. exiting... ")),
                                       "",
                                       " evaluatepara: sorting memory components in decreasing decay rate "}))
      << out;
  EXPECT_EQ(out.find("coupling matrix for sytem-lead"), std::string::npos) << out;
  EXPECT_EQ(out.find("checkspectral complete"), std::string::npos) << out;
  EXPECT_EQ(s->pararead.linewidth(1, 1), 0.2);
  EXPECT_EQ(s->pararead.linewidth(2, 1), 0.3);
  // The expansion is built all the same, with the spin-resolved couplings.
  const Matmod& m = s->matmod;
  EXPECT_EQ(m.zxip(1, 2, 2), cplx(0.2 * 50.0, 0.0));
  EXPECT_NE(m.cb(1, 1, 1, 2, 1), cplx(0.0, 0.0));
}


// The numbers on the first line of the report that starts with `tag`.
std::vector<double> numbers_after(const std::string& out, const std::string& tag) {
  std::vector<double> v;
  const size_t at = out.find("\n" + tag);
  if (at == std::string::npos) return v;
  const size_t end = out.find('\n', at + 1);
  std::istringstream in(out.substr(at + 1 + tag.size(), end - at - 1 - tag.size()));
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// tirk on a complex linewidth matrix [[a, b], [conj(b), d]] (lrcmplx) of a
// Lorentzian band and of a Gaussian one: the run couples through the
// whole complex matrix, so that one must be Hermitian with no negative
// eigenvalue, whatever its real part.  The matrix of the first case has a
// positive definite real part (eigenvalues 0.0076 and 0.0924) but
// eigenvalues -0.00196 and 0.10196; the eigenvalues are checked against
// the closed form (a + d)/2 -+ sqrt(((a - d)/2)^2 + |b|^2).
TEST(CouplingsRun, ComplexMatricesCheckedWhole) {
  struct Case {
    const char* what;
    bool gaussian;
    cplx b12, b21;  // the off-diagonal elements as read
    const char* verdict;  // "ok", "negative" or "not Hermitian"
  };
  const double a = 0.08, d = 0.02;
  const Case cases[] = {
      {"Lorentzian, one negative eigenvalue", false, {0.03, 0.03}, {0.03, -0.03}, "negative"},
      {"Lorentzian, non-negative", false, {0.03, 0.02}, {0.03, -0.02}, "ok"},
      {"Lorentzian, imaginary part symmetric", false, {0.03, 0.02}, {0.03, 0.02}, "not Hermitian"},
      {"Gaussian, one negative eigenvalue", true, {0.03, 0.03}, {0.03, -0.03}, "negative"},
      {"Gaussian, non-negative", true, {0.03, 0.02}, {0.03, -0.02}, "ok"},
      {"Gaussian, imaginary part symmetric", true, {0.03, 0.02}, {0.03, 0.02}, "not Hermitian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream m;  // real parts column by column, then the imaginary parts
    m << a << ' ' << c.b21.real() << ' ' << c.b12.real() << ' ' << d << '\n'
      << 0.0 << ' ' << c.b21.imag() << ' ' << c.b12.imag() << ' ' << 0.0 << '\n';
    const std::string shape = c.gaussian ? "&jobinfo psdjob=F mfdjob=T /\n&specfunc ispectral=1 egaul=3.0 chkcorr=T /\n"
                                         : "&jobinfo psdjob=T /\n&specfunc chkcorr=T /\n";
    const std::string deck = testing::deck_head(2, c.gaussian ? 0 : 4, 2, 1, 1, "10\n0.08 0.02\n0.4\n0\n1.0\n0.01\n") +
                             shape + "&bathcorr offcor=T /\n&coupling readcp=T lrcmplx=T /\n" + m.str() +
                             "&field fieldtype=-1 /\n&wgrids nwocc=4 nwfermi=4 nwvir=4 /\n";
    const auto r = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
    const double mid = 0.5 * (a + d), rad = std::sqrt(0.25 * (a - d) * (a - d) + std::norm(c.b12));
    const std::string verdict = c.verdict;
    EXPECT_EQ(r.status == 0, verdict == "ok") << r.out;
    if (verdict == "negative") {
      const auto e = numbers_after(r.out, "  error! negative eigen. ");
      ASSERT_EQ(e.size(), 2u) << r.out;
      EXPECT_EQ(e[0], 1.0);
      EXPECT_NEAR(e[1], mid - rad, 1e-12);
      EXPECT_NEAR(e[1], -0.00196, 1e-5);
      EXPECT_EQ(r.out.find("\n  error! negative eigen.            2"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.gaussian ? "makespectral: error! the linewidth matrix of lead 1 has a negative eigenvalue"
                                      : "\n  error! negative eigenvalue was found! check your input! \n"),
                std::string::npos)
          << r.out;
    } else if (verdict == "not Hermitian") {
      EXPECT_NE(r.out.find(c.gaussian ? "makespectral: error! the linewidth matrix of lead 1 is not Hermitian"
                                      : " symmetry error (imag part, the matrix is not Hermitian) "),
                std::string::npos)
          << r.out;
    } else if (!c.gaussian) {
      // the linewidths written back are the eigenvalues of the whole matrix
      const auto w = numbers_after(r.out, "  left ");
      ASSERT_EQ(w.size(), 2u) << r.out;
      EXPECT_NEAR(w[0], mid - rad, 1e-6 * rad);
      EXPECT_NEAR(w[1], mid + rad, 1e-6 * rad);
    }
    EXPECT_EQ(r.out.find("dxip is verified to be OK!") != std::string::npos, verdict == "ok" && !c.gaussian)
        << r.out;
  }
}

}  // namespace
}  // namespace tirk
