#include "utility/expm.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/utils.hpp"

namespace tirk {

// Buffers handed to BLAS/LAPACK are 64 bytes longer than needed: optimised
// kernels may read a few bytes past the end.  The matrix and the work matrix
// of zheev get a spare column besides: its optimised complex matrix-vector
// kernel reads up to one column past their end.
namespace {
constexpr size_t kPadCplx = 64 / sizeof(cplx);
constexpr size_t kPadReal = 64 / sizeof(double);
}  // namespace

void calc_exp_hmat(int n, const cplx* A, int lda, double dalpha, int kmax, cplx* E) {
  if (kmax < 1) {
    report().w("calc_exp_hmat: error, kmax <= 0 found ", kmax);
    stop_run();
  }
  if (n <= 0) return;
  const size_t nn = static_cast<size_t>(n) * n;
  std::vector<cplx> T(nn + kPadCplx, cplx(0.0, 0.0)), W(nn + kPadCplx);
  for (int i = 0; i < n; ++i) T[i + static_cast<size_t>(i) * n] = 1.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      E[i + static_cast<ptrdiff_t>(j) * lda] = (i == j) ? cplx(1.0, 0.0) : cplx(0.0, 0.0);
  // Powers of dalpha*A by right multiplication; 1/k! by successive division.
  double g = 1.0;
  for (int k = 1; k <= kmax; ++k) {
    g /= k;
    blas::zgemm('N', 'N', n, n, n, cplx(dalpha, 0.0), T.data(), n, A, lda, cplx(0.0, 0.0),
                W.data(), n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        E[i + static_cast<ptrdiff_t>(j) * lda] += g * W[i + static_cast<size_t>(j) * n];
    std::swap(T, W);
  }
}

namespace {

// The weighted mixture of eigenprojectors shared by the two projector
// routines: states is the list of 1-based eigenstate numbers, the first and
// the last of which fix the energy scale of the weights.
void projector_mixture(std::string_view name, int n, const cplx* A, int lda, double dalpha,
                       cplx* P, const std::vector<int>& states) {
  const std::string nm(name);
  if (dalpha < 0.0) {
    report().blank();
    report().w(nm + ": error! negative dalpha ", dalpha);
    stop_run();
  }
  if (n <= 0) return;
  const size_t nn = static_cast<size_t>(n) * n;
  std::vector<cplx> Z(nn + n + kPadCplx);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      Z[i + static_cast<size_t>(j) * n] = A[i + static_cast<ptrdiff_t>(j) * lda];
  std::vector<cplx> D(nn);
  int lherm = 0;
  double dev = 0.0;
  checkhermicity(Z.data(), n, D.data(), n, lherm, dev);
  if (lherm == 0) {
    report().blank();
    report().w(nm + ": zmatin is not Hermitian ", dev);
    stop_run();
  }
  // An empty or out-of-range list leaves nothing well defined to mix.
  if (states.empty()) {
    report().blank();
    report().w(nm + ": error! no eigenstate chosen ");
    stop_run();
  }
  for (int j : states)
    if (j < 1 || j > n) {
      report().blank();
      report().w(nm + ": error! eigenstate out of range ", j, n);
      stop_run();
    }

  std::vector<double> w(n + kPadReal), rwork(std::max(1, 3 * n - 2) + kPadReal);
  std::vector<cplx> work(nn + n + kPadCplx);
  const int info = blas::zheev('V', 'U', n, Z.data(), n, w.data(), work.data(),
                               static_cast<int>(nn), rwork.data());
  if (info != 0) {
    report().w(nm + ": error! diagonalization failed 1 ", info);
    stop_run();
  }
  const double e1 = w[states.front() - 1];
  const double en = w[states.back() - 1];
  const double f = 1.0 / (en - e1 + 1e-6);
  std::vector<cplx> R(nn, cplx(0.0, 0.0));
  for (int j : states) {
    const double wt = std::exp(-(w[j - 1] - e1) * f);
    const cplx* v = Z.data() + static_cast<size_t>(j - 1) * n;
    for (int c = 0; c < n; ++c) {
      const cplx vc = wt * std::conj(v[c]);
      cplx* rc = R.data() + static_cast<size_t>(c) * n;
      for (int r = 0; r < n; ++r) rc[r] += v[r] * vc;
    }
  }
  double t = 0.0;
  for (int i = 0; i < n; ++i) t += R[i + static_cast<size_t>(i) * n].real();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      P[i + static_cast<ptrdiff_t>(j) * lda] = R[i + static_cast<size_t>(j) * n] / cplx(t, 0.0);
}

}  // namespace

void calc_exp_hmat_proj(int n, const cplx* A, int lda, double dalpha, cplx* P, int nstate_proj,
                        const int32_t* istate_proj) {
  std::vector<int> states;
  for (int k = 0; k < nstate_proj; ++k) states.push_back(istate_proj[k]);
  projector_mixture("calc_exp_hmat_proj", n, A, lda, dalpha, P, states);
}

void calc_exp_hmat_diag(int n, const cplx* A, int lda, double dalpha, cplx* P, int i1, int i2) {
  std::vector<int> states;
  for (int j = i1; j <= i2; ++j) states.push_back(j);
  projector_mixture("calc_exp_hmat_diag", n, A, lda, dalpha, P, states);
}

}  // namespace tirk
