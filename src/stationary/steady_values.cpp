// The observables of the stationary report, from the dense ADO store.
#include <complex>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "stationary/ado_kernels.hpp"
#include "stationary/outsteady.hpp"

namespace tirk {

namespace {

// <Sz> and <Sz^2> of ADO 1: Sz = (N_up - N_down)/2 with the number
// operators N_s = sum over orbitals of a^T a, projected with lproj.
void spin_z(State& s, double& sz, double& sz2) {
  const Info1& i1 = s.info1;
  const int32_t n = i1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  std::vector<cplx> dense(static_cast<size_t>(nn)), z0(static_cast<size_t>(nn)),
      w(static_cast<size_t>(nn)), t(static_cast<size_t>(nn));
  for (int32_t ispin = 1; ispin <= 2; ++ispin) {
    const double sign = ispin == 1 ? 1.0 : -1.0;
    for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
      const Matmod& m = s.matmod;
      const ado::SignTable a{m.rowams.ptr(1, iorbs, ispin), m.colams.ptr(1, iorbs, ispin),
                             m.sgnams.ptr(1, iorbs, ispin), s.info4.nams};
      std::fill(dense.begin(), dense.end(), cplx(0.0));
      for (int32_t k = 0; k < a.nnz; ++k)
        dense[static_cast<size_t>((a.row[k] - 1) + static_cast<int64_t>(a.col[k] - 1) * n)] =
            a.sgn[k] != 0 ? -1.0 : 1.0;
      ado::left(a, true, cplx(sign), dense.data(), false, z0.data(), n);
    }
  }
  // W := Z0 Z0 / 4 before any projection.
  blas::zgemm('N', 'N', n, n, n, cplx(0.25), z0.data(), n, z0.data(), n, cplx(0.0), w.data(), n);
  std::vector<cplx> z(z0);
  if (s.project0.lproj) {
    const cplx* p = s.matmod.cproj.data();
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), p, n, z0.data(), n, cplx(0.0), t.data(), n);
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), t.data(), n, p, n, cplx(0.0), z.data(), n);
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), p, n, w.data(), n, cplx(0.0), t.data(), n);
    blas::zgemm('N', 'N', n, n, n, cplx(1.0), t.data(), n, p, n, cplx(0.0), w.data(), n);
  }
  const cplx* r = s.matmod.rho.data();  // ADO 1
  double a1 = 0.0, a2 = 0.0;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const cplx rji = r[j + static_cast<int64_t>(i) * n];
      a1 += (z[static_cast<size_t>(i + static_cast<int64_t>(j) * n)] * rji).real();
      a2 += (w[static_cast<size_t>(i + static_cast<int64_t>(j) * n)] * rji).real();
    }
  sz = 0.5 * a1;
  sz2 = a2;
}

}  // namespace

void steady_values(State& s, SteadyValues& v) {
  report().w("outsteady: the observables of the impurity model are not available yet");
  stop_run();
  (void)spin_z;
}

}  // namespace tirk
