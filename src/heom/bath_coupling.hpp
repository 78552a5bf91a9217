// The sum by which the bosonic ADOs act back on a fermionic one, from the
// bath's coefficient tables alone.
#pragma once

#include <cstdint>

#include "base/array.hpp"
#include "heom/bath_layout.hpp"

namespace tirk {

// The bath's terms (nkp_hb per mode: nn_hb plain, 2 nk_hb Einstein, then
// t-exponential ones) and their coefficients cb_hb, cd_hb (term, mode).
struct BathCoef {
  int32_t nn_hb = 0, nk_hb = 0, nkp_hb = 0;
  const Array<cplx, 2>* cb_hb = nullptr;
  const Array<cplx, 2>* cd_hb = nullptr;
};

// T := sum_k 2i [Im(d_k) x(:, :, i, b1(m, k)) + Re(d_k) x(:, :, i, b2(m, k))]
// over the terms k of mode m (plain, Einstein, then t-exponential terms),
// d_k the term's coefficient; x is the extended vector of layout lay
// (bath_layout.hpp), T an nrho x nrho matrix (leading dimension nrho),
// overwritten.  Reads only shared tables: threads may call it at once with
// their own T.
void tildeq_hb(const BathCoef& c, const HbLayout& lay, int64_t i, int32_t m, const cplx* x, cplx* T);

}  // namespace tirk
