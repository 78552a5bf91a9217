#include "utility/resolvent_check.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/random.hpp"
#include "utility/utils.hpp"
#include "utility/liouville.hpp"

namespace tirk {

namespace {

// 1/(a + i b) with the division scaled by the larger part (no overflow or
// needless underflow when one part is tiny).
cplx reciprocal(double a, double b) {
  if (std::abs(a) >= std::abs(b)) {
    const double r = b / a;
    const double d = a + b * r;
    return cplx(1.0 / d, -r / d);
  }
  const double r = a / b;
  const double d = a * r + b;
  return cplx(r / d, -1.0 / d);
}

// Storage handed to BLAS/LAPACK: an Array (aligned, with a tail pad) of n
// elements and `spare` more.  The optimised complex matrix-vector kernel
// that zheev uses reads up to one column past the end of its matrix and of
// its work matrix, so those get a spare column (their leading dimension).
template <class T>
Array<T, 1> blas_buffer(size_t n, size_t spare = 0) {
  Array<T, 1> a;
  a.allocate(static_cast<int64_t>(n + spare));
  return a;
}

// The resolvent is that of a Hermitian Liouvillian only.
void require_hermitian(const cplx* hinp, int n) {
  const size_t nn = static_cast<size_t>(n) * n;
  std::vector<cplx> h(hinp, hinp + nn), d(nn);
  int lherm = 0;
  double dev = 0.0;
  checkhermicity(h.data(), n, d.data(), n, lherm, dev);
  if (lherm == 0) {
    report().blank();
    report().w("test_inv_liou: error! hinp is not Hermitian ");
    stop_run();
  }
}

}  // namespace

void test_inv_liou(State& s, const cplx* hinp, cplx z, const cplx* R) {
  const int n = s.info1.nrho;
  const size_t nn = static_cast<size_t>(n) * n;
  require_hermitian(hinp, n);
  const int n2 = n * n;
  const size_t nl = static_cast<size_t>(n2) * n2;

  // L := hinp*rho - rho*hinp as a superoperator.
  auto L = blas_buffer<cplx>(nl, n2), W = blas_buffer<cplx>(nl);
  zhil2liou('L', 'N', n, hinp, n, L.data(), n2);
  zhil2liou('R', 'N', n, hinp, n, W.data(), n2);
  for (size_t k = 0; k < nl; ++k) L.data()[k] -= W.data()[k];
  {
    int lherm = 0;
    double dev = 0.0;
    checkhermicity(L.data(), n2, W.data(), n2, lherm, dev);
    if (lherm == 0) {
      report().blank();
      report().w("test_inv_liou: error! Liouvillian of [hinp,*] is not Hermitian ");
      stop_run();
    }
  }
  W.deallocate();

  auto lam = blas_buffer<double>(n2), rwork = blas_buffer<double>(std::max(1, 3 * n2 - 2));
  int lwork = -1;
  cplx wq;
  int info = blas::zheev('V', 'U', n2, L.data(), n2, lam.data(), &wq, lwork, rwork.data());
  lwork = std::max(2 * n2 - 1, static_cast<int>(wq.real()));
  auto work = blas_buffer<cplx>(std::max(1, lwork), n2);
  if (info == 0)
    info = blas::zheev('V', 'U', n2, L.data(), n2, lam.data(), work.data(), lwork, rwork.data());
  if (info != 0) {
    report().blank();
    report().w("test_inv_liou: error! diagonalization failed 1 ", info);
    stop_run();
  }

  // Y := (z - iL)^-1 vec(R) = i V diag(1/(lambda_k + i z)) V^H vec(R), applied
  // as two matrix-vector products instead of forming the n^2 x n^2 inverse.
  auto u = blas_buffer<cplx>(n2), Y = blas_buffer<cplx>(nn);
  const cplx one(1.0, 0.0), zero(0.0, 0.0), im(0.0, 1.0);
  blas::zgemv('C', n2, n2, one, L.data(), n2, R, 1, zero, u.data(), 1);
  for (int k = 0; k < n2; ++k) {
    const cplx d = cplx(lam.data()[k], 0.0) + im * z;
    u.data()[k] *= reciprocal(d.real(), d.imag());
  }
  blas::zgemv('N', n2, n2, im, L.data(), n2, u.data(), 1, zero, Y.data(), 1);

  // T := z*Y - i*hinp*Y + i*Y*hinp - R, which vanishes when Y is exact.
  auto T = blas_buffer<cplx>(nn);
  for (size_t k = 0; k < nn; ++k) T.data()[k] = z * Y.data()[k] - R[k];
  blas::zhemm('L', 'U', n, n, -im, hinp, n, Y.data(), n, one, T.data(), n);
  blas::zgemm('N', 'N', n, n, n, im, Y.data(), n, hinp, n, one, T.data(), n);
  double dev = 0.0;
  cmaxmat(n, n, T.data(), n, dev);

  report().blank();
  if (std::abs(dev) < 1e-12)
    report().w("test_inv_liou: test passed ");
  else
    report().w("test_inv_liou: test failed, max deviation ", dev);
  report().flush();
}

void test_inv_liou(State& s, const cplx* hinp) {
  const int n = s.info1.nrho;
  const size_t nn = static_cast<size_t>(n) * n;
  require_hermitian(hinp, n);
  const double a = random_normal();
  const double b = random_normal();
  const cplx z(a, b);
  auto R = blas_buffer<cplx>(nn);
  for (size_t k = 0; k < nn; ++k) {
    const double re = random_normal();
    const double im = random_normal();
    R.data()[k] = cplx(re, im);
  }
  test_inv_liou(s, hinp, z, R.data());
}

}  // namespace tirk
