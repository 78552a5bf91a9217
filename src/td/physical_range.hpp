// The physical range of the reduced density matrix during a time
// evolution.  An exact evolution keeps rho positive with its occupations in
// [0, 1]; a sound hierarchy and step keep it there up to a truncation noise
// far below the tolerance.  A pole expansion that misrepresents the bath
// (its warning, many times 100 % off) can drive rho out, to occupations of
// 5 and -4 with finite, smooth values that the blow-up check lets through:
// such a run must not end as if its results held.  So must a hierarchy
// truncated too low for its coupling (ntier 2 for a level with a linewidth
// of 1.5 meV at kT = 0.1 meV loses positivity by a few 1e-4).
#pragma once

#include <string>
#include <vector>

#include "module/state.hpp"

namespace tirk {

// How far rho (nrho x nrho, leading dimension nrho) is outside the range:
// the smallest eigenvalue of its Hermitian part below 0, an occupation of
// one orbital and spin below 0 or above 1, each relative to the trace.
struct RangeExcess {
  double eig_min = 0.0;  // smallest eigenvalue / trace
  double occ = 0.0;      // the occupation furthest outside [0, 1] (/ trace), its value
  double excess = 0.0;   // and how far outside
  int32_t iorbs = 0, ispin = 0;
  bool outside = false;  // beyond the tolerance (or not finite)
};

// Tolerance of the check, relative to the trace.
inline constexpr double kRangeTol = 1e-5;

// The check after every step of a propagator: its work and the diagonals
// of the number operators (the occupation basis) set up once, so that a
// step allocates nothing.
class RangeCheck {
 public:
  explicit RangeCheck(const State& s);
  RangeExcess measure(const cplx* rho);
  // Stops the run (status 1) with "<who>: error! the time evolution is
  // unstable at t = ..." and the values when rho has left the range.
  void stop_if_outside(const cplx* rho, double t, const std::string& who);

 private:
  int32_t n_ = 0, norbs_ = 0, nspin_ = 0;
  std::vector<double> number_;  // <k| a^+ a |k> of orbital o, spin sp: (k, o, sp)
  std::vector<cplx> h_, work_;
  std::vector<double> w_, rwork_;
};

}  // namespace tirk
