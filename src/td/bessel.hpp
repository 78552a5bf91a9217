// Bessel functions of the first kind of integer order, for the coefficients
// of the Chebyshev expansion of the propagator.  J0 and J1 use the classical
// rational approximations below |x| = 8 and the amplitude-phase forms above
// (absolute error below 1e-8 on the whole real line); J_n recurs upward from
// them where that is stable (|x| > n) and downward (Miller) otherwise.
#pragma once

#include <cstdint>

namespace tirk {

double bessj0(double x);
double bessj1(double x);
// n >= 0.
double bessj(int32_t n, double x);

}  // namespace tirk
