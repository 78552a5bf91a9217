// Bessel functions of the Chebyshev coefficients against the standard
// library's cylindrical Bessel functions.
#include <gtest/gtest.h>

#include <cmath>

#include "td/bessel.hpp"

namespace tirk {
namespace {

TEST(Bessel, J0AndJ1MatchTheLibraryOnBothSidesOfEight) {
  for (double x = -30.0; x <= 30.0; x += 0.137) {
    const double ax = std::fabs(x);
    EXPECT_NEAR(bessj0(x), std::cyl_bessel_j(0.0, ax), 1e-8) << x;
    const double j1 = std::cyl_bessel_j(1.0, ax);
    EXPECT_NEAR(bessj1(x), x < 0 ? -j1 : j1, 1e-8) << x;
  }
  // the two forms meet at |x| = 8
  for (double x : {8.0, -8.0}) {
    EXPECT_NEAR(bessj0(std::nextafter(x, 0.0)), bessj0(x), 1e-8);
    EXPECT_NEAR(bessj1(std::nextafter(x, 0.0)), bessj1(x), 1e-8);
  }
}

TEST(Bessel, IntegerOrdersInBothRecurrencesMatchTheLibrary) {
  struct Case {
    int n;
    double x;
  };
  // below and above the switch |x| = n, small and large arguments, and the
  // far tail that sets the number of Chebyshev terms
  const Case cases[] = {{2, 0.5},   {2, 1.9},   {2, 2.1},   {3, 2.99},  {3, 3.01},  {5, 1.0},
                        {5, 10.0},  {10, 9.99}, {10, 10.01}, {10, 20.0}, {20, 19.5}, {20, 20.5},
                        {30, 10.0}, {41, 10.0}, {58, 20.0}, {7, 0.01},  {4, 35.0}};
  for (const auto& c : cases) {
    const double ref = std::cyl_bessel_j(static_cast<double>(c.n), c.x);
    const double got = bessj(c.n, c.x);
    // absolute accuracy of the J0/J1 seeds, relative in the tail
    EXPECT_NEAR(got, ref, 1e-8 + 1e-7 * std::fabs(ref)) << "n=" << c.n << " x=" << c.x;
    // odd orders change sign with the argument, even ones do not
    EXPECT_DOUBLE_EQ(bessj(c.n, -c.x), (c.n % 2 ? -1.0 : 1.0) * got);
  }
  EXPECT_EQ(bessj(2, 0.0), 0.0);
  EXPECT_EQ(bessj(0, 3.0), bessj0(3.0));
  EXPECT_EQ(bessj(1, -3.0), bessj1(-3.0));
}

}  // namespace
}  // namespace tirk
