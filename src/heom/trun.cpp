/*
 * Builds the Liouvillian of H in the caller's output array, diagonalizes it there and compacts the
 * result. The array is first the matrix, then zheev's input and at last the eigenvector store, so
 * the Hermiticity test must come before the diagonalization overwrites it. A deviation above 1e-12
 * or a nonzero info is reported and ends in stop_run.
 */
#include "heom/trun.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/omp_env.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

int32_t trun_eigen(int32_t n, const cplx* h, const char* who, Array<cplx, 2>& zmatder,
                   Array<double, 1>& dvalder) {
  const int n2 = n * n;
  request(zmatder, "zmatder", n2, n2);
  request(dvalder, "dvalder", n2);
  // L(i + n j, k + n l) = H(i,k) delta(j,l) - delta(i,k) H(l,j)   (0-based)
  cplx* L = zmatder.data();
  std::fill(L, L + static_cast<ptrdiff_t>(n2) * n2, cplx(0.0, 0.0));
  auto at = [&](int p, int q) -> cplx& { return L[p + static_cast<ptrdiff_t>(q) * n2]; };
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) at(i + n * j, k + n * j) += h[i + static_cast<ptrdiff_t>(k) * n];
  for (int l = 0; l < n; ++l)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) at(i + n * j, i + n * l) -= h[l + static_cast<ptrdiff_t>(j) * n];
  double dev = 0.0;
  // The upper triangle covers each pair once; at p = q the difference is twice the imaginary part,
  // so the diagonal is tested for being real.
  for (int q = 0; q < n2; ++q)
    for (int p = 0; p <= q; ++p) {
      const double d = std::abs(at(p, q) - std::conj(at(q, p)));
      if (!(d <= dev)) dev = d;
    }
  if (!(dev <= 1e-12)) {
    report().w(std::string(who) + ": error! L is not Hermitian ");
    stop_run();
  }
  double* w = dvalder.data();
  int lwork = -1;
  cplx wq;
  std::vector<double> rwork(std::max(1, 3 * n2 - 2));
  int info = 0;
  {
    // the eigenvectors are read by every product: the same bits for any
    // thread count
    const OneLibraryThread one;
    // With lwork = -1 zheev only returns its preferred work size in wq and leaves L intact for the
    // real call.
    blas::zheev('V', 'U', n2, L, n2, w, &wq, lwork, rwork.data());
    lwork = std::max(1, static_cast<int>(wq.real()));
    std::vector<cplx> work(lwork);
    info = blas::zheev('V', 'U', n2, L, n2, w, work.data(), lwork, rwork.data());
  }
  if (info != 0) {
    report().w(std::string(who) + ": error! diagonalization failed 1 ", info);
    stop_run();
  }
  // Keep the eigenpairs of nonzero eigenvalue, in increasing order, in front.
  int kept = 0;
  for (int q = 0; q < n2; ++q) {
    // Eigenvalues of L are differences of those of H: energies 0 and 1 give -1, 0, 0, 1, so
    // columns 0 and 3 stay and kept ends at 2.
    if (!(std::fabs(w[q]) > 1e-12)) continue;
    if (kept != q) {
      // Since kept < q here, a copy only overwrites a column that was already examined.
      std::copy(L + static_cast<ptrdiff_t>(q) * n2, L + static_cast<ptrdiff_t>(q + 1) * n2,
                L + static_cast<ptrdiff_t>(kept) * n2);
      w[kept] = w[q];
    }
    ++kept;
  }
  std::fill(L + static_cast<ptrdiff_t>(kept) * n2, L + static_cast<ptrdiff_t>(n2) * n2,
            cplx(0.0, 0.0));
  std::fill(w + kept, w + n2, 0.0);
  return kept;
}

}  // namespace tirk
