// Pole sets of the Fermi function and the two routines that evaluate it.
#include "reservoir/poles.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// 64 bytes of pad, in elements.
constexpr size_t kPadCplx = 64 / sizeof(cplx);
constexpr size_t kPadReal = 64 / sizeof(double);

// Complex quotient a/b by scaling with the larger of |Re b| and |Im b| first
// (Smith's division), so that no intermediate overflows.
cplx scaled_div(cplx a, cplx b) {
  const double br = b.real(), bi = b.imag();
  if (std::abs(br) >= std::abs(bi)) {
    const double r = bi / br;
    const double d = br + bi * r;
    return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
  }
  const double r = br / bi;
  const double d = bi + br * r;
  return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

}  // namespace

void zpout_pfd(int32_t n, int32_t /*nsgn*/, ZVec& eigv, ZVec& coef, ZMat& pole) {
  // Companion matrix of sum_{j=0..n} lambda^j/(2j)! (lambda = x^2/4): the
  // Taylor polynomial of cosh(x/2), whose zeros approximate the Matsubara
  // poles; the Fermi function is the logarithmic derivative of 1 + e^x.
  // Every buffer handed to LAPACK below is longer than needed by a pad of
  // 64 bytes: optimised kernels may read a few bytes past the end.
  std::vector<cplx> zz(static_cast<size_t>(n) * n + kPadCplx, cplx(0.0, 0.0));
  auto at = [&](int i, int j) -> cplx& { return zz[(i - 1) + static_cast<size_t>(n) * (j - 1)]; };
  for (int k = 1; k <= n - 1; ++k) at(k, k + 1) = 2.0 * k * (2.0 * k - 1.0);
  for (int j = 1; j <= n; ++j) at(n, j) = -2.0 * n * (2.0 * n - 1.0);

  std::vector<cplx> work(static_cast<size_t>(2) * n + kPadCplx);
  std::vector<double> rwork(static_cast<size_t>(2) * n + kPadReal);
  cplx dummy(0.0, 0.0);
  const int info = blas::zgeev('N', 'N', n, zz.data(), n, eigv.data(), &dummy, 1, &dummy, 1,
                               work.data(), 2 * n, rwork.data());
  if (info != 0) {
    report().w("zpout_pfd: error! diagonalization of ZZ matrix failed");
    stop_run();
  }
  for (int k = 1; k <= n; ++k) {
    cplx p = 2.0 * std::sqrt(eigv(k));
    if (!(p.imag() > 0.0)) p = cplx(-p.real(), -p.imag());
    pole(k, 1) = p;
    pole(k, 2) = std::conj(p);
    coef(k) = cplx(-1.0, -0.0);
  }
}

void zpout_psd(int32_t n, int32_t /*nsgn*/, ZVec& eigv, ZVec& coef, ZMat& pole) {
  // Poles i*xi_j: xi_j = 2/|lambda_j| from the negative eigenvalues of the
  // tridiagonal matrix of order 2n; numerator zeros i*zeta_k likewise from
  // the matrix of order 2n-1.
  const int m0 = 2 * n, m1 = 2 * n - 1;
  std::vector<double> d0(static_cast<size_t>(m0) * m0 + kPadReal, 0.0);
  std::vector<double> d1(static_cast<size_t>(m1) * m1 + kPadReal, 0.0);
  for (int k = 1; k <= m0 - 1; ++k) {
    const double v = 1.0 / std::sqrt((2.0 * k - 1.0) * (2.0 * k + 1.0));
    d0[(k - 1) + static_cast<size_t>(m0) * k] = v;
    d0[k + static_cast<size_t>(m0) * (k - 1)] = v;
  }
  for (int k = 1; k <= m1 - 1; ++k) {
    const double v = 1.0 / std::sqrt((2.0 * k + 1.0) * (2.0 * k + 3.0));
    d1[(k - 1) + static_cast<size_t>(m1) * k] = v;
    d1[k + static_cast<size_t>(m1) * (k - 1)] = v;
  }
  std::vector<double> w0(m0 + kPadReal), w1(m1 + kPadReal);
  std::vector<double> work(static_cast<size_t>(10) * n + kPadReal);
  int info = blas::dsyev('N', 'U', m0, d0.data(), m0, w0.data(), work.data(), 10 * n);
  if (info != 0) {
    report().w("zpout_psd: error! diagonalization failed for dmat0", info);
    stop_run();
  }
  info = blas::dsyev('N', 'U', m1, d1.data(), m1, w1.data(), work.data(), 10 * n);
  if (info != 0) {
    report().w("zpout_psd: error! diagonalization failed for dmat1", info);
    stop_run();
  }
  std::vector<double> xi2(n + 1), zeta2(n + 1);
  for (int j = 1; j <= n; ++j) xi2[j] = 4.0 / (w0[j - 1] * w0[j - 1]);
  for (int k = 1; k <= n - 1; ++k) zeta2[k] = 4.0 / (w1[k - 1] * w1[k - 1]);

  auto& rep = report();
  rep.w("zpout_psd: show dcoefeta");
  const double half_norm = static_cast<double>(n * (2 * n + 1)) / 2.0;
  for (int j = 1; j <= n; ++j) {
    // Alternate multiplications and divisions so the partial products stay
    // in range for large n.
    double eta = 1.0;
    for (int k = 1; k <= j - 1; ++k) {
      eta *= (zeta2[k] - xi2[j]);
      eta /= (xi2[k] - xi2[j]);
    }
    for (int k = j + 1; k <= n; ++k) {
      eta *= (zeta2[k - 1] - xi2[j]);
      eta /= (xi2[k] - xi2[j]);
    }
    const double dcoefeta = half_norm * eta;
    rep.f("('zpout_psd: dcoefeta(', I4, ') = ', e14.6e3)", j, dcoefeta);
    if (std::isnan(dcoefeta)) {
      rep.w("zpout_psd: error! NAN found for dcoefeta(", j, ")");
      stop_run();
    }
    eigv(j) = cplx(xi2[j], 0.0);
    coef(j) = cplx(-dcoefeta, -0.0);
    const double xi = std::abs(std::sqrt(xi2[j]));
    pole(j, 1) = cplx(0.0, xi);
    pole(j, 2) = cplx(0.0, -xi);
  }
}

void build_pole_scheme(State& s) {
  const auto& jt = s.jobinfo;
  auto& m = s.matmod;
  const int32_t nmats = s.info1.nmats, nsgn = s.info1.nsgn;
  const bool pade_family = jt.psdjob || jt.psdlor || jt.psdfff;
  if (!(jt.pfdjob || pade_family || jt.psfjob)) return;  // Matsubara: no table
  request(m.cpeigv, "cpeigv", nmats);
  request(m.cpcoef, "cpcoef", nmats);
  request(m.cppole, "cppole", nmats, nsgn);
  if (nmats < 1) return;  // no pole terms: f = 1/2, nothing to diagonalise
  if (jt.pfdjob)
    zpout_pfd(nmats, nsgn, m.cpeigv, m.cpcoef, m.cppole);
  else if (pade_family)
    zpout_psd(nmats, nsgn, m.cpeigv, m.cpcoef, m.cppole);
  else
    zpout_psf(s, nmats, nsgn, m.cpcoef, m.cppole);
}

double fermi(double e, double mu, double kT) {
  if (!(kT > 0.0)) {
    report().w("fermi: error! temperature kT must be positive, kT = ", kT);
    stop_run();
  }
  const double y = (e - mu) / kT;
  if (y > 200.0) return 0.0;
  if (y < -200.0) return 1.0;
  return 1.0 / (1.0 + std::exp(y));
}

cplx fermifunc(const State& s, int32_t isgn, int32_t /*ialf*/, cplx x) {
  cplx f(0.5, 0.0);
  const int32_t nmats = s.info1.nmats;
  if (nmats <= 0) return f;
  const auto& jt = s.jobinfo;
  const cplx one(1.0, 0.0);
  if (jt.pfdjob || jt.psdjob || jt.psdlor || jt.psdfff) {
    const auto& m = s.matmod;
    for (int k = 1; k <= nmats; ++k) {
      const cplx p = m.cppole(k, isgn), q = m.cpcoef(k);
      f += scaled_div(q, x + p);
      f += scaled_div(q, x - p);
    }
  } else {
    for (int k = 1; k <= nmats; ++k) {
      const cplx p(0.0, (2.0 * k - 1.0) * std::numbers::pi);
      f -= scaled_div(one, x + p);
      f -= scaled_div(one, x - p);
    }
  }
  return f;
}

}  // namespace tirk
