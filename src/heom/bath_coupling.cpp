#include "heom/bath_coupling.hpp"

#include <algorithm>
#include <vector>

#include "base/stop.hpp"
#include "heom/bath_layout.hpp"
#include "io/report.hpp"
#include "utility/utils.hpp"

namespace tirk {

void calc_qa_hb(State& s) {
  auto& hb = s.hbmod;
  if (!hb.lhb) {
    report().w("calc_qa_hb: error! wrong entry ", hb.lhb);
    stop_run();
  }
  const int32_t nrho = s.info1.nrho, nspin = s.info1.nspin;
  const auto& a = s.matmod.amsall;
  std::vector<cplx> work(static_cast<size_t>(nrho) * nrho);
  for (int32_t m = 1; m <= hb.nmode_hb; ++m) {
    // Q = sum_s A^T A (A real).
    for (int32_t j = 1; j <= nrho; ++j)
      for (int32_t i = 1; i <= nrho; ++i) {
        double q = 0.0;
        for (int32_t sp = 1; sp <= nspin; ++sp)
          for (int32_t k = 1; k <= nrho; ++k) q += a(k, i, m, sp) * a(k, j, m, sp);
        hb.qa_hb(i, j, m) = cplx(q, 0.0);
      }
    int32_t lherm = 0;
    double dev = 0.0;
    checkhermicity(hb.qa_hb.ptr(1, 1, m), nrho, work.data(), nrho, lherm, dev);
    if (lherm != 1) {
      report().w("calc_qa_hb: error! qa_hb not hermitian for mode ", m);
      stop_run();
    }
  }
}

void calc_tildeq_hb(const State& s, int64_t i, int32_t m, const cplx* x, cplx* T) {
  const auto& hb = s.hbmod;
  const HbLayout lay = HbLayout::of(s);
  const int64_t n2 = lay.nrho2;
  std::fill_n(T, n2, cplx(0.0, 0.0));
  const int32_t ntwo = hb.nn_hb + 2 * hb.nk_hb;  // plain and Einstein terms
  for (int32_t k = 1; k <= hb.nkp_hb; ++k) {
    const cplx d = k <= ntwo ? hb.cb_hb(k, m) : hb.cd_hb(k - hb.nn_hb, m);
    // 2i Im(d) x1 + 2i Re(d) x2
    const cplx c1(0.0, 2.0 * d.imag()), c2(0.0, 2.0 * d.real());
    const cplx* x1 = x + lay.ado_offset(lay.bath_index(1, m, k), i);
    const cplx* x2 = x + lay.ado_offset(lay.bath_index(2, m, k), i);
    for (int64_t p = 0; p < n2; ++p) T[p] += c1 * x1[p] + c2 * x2[p];
  }
}

}  // namespace tirk
