// Chebyshev propagator of the whole hierarchy: exp(dt L) expanded in
// Chebyshev polynomials of L/Delta with Bessel coefficients J_k(Delta dt),
// L the right-hand side frozen at the start of each step.
//
// Delta must bound the spectrum of L (damping rates, level spacings, lead
// shifts and couplings together): prechebyshev takes a Gershgorin bound of
// the whole generator in the scaled hierarchy.  The spectrum of L is
// complex, so the polynomials are bounded on the unit disk only,
// |T_k| <= (1 + sqrt 2)^k: the number of terms and the growth of the
// partial sums (roundoff) follow from that bound, and the step recommended
// keeps the growth small.
#pragma once

#include <cstdint>
#include <functional>

#include "base/array.hpp"
#include "io/textfile.hpp"
#include "module/state.hpp"
#include "td/physical_range.hpp"

namespace tirk {

// Largest number of sub-times per step (`jcheby`).
inline constexpr int32_t max_jcheby = 10000;
// Largest size of the last term of a step relative to the state.
inline constexpr double cheby_state_tol = 1e-8;

// Group chebyshev (jcheby, cheby_dpre) and its refusals; no line otherwise
// (the job's early checks read it so).
void read_chebyshev(State& s);
// Group `chebyshev`, the spectral bound, the step advice and the number of
// terms (jcheby, cheby_dpre, cheby_delta, tdelta, ncheby).
void prechebyshev(State& s);

// Writes the restart tape of the state at time t (the caller's, so that the
// propagator needs nothing of the main program).
using TapeWriter = std::function<void(State& s, double t)>;

// Receives each sub-time of a step with its occupations, jt and jleads of
// the state set: the file rows at full precision, for callers that compare
// or record them.
using SubTimeSink = std::function<void(const State& s, double t, double nup, double ndn)>;

// Propagates all ADOs from the start time to tmax; rows to the report and
// to the open "curr.data" and "popu.data"; returns the time reached.  A
// file "stoptd" ends the run after the step in progress, with the tape
// written by save_tape.  The physical range is checked after every step
// by `range` (the caller's, which has seen the start) or by a check of the
// call's own.
double chebyshev(State& s, TextWriter& curr, TextWriter& popu, const TapeWriter& save_tape,
                 const SubTimeSink& sink = {}, RangeCheck* range = nullptr);

// The rows of "curr.data" and "popu.data" the propagator writes: their
// format and the number of values after the time.
inline constexpr std::string_view cheby_row_format = "(f12.6, 2x, 30(e15.6e3, 2x))";
int cheby_curr_values(const Info1& i1);
int cheby_popu_values(const Info1& i1);

// Currents from the tier-2 sums Q(nrho, nrho, norbs, nalf, nspin) of one
// sub-time (fills jt and jleads; j21, j22 untouched with one lead).
void chebyj(State& s, const Z5& q, double& j11, double& j21, double& j12, double& j22);

// Occupations of a reduced density matrix R (taken Hermitian from its
// upper triangle).
void chebyocc(State& s, const cplx* r, double& nup, double& ndn, cplx* occup, cplx* occdn);

// Gershgorin bound of the spectrum of the right-hand side at the shifts of
// time t and the Hamiltonian h (nrho x nrho), taken in the scaled hierarchy
// whatever lscale is, with a factor per tier (diagonal similarities: the
// spectrum is the same, the bound several times tighter than that of the
// unscaled store).
// scaled = false gives the bound of the stored form alone.
double generator_bound(State& s, const cplx* h, double t, bool scaled = true);

// Number of expansion terms for the Bessel argument x at the relative
// precision dpre, with the polynomials bounded on the unit disk; growth
// receives the bound of the partial sums.  Prints the rows (k, J_k) when
// asked.
int64_t cheby_terms(double x, double dpre, double& growth, bool print);

}  // namespace tirk
