// The bath's coupling operators and the sum by which the bosonic ADOs act
// back on a fermionic one.
#pragma once

#include <cstdint>

#include "module/state.hpp"

namespace tirk {

// qa_hb(:, :, m) := Q_m = sum_s a_ms^+ a_ms, the occupation of orbital m,
// checked to be Hermitian.  Needs the operators (amsall) and lhb.
void calc_qa_hb(State& s);

// T := sum_k 2i [Im(d_k) x(:, :, i, b1(m, k)) + Re(d_k) x(:, :, i, b2(m, k))]
// over the terms k of mode m (plain, Einstein, then t-exponential terms),
// d_k the term's coefficient; x is the extended vector (bath_layout.hpp), T an
// nrho x nrho matrix (leading dimension nrho), overwritten.  Reads only
// shared tables: threads may call it at once with their own T.
void calc_tildeq_hb(const State& s, int64_t i, int32_t m, const cplx* x, cplx* T);

}  // namespace tirk
