/*
 * Adds up, for one ADO and one mode, the kind 1 and kind 2 blocks of each bath term, weighted by
 * its coefficient.
 */
#include "heom/bath_coupling.hpp"

#include <algorithm>

namespace tirk {

void tildeq_hb(const BathCoef& c, const HbLayout& lay, int64_t i, int32_t m, const cplx* x, cplx* T) {
  const int64_t n2 = lay.nrho2;
  std::fill_n(T, n2, cplx(0.0, 0.0));
  const int32_t ntwo = c.nn_hb + 2 * c.nk_hb;  // plain and Einstein terms
  for (int32_t k = 1; k <= c.nkp_hb; ++k) {
    // With nn_hb = 3 and nk_hb = 1, k = 6 is the first term read from cd_hb, at row 3.
    const cplx d = k <= ntwo ? (*c.cb_hb)(k, m) : (*c.cd_hb)(k - c.nn_hb, m);
    // 2i Im(d) x1 + 2i Re(d) x2
    const cplx c1(0.0, 2.0 * d.imag()), c2(0.0, 2.0 * d.real());
    const cplx* x1 = x + lay.ado_offset(lay.bath_index(1, m, k), i);
    const cplx* x2 = x + lay.ado_offset(lay.bath_index(2, m, k), i);
    for (int64_t p = 0; p < n2; ++p) T[p] += c1 * x1[p] + c2 * x2[p];
  }
}

}  // namespace tirk
