// The stationary product with the bosonic heat bath: the hierarchy
// operator's sweep over every block of the extended vector (see
// heom/bath_layout.hpp), block 0 the fermionic ADOs, block b the bosonic
// ADOs of bosonic index b (kind sigma, mode m, term k).
//
//   block 0:  y_i = L x_i - sum_m [Q_m, T_m(i)], T_m(i) the bath sum of
//             the bosonic ADOs of ADO i (tildeq_hb); element (1, 1)
//             of ADO 1 replaced by Tr x_1 (the trace row);
//   block b:  y_{b,i} = L x_{b,i}  (the same fermionic generator inside the
//             block: commutator, damping of the drawers, couplings)
//             + the bath's damping: gamma_b x_{b,i}; for a complex exponent
//               (Einstein terms) the two kinds mix: kind 1 gets
//               Re g x_b - Im g x_{b+P}, kind 2 Re g x_b + Im g x_{b-P};
//             + the source: kind 1 {Q_m, rho_i}/2, kind 2 -i [Q_m, rho_i]/2,
//               a t-exponential term its source partner x_{p,i} instead;
//             - with lscba, the same back-action sum as block 0.
//
// Writing z = x1 + i x2 and w = x1 - i x2 for the two kinds of one term,
// z is driven by Q rho and decays with gamma, w by rho Q with conj(gamma),
// and T = d z - conj(d) w: the second-order memory of the bath correlation
// C(t) = d exp(gamma t).  Both kinds keep the Hermitian relation of the
// fermionic pair (x_{b,conj i} = x_{b,i}^H), so each block is walked by the
// same coupling entries as the fermionic one.
//
// Q_m = sum_s a_ms^+ a_ms is diagonal in the occupation basis of the
// operators, so every bath term is an element-wise product.
#pragma once

#include <omp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ado_store.hpp"
#include "heom/operator.hpp"
#include "heom/bath_coupling.hpp"
#include "heom/bath_layout.hpp"

namespace tirk::heom {

// What the bath terms read, fixed for one product.
struct BathTables {
  BathCoef coef;  // the bath's coefficient tables (tildeq_hb)
  HbLayout lay;   // the extended vector
  int32_t n = 0;
  int64_t nn = 0, nunk = 0;
  int32_t nmode = 0, nkp = 0, nbath = 0, half = 0;
  bool lscba = false;
  std::vector<double> q;     // diagonal of Q_m at (m - 1) n + j - 1
  std::vector<cplx> gam;     // exponent of index b at b - 1
  std::vector<int32_t> src;  // source partner of a t-exponential index (else 0)
  // per-thread scratch: T and the back-action sum, 2 nn each
  std::vector<cplx> work;

  // (A job's tables: bath_tables, assembly/heat_bath.hpp.)
  cplx* scratch(int tid) { return work.data() + static_cast<size_t>(tid) * 2 * static_cast<size_t>(nn); }
  void ensure_threads(int32_t nt) {
    const size_t want = static_cast<size_t>(nt) * 2 * static_cast<size_t>(nn);
    if (work.size() < want) work.assign(want, cplx(0.0, 0.0));
  }
  const cplx* block_ado(const cplx* x, int32_t b, int64_t i) const { return x + (b * nunk + i - 1) * nn; }
};

// out -= sum_m [Q_m, T_m(i)] from the bosonic blocks of the extended x.
void bath_back_action(BathTables& t, const cplx* x, int64_t i, cplx* out);

// The output policy of one block b of the extended vector.
struct HeatBathPolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  BathTables* t = nullptr;
  const cplx* x = nullptr;  // the whole extended argument
  int32_t b = 0;

  template <int N, class V>
  void done(int64_t i, cplx* out) const {
    BathTables& tb = *t;
    const int64_t nn = tb.nn;
    const int32_t n = tb.n;
    if (b == 0) {
      bath_back_action(tb, x, i, out);
      if (i == 1) {
        cplx tr(0.0, 0.0);
        for (int32_t k = 0; k < n; ++k) tr += x[k + static_cast<int64_t>(k) * n];
        out[0] = tr;
      }
      return;
    }
    const cplx g = tb.gam[static_cast<size_t>(b - 1)];
    const cplx* xb = tb.block_ado(x, b, i);
    if (g.imag() == 0.0) {
      for (int64_t p = 0; p < nn; ++p) out[p] += g * xb[p];
    } else {
      const bool kind1 = b <= tb.half;
      const cplx* xp = tb.block_ado(x, kind1 ? b + tb.half : b - tb.half, i);
      const double gi = kind1 ? -g.imag() : g.imag();
      for (int64_t p = 0; p < nn; ++p) out[p] += g.real() * xb[p] + gi * xp[p];
    }
    const int32_t sp = tb.src[static_cast<size_t>(b - 1)];
    if (sp != 0) {
      const cplx* xs = tb.block_ado(x, sp, i);
      for (int64_t p = 0; p < nn; ++p) out[p] += xs[p];
    } else {
      const int32_t m = ((b - 1) % tb.half) / tb.nkp + 1;
      const double* q = tb.q.data() + static_cast<size_t>(m - 1) * static_cast<size_t>(n);
      const cplx* rho = tb.block_ado(x, 0, i);
      if (b <= tb.half) {
        // {Q, rho}/2
        for (int32_t c = 0; c < n; ++c)
          for (int32_t r = 0; r < n; ++r) {
            const int64_t p = r + static_cast<int64_t>(c) * n;
            out[p] += (0.5 * (q[r] + q[c])) * rho[p];
          }
      } else {
        // -i [Q, rho]/2
        for (int32_t c = 0; c < n; ++c)
          for (int32_t r = 0; r < n; ++r) {
            const int64_t p = r + static_cast<int64_t>(c) * n;
            out[p] += cplx(0.0, -0.5 * (q[r] - q[c])) * rho[p];
          }
      }
    }
    if (tb.lscba) bath_back_action(tb, x, i, out);
  }
  void after() const {}
};

}  // namespace tirk::heom
