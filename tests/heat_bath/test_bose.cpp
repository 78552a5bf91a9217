// The Pade spectrum decomposition of the Bose function against the exact
// function and its known small cases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "heat_bath/bose.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

struct Decomposition {
  Z1 eigv, eta, pole;
  explicit Decomposition(int n) {
    eigv.allocate(n);
    eta.allocate(n);
    pole.allocate(n);
    zpout_psd_bose(n, eigv, eta, pole);
  }
};

cplx exact_bose(cplx z) { return 1.0 / (1.0 - std::exp(-z)); }

TEST(BosePade, OnePoleIsTheFirstPadeApproximant) {
  // b(x) = 1/x + 1/2 + x/12 - x^3/720 + ...: one pole reproduces the
  // series through x^3, 5x/(x^2 + 60) = x/12 - x^3/720 + O(x^5).
  Decomposition d(1);
  EXPECT_NEAR(d.eigv(1).real(), 60.0, 1e-12);
  EXPECT_NEAR(d.eta(1).real(), 2.5, 1e-13);
  EXPECT_NEAR(d.pole(1).imag(), -std::sqrt(60.0), 1e-12);
  EXPECT_EQ(d.pole(1).real(), 0.0);
  EXPECT_EQ(d.eta(1).imag(), 0.0);
  for (double x : {1e-2, 3e-2}) {
    const double series = 1.0 / x + 0.5 + x / 12.0 - x * x * x / 720.0;
    EXPECT_NEAR(bosefunc(1, d.eta, d.pole, x).real(), series, 1e-4 * std::pow(x, 5));
  }
}

TEST(BosePade, EightPolesMatchTheBoseFunction) {
  Decomposition d(8);
  // real, complex and purely imaginary arguments within the convergence
  // radius of the approximant (the first Matsubara pole is at 2 pi i)
  for (cplx z : {cplx(0.05), cplx(0.5), cplx(-0.5), cplx(1.0), cplx(-2.0), cplx(2.5), cplx(0.7, 0.4),
                 cplx(-0.3, -1.1), cplx(0.0, 1.5)}) {
    SCOPED_TRACE(std::to_string(z.real()) + " " + std::to_string(z.imag()));
    const cplx a = bosefunc(8, d.eta, d.pole, z), e = exact_bose(z);
    EXPECT_LE(std::abs(a - e), 1e-14 * std::max(1.0, std::abs(e)));
  }
  // poles in increasing order, the first ones near the Matsubara
  // frequencies 2 pi k with residues near 1
  for (int j = 1; j <= 8; ++j) {
    const double xi = -d.pole(j).imag();
    EXPECT_NEAR(xi * xi, d.eigv(j).real(), 1e-9 * xi * xi);
    EXPECT_GT(d.eta(j).real(), 0.0);
    if (j > 1) {
      EXPECT_GT(xi, -d.pole(j - 1).imag());
    }
  }
  for (int j = 1; j <= 4; ++j) {
    EXPECT_NEAR(-d.pole(j).imag(), 2.0 * std::numbers::pi * j, 2e-4 * 2.0 * std::numbers::pi * j);
    EXPECT_NEAR(d.eta(j).real(), 1.0, 5e-3);
  }
}

TEST(BosePade, DerivativeAgreesWithDifferenceQuotients) {
  Decomposition d(5);
  const double h = 1e-5;
  for (cplx z : {cplx(0.8), cplx(-1.7, 0.3), cplx(0.2, -2.0)}) {
    const cplx fd = (bosefunc(5, d.eta, d.pole, z + h) - bosefunc(5, d.eta, d.pole, z - h)) / (2 * h);
    const cplx an = bosefunc_der(5, d.eta, d.pole, z);
    EXPECT_LE(std::abs(an - fd), 1e-7 * std::abs(an));
  }
}

TEST(BoseExact, CutOffsAndZeroArgument) {
  EXPECT_EQ(bosefunc0(cplx(250.0, 3.0)), cplx(1.0, 0.0));
  EXPECT_EQ(bosefunc0(cplx(-250.0, 3.0)), cplx(0.0, 0.0));
  // b(z) + b(-z) = 1
  const cplx z(0.9, 0.6);
  EXPECT_NEAR(std::abs(bosefunc0(z) + bosefunc0(-z) - 1.0), 0.0, 1e-15);

  Decomposition d(2);
  const struct {
    const char* who;
    std::function<void()> call;
  } cases[] = {
      {"bosefunc0", [] { bosefunc0(cplx(0.0)); }},
      {"bosefunc", [&] { bosefunc(2, d.eta, d.pole, cplx(1e-16)); }},
      {"bosefunc_der", [&] { bosefunc_der(2, d.eta, d.pole, cplx(0.0, 0.0)); }},
  };
  for (const auto& c : cases) {
    const std::string out = testing::stop_report(c.call, c.who);
    EXPECT_EQ(out.find(std::string(" ") + c.who + ": error! input energy cannot be zero "), 0u) << out;
  }
}

}  // namespace
}  // namespace tirk
