// Where the bosonic ADOs live.
//
// With the heat bath every fermionic ADO i carries one bosonic ADO per
// bosonic index b = 1..nbath_hb,
//
//   b = (sigma - 1) * P + (m - 1) * nkp_hb + k,   P = nkp_hb * nmode_hb,
//
// sigma = 1 (driven by the anticommutator {Q_m, rho}/2) or 2 (by the
// commutator -i[Q_m, rho]/2), m the mode, k the term of the mode:
//   k = 1..nn_hb                        plain terms (Pade, then Drude), icor = k
//   k = nn_hb+1..nn_hb+2*nk_hb          the two exponentials of each Einstein term, icor = k
//   k = nn_hb+2*nk_hb+1..nkp_hb         super-Drude t-exponential i = k - nn_hb,
//                                       exponent that of icor = k - ndrude_hb (its source partner)
// b and b + P are partners (same mode and term, other kind).
//
// The stationary unknowns with the bath are one complex array
// v(nrho, nrho, nunk, 0:nbath_hb), column-major: block 0 is the fermionic
// store rho, block b is rho_hb(:, :, :, b).  ADO i of block b starts at
// complex offset (b * nunk + i - 1) * nrho^2; the solver's real view is
// twice as long, real and imaginary part in turn.
//
// The bosonic blocks come after the whole fermionic block, so the trace row
// of the stationary problem keeps its place: real position 1, the real part
// of element (1, 1) of ADO 1 of block 0, as in the solve without the bath.
// The bosonic blocks carry no trace row.
#pragma once

#include <cstdint>

namespace tirk {

// Real position (1-based) of the trace row in the extended vector.
inline constexpr int64_t hb_trace_row = 1;

// (A job's layout: hb_layout, assembly/heat_bath.hpp.)
struct HbLayout {
  int64_t nrho2 = 0;  // nrho^2
  int64_t nunk = 0;
  int32_t nmode = 0, nkp = 0, nbath = 0;

  // Indices of each kind.
  int32_t half() const { return nkp * nmode; }
  int32_t bath_index(int32_t sigma, int32_t m, int32_t k) const {
    return (sigma - 1) * half() + (m - 1) * nkp + k;
  }
  // Kind, mode and term of index b.
  void split(int32_t b, int32_t& sigma, int32_t& m, int32_t& k) const {
    const int32_t r = b - 1;
    sigma = r / half() + 1;
    m = (r % half()) / nkp + 1;
    k = r % nkp + 1;
  }
  // Complex offset of ADO i (1-based) of block b (0 = fermionic).
  int64_t ado_offset(int32_t b, int64_t i) const { return (b * nunk + i - 1) * nrho2; }
  // Complex values of the whole extended vector, and of its real view.
  int64_t complex_length() const { return nrho2 * nunk * (static_cast<int64_t>(nbath) + 1); }
  int64_t real_length() const { return 2 * complex_length(); }
};

}  // namespace tirk
