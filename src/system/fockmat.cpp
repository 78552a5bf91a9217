/*
 * Builds the impurity's operators as full complex nrho x nrho matrices from the real table amsori,
 * then combines them by BLAS products and elementwise sums. The builders size and overwrite their
 * output, while gemm, axpy and add_plus_adjoint expect matrices that already have the right size.
 * None of them allows for an output that is also an input, apart from elementwise axpy.
 */
#include "system/fockmat.hpp"

#include <algorithm>

#include "base/blas_lapack.hpp"

namespace tirk::fock {

// Any other size, larger included, is allocated anew; a matrix that fits keeps its old contents,
// so code that accumulates must clear it first.
void ensure(Z2& x, int32_t n) {
  if (!x.allocated() || x.extent(1) != n || x.extent(2) != n) x.allocate(n, n);
}

Z2& sized(Z2& x, int32_t n) {
  ensure(x, n);
  return x;
}

void aop(const State& s, int32_t iorbs, int32_t ispin, Z2& out) {
  const int32_t n = s.info1.nrho;
  ensure(out, n);
  const double* a = s.matmod.amsori.ptr(1, 1, iorbs, ispin);
  cplx* o = out.data();
  for (int64_t k = 0; k < static_cast<int64_t>(n) * n; ++k) o[k] = cplx(a[k], 0.0);
}

void nop(const State& s, int32_t iorbs, int32_t ispin, Z2& out) {
  const int32_t n = s.info1.nrho;
  ensure(out, n);
  zero(out);
  // a^T a is diagonal: 1 where column q of a holds its nonzero.
  const auto& a = s.matmod.amsori;
  // The diagonal entry is the squared norm of column q, so a column without a nonzero gives 0.
  for (int32_t q = 1; q <= n; ++q) {
    double d = 0.0;
    for (int32_t r = 1; r <= n; ++r) d += a(r, q, iorbs, ispin) * a(r, q, iorbs, ispin);
    out(q, q) = d;
  }
}

void nsum(const State& s, int32_t iorbs, Z2& out) {
  const int32_t n = s.info1.nrho;
  ensure(out, n);
  zero(out);
  Z2 w;
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) {
    nop(s, iorbs, sp, w);
    axpy(1.0, w, out);
  }
}

void hop(const State& s, int32_t i, int32_t j, Z2& out, Z2& w1, Z2& w2) {
  ensure(out, s.info1.nrho);
  zero(out);
  for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) {
    aop(s, i, sp, w1);
    aop(s, j, sp, w2);
    gemm('C', 'N', 1.0, w1, w2, 1.0, out);
    gemm('C', 'N', 1.0, w2, w1, 1.0, out);
  }
}

// The row count of A serves as every dimension and leading dimension, so all three matrices must
// be square and equal in size.
void gemm(char ta, char tb, cplx alpha, const Z2& A, const Z2& B, cplx beta, Z2& C) {
  const int n = static_cast<int>(A.extent(1));
  blas::zgemm(ta, tb, n, n, n, alpha, A.data(), n, B.data(), n, beta, C.data(), n);
}

void axpy(cplx f, const Z2& X, Z2& Y) {
  const cplx* x = X.data();
  cplx* y = Y.data();
  for (int64_t k = 0; k < X.size(); ++k) y[k] += f * x[k];
}

// X and H must differ, because X(j, i) is still read after H(i, j) has changed.
void add_plus_adjoint(const Z2& X, Z2& H) {
  const int64_t n = X.extent(1);
  for (int64_t j = 1; j <= n; ++j)
    for (int64_t i = 1; i <= n; ++i) H(i, j) += X(i, j) + std::conj(X(j, i));
}

void zero(Z2& X) { X.fill(cplx(0.0, 0.0)); }

}  // namespace tirk::fock
