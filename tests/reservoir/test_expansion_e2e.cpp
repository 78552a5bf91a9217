// tirk on small decks: the expansion it reports, and its check against the
// exact correlation function.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "test_expansion_support.hpp"

namespace tirk {
namespace {

std::string deck(const std::string& name) {
  return testing::read_file(std::filesystem::path(TIRK_SOURCE_DIR) / "tests" / "decks" / name);
}

// The sum of the reported cb of one sign: the correlation function at t = 0.
cplx reported_c0(const std::string& out, int isgn) {
  const size_t at = out.find(" output cb parameters \n");
  EXPECT_NE(at, std::string::npos);
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  cplx sum(0.0, 0.0);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    int s, a, c, p, o;
    double re, im;
    if (!(row >> s >> a >> c >> p >> o >> re >> im)) break;
    if (s == isgn) sum += cplx(re, im);
  }
  return sum;
}

TEST(ExpansionRun, PadeExpansionOfOneLead) {
  const auto r = testing::run_program(TIRK_BINARY, deck("expansion_psd.in"));
  ASSERT_EQ(r.status, 0) << r.out;
  const testing::ExactCorrelation exact(testing::lorentzian(0.2, 10.0, 0.5), 0.2 * 100.0, 1.0);
  for (int isgn = 1; isgn <= 2; ++isgn) {
    const cplx e = exact(isgn, 0.0);
    EXPECT_NEAR(std::abs(reported_c0(r.out, isgn) - e), 0.0, 1e-4 * std::abs(e)) << r.out;
  }
  EXPECT_NE(r.out.find(" evaluatepara: fermi function is approximated by PSD expansion \n"), std::string::npos);
  EXPECT_NE(r.out.find(" evaluatepara: number of decoupled dissipative operators            0\n"),
            std::string::npos);
  // The check against the exact function wrote its table.
  const std::string corr = testing::read_file(r.dir / "corr.data");
  EXPECT_EQ(std::count(corr.begin(), corr.end(), '\n'), 2001);
}

// A spin-polarised coupling given for a lead whose head linewidth is zero:
// the check of the expansion stays finite.
TEST(ExpansionRun, SpinPolarisedCouplingWithZeroHeadLinewidth) {
  const auto r = testing::run_program(TIRK_BINARY, deck("expansion_lspcor.in"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string corr = testing::read_file(r.dir / "corr.data");
  ASSERT_FALSE(corr.empty());
  EXPECT_EQ(corr.find("NaN"), std::string::npos);
  EXPECT_EQ(corr.find("Inf"), std::string::npos);
  const size_t at = r.out.find("relative discrepancy to exact corrfunc");
  ASSERT_NE(at, std::string::npos) << r.out;
  const double pct = std::stod(r.out.substr(at + 39, 14));
  EXPECT_LT(pct, 1.0) << r.out.substr(at, 80);
  // The spin-polarised coupling is the lead's coupling.
  const testing::ExactCorrelation exact(testing::lorentzian(0.25, 10.0, 0.0), 0.25 * 100.0, 1.0);
  EXPECT_NEAR(std::abs(reported_c0(r.out, 1) - exact(1, 0.0)), 0.0, 1e-4 * std::abs(exact(1, 0.0)));
}

}  // namespace
}  // namespace tirk
