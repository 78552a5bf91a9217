/*
 * Evaluates Bessel functions J_n(x) for n >= 0 and real x of either sign. bessj sends orders 0 and
 * 1 to the two fitted functions and reaches higher orders by a three-term recurrence: upward from
 * bessj0 and bessj1, or downward from trial values that are normalised at the end. No state is
 * kept between calls.
 */
#include "td/bessel.hpp"

#include <cmath>

namespace tirk {

double bessj0(double x) {
  const double ax = std::fabs(x);
  if (ax < 8.0) {
    // Only x * x enters, so the result is even in x.
    const double y = x * x;
    const double n =
        57568490574.0 +
        y * (-13362590354.0 +
             y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
    const double d =
        57568490411.0 +
        y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
    return n / d;
  }
  // From 8 upward z is at most 1, which keeps the polynomials in z * z within range.
  const double z = 8.0 / ax;
  const double y = z * z;
  const double chi = ax - 0.785398164;
  const double p =
      1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
  const double q =
      -0.1562499995e-1 +
      y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934945152e-7)));
  return std::sqrt(0.636619772 / ax) * (std::cos(chi) * p - z * std::sin(chi) * q);
}

double bessj1(double x) {
  const double ax = std::fabs(x);
  if (ax < 8.0) {
    const double y = x * x;
    // The leading factor x makes the result odd and exactly 0 at x = 0; near zero the ratio is
    // close to x / 2.
    const double n =
        x * (72362614232.0 +
             y * (-7895059235.0 +
                  y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
    const double d =
        144725228442.0 +
        y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
    return n / d;
  }
  const double z = 8.0 / ax;
  const double y = z * z;
  // The phase constant is 3*pi/4 rounded to single precision: the
  // coefficients below were fitted with it.
  const double chi = ax - 2.356194496154785;
  const double p =
      1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
  const double q =
      0.04687499995 +
      y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
  const double v = std::sqrt(0.636619772 / ax) * (std::cos(chi) * p - z * std::sin(chi) * q);
  // The value was computed from |x|, so the sign of the odd function is put back here.
  return x < 0.0 ? -v : v;
}

double bessj(int32_t n, double x) {
  if (n == 0) return bessj0(x);
  if (n == 1) return bessj1(x);
  // This exit also protects the division by ax below.
  if (x == 0.0) return 0.0;
  const double ax = std::fabs(x);
  const double tox = 2.0 / ax;
  double ans;
  if (ax > static_cast<double>(n)) {
    // Upward recurrence is stable while the order stays below the argument.
    double bjm = bessj0(ax);
    double bj = bessj1(ax);
    for (int32_t j = 1; j < n; ++j) {
      // J(j+1) = (2j / x) J(j) - J(j-1). For n = 2 the loop runs once and leaves J2 in bj.
      const double bjp = j * tox * bj - bjm;
      bjm = bj;
      bj = bjp;
    }
    ans = bj;
  } else {
    // Miller: recur downward from a high even order with trial values,
    // normalised by J0 + 2 (J2 + J4 + ...) = 1.
    constexpr double big = 1.0e10, bigi = 1.0e-10;
    // Halving and doubling makes m even, which the alternating flag below relies on. For n = 5 the
    // root is 22, so m = 2 * (27 / 2) = 26.
    const int32_t m = 2 * ((n + static_cast<int32_t>(std::sqrt(100.0 * n))) / 2);
    bool even = false;
    double bjp = 0.0, bj = 1.0, sum = 0.0;
    ans = 0.0;
    for (int32_t j = m; j > 0; --j) {
      const double bjm = j * tox * bj - bjp;
      bjp = bj;
      bj = bjm;
      // The trial values can grow very large; scaling all four by the same factor leaves the final
      // ratio unchanged.
      if (std::fabs(bj) > big) {
        bj *= bigi;
        bjp *= bigi;
        ans *= bigi;
        sum *= bigi;
      }
      // After the step bj has order j - 1. The first one, m - 1, is odd and skipped, so the sum
      // takes the even orders down to 0.
      if (even) sum += bj;
      even = !even;
      if (j == n) ans = bjp;
    }
    // Order 0 was summed once but doubled here, so one bj is taken off again.
    sum = 2.0 * sum - bj;
    ans /= sum;
  }
  return (x < 0.0 && (n & 1)) ? -ans : ans;
}

}  // namespace tirk
