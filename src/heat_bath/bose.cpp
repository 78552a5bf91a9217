#include "heat_bath/bose.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Optimised LAPACK kernels may read a few bytes past the end of a buffer:
// 64 bytes of pad, in elements.
constexpr size_t kPad = 64 / sizeof(double);

// Eigenvalues (ascending) of the symmetric tridiagonal matrix of order m
// with zero diagonal and off-diagonal c(j), j = 1..m-1.
template <class C>
std::vector<double> tridiagonal_eigenvalues(int m, C c, int lwork, const char* which) {
  std::vector<double> a(static_cast<size_t>(m) * m + kPad, 0.0);
  for (int j = 1; j <= m - 1; ++j) {
    a[(j - 1) + static_cast<size_t>(m) * j] = c(j);
    a[j + static_cast<size_t>(m) * (j - 1)] = c(j);
  }
  std::vector<double> w(static_cast<size_t>(m) + kPad), work(static_cast<size_t>(lwork) + kPad);
  const int info = m > 0 ? blas::dsyev('N', 'U', m, a.data(), m, w.data(), work.data(), lwork) : 0;
  if (info != 0) {
    report().w(std::string("zpout_psd_bose: error! diagonalization failed for ") + which, info);
    stop_run();
  }
  return w;
}

[[noreturn]] void zero_argument(const char* who, cplx z) {
  report().w(std::string(who) + ": error! input energy cannot be zero ", z);
  stop_run();
}

}  // namespace

void zpout_psd_bose(int32_t n, Z1& peigv, Z1& peta, Z1& ppole) {
  // Poles: xi_j = 2/|lambda_j| from the negative eigenvalues of the matrix of
  // order 2N; zeros of the numerator, zeta_k = 2/|mu_k|, from the matrix of
  // order 2N - 1.
  const int lwork = 10 * n;
  const auto lam = tridiagonal_eigenvalues(
      2 * n, [](int j) { return 1.0 / std::sqrt((2.0 * j + 1.0) * (2.0 * j + 3.0)); }, lwork, "dmat0");
  const auto mu = tridiagonal_eigenvalues(
      2 * n - 1, [](int j) { return 1.0 / std::sqrt((2.0 * j + 3.0) * (2.0 * j + 5.0)); }, lwork, "dmat1");
  std::vector<double> xi2(static_cast<size_t>(n) + 1), zeta2(static_cast<size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) xi2[j] = 4.0 / (lam[j - 1] * lam[j - 1]);
  for (int k = 1; k <= n - 1; ++k) zeta2[k] = 4.0 / (mu[k - 1] * mu[k - 1]);

  const double norm = static_cast<double>(n) * (2.0 * n + 3.0) / 2.0;
  for (int j = 1; j <= n; ++j) {
    // Each factor pairs one zero with one pole, so the partial products stay
    // in range for large N.
    double eta = norm;
    for (int k = 1; k <= j - 1; ++k) eta *= (zeta2[k] - xi2[j]) / (xi2[k] - xi2[j]);
    for (int k = j; k <= n - 1; ++k) eta *= (zeta2[k] - xi2[j]) / (xi2[k + 1] - xi2[j]);
    if (std::isnan(eta)) {
      report().w("zpout_psd_bose: error! NAN found for dcoefeta(", j, ")");
      stop_run();
    }
    peigv(j) = cplx(xi2[j], 0.0);
    peta(j) = cplx(eta, 0.0);
    ppole(j) = cplx(0.0, -std::abs(std::sqrt(xi2[j])));
  }
}

cplx bosefunc(int32_t n, const Z1& eta, const Z1& pole, cplx z) {
  if (std::abs(z) <= 1e-15) zero_argument("bosefunc", z);
  const cplx one(1.0, 0.0);
  cplx b = one / z + 0.5;
  for (int32_t j = 1; j <= n; ++j) b += eta(j) * (one / (z - pole(j)) + one / (z + pole(j)));
  return b;
}

cplx bosefunc_der(int32_t n, const Z1& eta, const Z1& pole, cplx z) {
  if (std::abs(z) <= 1e-15) zero_argument("bosefunc_der", z);
  const cplx one(1.0, 0.0);
  cplx b = -one / (z * z);
  for (int32_t j = 1; j <= n; ++j) {
    const cplx u = one / (z - pole(j)), v = one / (z + pole(j));
    b -= eta(j) * (u * u + v * v);
  }
  return b;
}

cplx bosefunc0(cplx z) {
  if (std::abs(z) <= 1e-15) zero_argument("bosefunc0", z);
  if (z.real() < -200.0) return {0.0, 0.0};
  if (z.real() > 200.0) return {1.0, 0.0};
  return cplx(1.0, 0.0) / (1.0 - std::exp(-z));
}

}  // namespace tirk
