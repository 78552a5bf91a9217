#include "heom/trun.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"

namespace tirk {

void trun_eigen(State& s, const cplx* h, const char* who) {
  auto& m = s.matmod;
  const int n = s.info1.nrho;
  const int n2 = n * n;
  request(m.zmatder, "zmatder", n2, n2);
  request(m.dvalder, "dvalder", n2);
  // L(i + n j, k + n l) = H(i,k) delta(j,l) - delta(i,k) H(l,j)   (0-based)
  cplx* L = m.zmatder.data();
  std::fill(L, L + static_cast<ptrdiff_t>(n2) * n2, cplx(0.0, 0.0));
  auto at = [&](int p, int q) -> cplx& { return L[p + static_cast<ptrdiff_t>(q) * n2]; };
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) at(i + n * j, k + n * j) += h[i + static_cast<ptrdiff_t>(k) * n];
  for (int l = 0; l < n; ++l)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) at(i + n * j, i + n * l) -= h[l + static_cast<ptrdiff_t>(j) * n];
  double dev = 0.0;
  for (int q = 0; q < n2; ++q)
    for (int p = 0; p <= q; ++p) {
      const double d = std::abs(at(p, q) - std::conj(at(q, p)));
      if (!(d <= dev)) dev = d;
    }
  if (!(dev <= 1e-12)) {
    report().w(std::string(who) + ": error! L is not Hermitian ");
    stop_run();
  }
  double* w = m.dvalder.data();
  int lwork = -1;
  cplx wq;
  std::vector<double> rwork(std::max(1, 3 * n2 - 2));
  blas::zheev('V', 'U', n2, L, n2, w, &wq, lwork, rwork.data());
  lwork = std::max(1, static_cast<int>(wq.real()));
  std::vector<cplx> work(lwork);
  const int info = blas::zheev('V', 'U', n2, L, n2, w, work.data(), lwork, rwork.data());
  if (info != 0) {
    report().w(std::string(who) + ": error! diagonalization failed 1 ", info);
    stop_run();
  }
  // Keep the eigenpairs of nonzero eigenvalue, in increasing order, in front.
  int kept = 0;
  for (int q = 0; q < n2; ++q) {
    if (!(std::fabs(w[q]) > 1e-12)) continue;
    if (kept != q) {
      std::copy(L + static_cast<ptrdiff_t>(q) * n2, L + static_cast<ptrdiff_t>(q + 1) * n2,
                L + static_cast<ptrdiff_t>(kept) * n2);
      w[kept] = w[q];
    }
    ++kept;
  }
  std::fill(L + static_cast<ptrdiff_t>(kept) * n2, L + static_cast<ptrdiff_t>(n2) * n2,
            cplx(0.0, 0.0));
  std::fill(w + kept, w + n2, 0.0);
  m.nnzeig = kept;
}

void prelude_trun_ado1(State& s, const cplx* x1) {
  const int32_t n = s.info1.nrho;
  auto& r1 = s.tmpmatmod.trun.rho1;
  request(r1, "trun.rho1", n, n);
  std::copy(x1, x1 + static_cast<int64_t>(n) * n, r1.data());
  prelude_trun(s, r1);
}

void prelude_trun(State& s, const Z2& rho) {
  auto& m = s.matmod;
  if (!s.jobinfo.ltrun_der) {
    report().blank();
    report().w("prelude_trun: error entrance ", s.jobinfo.ltrun_der);
    stop_run();
  }
  if (m.lhf) calchs(s, rho);
  const int n = s.info1.nrho;
  Z2& h = s.tmpmatmod.trun.h;
  if (!h.allocated() || h.extent(1) != n) h.allocate(n, n);
  const int ig = s.flagflow.igroundsteady;
  if (ig == 0) {
    h.copy_from(m.hs);
  } else if (ig == 1) {
    calcdhs(s, 1e20);
    for (int64_t k = 0; k < h.size(); ++k) h.data()[k] = m.hs.data()[k] + m.dhs.data()[k];
  } else {
    report().blank();
    report().w("prelude_trun: error! unknown igroundsteady ", ig);
    stop_run();
  }
  trun_eigen(s, h.data(), "prelude_trun");
  report().w("prelude_trun: ", m.nnzeig, " out of ", n * n, " eigenvalues are nonzero ");
  report().flush();
}

void refresh_trun(State& s, double t, const Z2& rho1) {
  auto& m = s.matmod;
  auto& w = s.tdwork;
  if (!s.jobinfo.ltrun_der) {
    report().w("refresh_trun: error entrance ", s.jobinfo.ltrun_der);
    stop_run();
  }
  if (w.ncall_trun > 0 && s.eparat.fixdot) {
    ++w.ncall_trun;
    return;
  }
  ++w.ncall_trun;
  if (m.lhf) calchs(s, rho1);
  const int n = s.info1.nrho;
  Z2& h = s.tmpmatmod.trun.h;
  if (!h.allocated() || h.extent(1) != n) h.allocate(n, n);
  calcdhs(s, t);
  for (int64_t k = 0; k < h.size(); ++k) h.data()[k] = m.hs.data()[k] + m.dhs.data()[k];
  trun_eigen(s, h.data(), "refresh_trun");
}

}  // namespace tirk
