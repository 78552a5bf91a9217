#include "td/localtemp.hpp"

#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

bool calc_compress(State& s, double& dinfcom, double& energy, double& entropy) {
  auto& rep = report();
  if (s.jobinfo.lsparse) {
    rep.blank();
    rep.w("calc_compress: calc_compress in SPARSE mode not available yet ");
    return false;
  }
  if (!s.eparat.fixdot) {
    rep.blank();
    rep.w("calc_compress: error! fixdot = .false. not available yet");
    return false;
  }
  auto& m = s.matmod;
  const int n = s.info1.nrho;
  const cplx* h = m.hs.data();
  const cplx* rho = &m.rho(1, 1, 1);
  const cplx* drho = &m.rhorhs(1, 1, 1);
  Z2& w1 = s.tmpmatmod.probe.w1;
  Z2& w2 = s.tmpmatmod.probe.w2;
  for (Z2* a : {&w1, &w2})
    if (!a->allocated() || a->extent(1) != n) a->allocate(n, n);
  auto retrace = [&](const Z2& a) {
    double x = 0.0;
    for (int i = 1; i <= n; ++i) x += a(i, i).real();
    return x;
  };
  blas::zhemm('L', 'U', n, n, cplx(1.0, 0.0), h, n, rho, n, cplx(0.0, 0.0), w1.data(), n);
  energy = retrace(w1);
  blas::zhemm('L', 'U', n, n, cplx(1.0, 0.0), h, n, drho, n, cplx(0.0, 0.0), w1.data(), n);
  const double dedt = retrace(w1);

  // rho = V diag(w) V^H
  std::copy(rho, rho + static_cast<ptrdiff_t>(n) * n, w2.data());
  std::vector<double> w(n), rwork(std::max(1, 3 * n - 2));
  std::vector<cplx> work(static_cast<size_t>(n) * n + 2 * n);
  const int info = blas::zheev('V', 'U', n, w2.data(), n, w.data(), work.data(),
                               static_cast<int>(work.size()), rwork.data());
  if (info != 0) {
    rep.blank();
    rep.w("calc_compress: error! diagnalization failed ", info);
    stop_run();
  }
  // Roundoff leaves eigenvalues of a nearly pure state a little below zero:
  // |w| < 1e-12 counts as zero.  A clearly negative one means the state is
  // not a density matrix; the probe is skipped for it.
  constexpr double tiny = 1e-12;
  for (int i = 0; i < n; ++i)
    if (w[i] < -tiny) {
      rep.blank();
      rep.w("calc_compress: warning! negative eigenvalue found for rho ", i + 1, w[i]);
      rep.w("calc_compress: local temperature skipped ");
      return false;
    }
  double sent = 0.0;
  for (int i = 0; i < n; ++i)
    if (w[i] >= tiny) sent -= w[i] * std::log(w[i]);
  entropy = sent;
  // K = ln(rho) + I with the logarithm on the support of rho only.
  Z2& k = w1;
  k.fill(cplx(0.0, 0.0));
  for (int q = 0; q < n; ++q) {
    if (w[q] < tiny) continue;
    const double l = std::log(w[q]);
    for (int j = 1; j <= n; ++j) {
      const cplx vj = std::conj(w2(j, q + 1)) * l;
      for (int i = 1; i <= n; ++i) k(i, j) += w2(i, q + 1) * vj;
    }
  }
  for (int i = 1; i <= n; ++i) k(i, i) += 1.0;
  // dS/dt = -Re Tr(drho K)
  double dsdt = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      dsdt -= (drho[(i - 1) + static_cast<ptrdiff_t>(j - 1) * n] * k(j, i)).real();
  // With no energy flow (a start from an eigenstate) the ratio is
  // undefined; so it is when rounding leaves it, or its inverse kT, no
  // finite number.
  const double ratio = dsdt / dedt;
  if (dedt == 0.0 || !std::isfinite(ratio) || !std::isfinite(hbar / ratio)) {
    rep.blank();
    rep.w("calc_compress: warning! dE/dt = 0, local temperature undefined, set to 0 ");
    dinfcom = 0.0;
    return true;
  }
  dinfcom = ratio;
  return true;
}

std::vector<double> local_temp_values(double dinfcom, double energy, double entropy) {
  const double kt = dinfcom == 0.0 ? 0.0 : hbar / dinfcom;
  return {kt, dinfcom / hbar, energy * hbar, entropy};
}

}  // namespace tirk
