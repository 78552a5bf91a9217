// The physical range of the reduced density matrix during a time
// evolution.  An exact evolution keeps rho positive with its occupations in
// [0, 1].  A hierarchy truncated at a finite tier does not: its populations
// carry errors of the order of the coupling squared, and a weak coupling at
// ntier 2 (a level with linewidths of 0.1 meV at kT = 0.5 meV) takes the
// smallest eigenvalue of rho to -1e-5 of the trace, an interacting impurity
// at ntier 2 to -8e-5, a linewidth of 1.5 meV at kT = 0.1 meV to a few
// 1e-4.  Those excursions are the approximation, and its results are still
// the ones asked for: warned of once, the run goes on.  A pole expansion
// that misrepresents the bath (its warning, many times 100 % off) drives
// rho far out instead, to occupations of 2.6 and 5.3 and eigenvalues of
// -1.6, with finite, smooth values that the blow-up check lets through:
// such a run must not end as if its results held.
#pragma once

#include <string>
#include <vector>

#include "module/state.hpp"

namespace tirk {

// How far rho (nrho x nrho, leading dimension nrho) is outside the range:
// the smallest eigenvalue of its Hermitian part below 0, an occupation of
// one orbital and spin below 0 or above 1, each relative to the trace.
struct RangeExcess {
  double trace = 0.0;
  // what is wrong with rho as a whole, when something is: a value that is
  // not a finite number, a zero trace (beside its elements), a negative one
  const char* fault = nullptr;
  double eig_min = 0.0;  // smallest eigenvalue / trace
  double occ = 0.0;      // the occupation furthest outside [0, 1] (/ trace), its value
  double excess = 0.0;   // and how far outside
  int32_t iorbs = 0, ispin = 0;
  bool outside = false;  // beyond the warning tolerance (or no sound trace)
  bool far = false;      // beyond the bound of a stop (or no sound trace)
};

// Excursions beyond this (relative to the trace) are warned of: a converged
// hierarchy stays well inside it.
inline constexpr double kRangeTol = 1e-5;
// Excursions beyond this stop the run.  It lies some 300 times above the
// largest excursion a truncated hierarchy was seen to make (a few 1e-4) and
// ten times below the smallest blow-up (an eigenvalue of -1.6, an occupation
// of 2.6): an occupation a tenth of an electron outside [0, 1] is explained
// by no truncation, only by a bath the hierarchy does not represent or a
// step it cannot take.
inline constexpr double kRangeStop = 0.1;

// The check of a propagator: its work and the diagonals of the number
// operators (the occupation basis) set up once, so that a step allocates
// nothing.
class RangeCheck {
 public:
  explicit RangeCheck(const State& s);
  RangeExcess measure(const cplx* rho);

  // The state an evolution starts from, at time t, before its first step;
  // `from` names where it came from.  A start without a sound trace, or far
  // outside the range, stops the run (status 1) saying so, before any step
  // could be blamed; a small excursion is warned of.
  void check_start(const cplx* rho, double t, const std::string& who, const std::string& from);

  // rho at the end of a step, at time t.  False when it is far outside the
  // range (or its trace is not sound): the caller writes what it holds of
  // the last good time, then stop() ends the run.  A smaller excursion is
  // warned of, once (report and standard error), and the run goes on.
  bool step_ok(const cplx* rho, double t, const std::string& who);
  // Ends the run (status 1) with "<who>: error! the time evolution is
  // unstable at t = ..." and the values of the step step_ok refused.
  [[noreturn]] void stop() const;

 private:
  int32_t n_ = 0, norbs_ = 0, nspin_ = 0;
  std::vector<double> number_;  // <k| a^+ a |k> of orbital o, spin sp: (k, o, sp)
  std::vector<cplx> h_, work_;
  std::vector<double> w_, rwork_;
  bool warned_ = false;
  RangeExcess refused_;  // the step step_ok refused, its time and propagator
  double t_refused_ = 0.0;
  std::string who_;
};

}  // namespace tirk
