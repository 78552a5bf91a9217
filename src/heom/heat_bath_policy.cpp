#include "heom/heat_bath_policy.hpp"

#include <algorithm>

namespace tirk::heom {

void bath_back_action(BathTables& t, const cplx* x, int64_t i, cplx* out) {
  const int32_t n = t.n;
  cplx* tm = t.scratch(omp_get_thread_num());
  cplx* acc = tm + t.nn;
  std::fill_n(acc, t.nn, cplx(0.0, 0.0));
  for (int32_t m = 1; m <= t.nmode; ++m) {
    tildeq_hb(t.coef, t.lay, i, m, x, tm);
    const double* q = t.q.data() + static_cast<size_t>(m - 1) * static_cast<size_t>(n);
    // [Q, T]
    for (int32_t c = 0; c < n; ++c)
      for (int32_t r = 0; r < n; ++r) {
        const int64_t p = r + static_cast<int64_t>(c) * n;
        acc[p] += (q[r] - q[c]) * tm[p];
      }
  }
  for (int64_t p = 0; p < t.nn; ++p) out[p] -= acc[p];
}

}  // namespace tirk::heom
