// Dense reference matrices for the kernel tests: a column-major matrix with a
// leading dimension and 1-based access, random fills, and the plain products,
// transposes and differences the kernels are checked against; coordinate
// lists and their dense form.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include "base/array.hpp"

namespace tirk::testing {

// An m x n matrix stored column by column with leading dimension ld >= m
// (rows m+1 .. ld of each column are padding); element (i, j) is 1-based.
template <class T>
struct DenseMatrix {
  int m = 0, n = 0, ld = 0;
  std::vector<T> a;
  DenseMatrix() = default;
  // Square n x n, no padding, zero.
  explicit DenseMatrix(int n_) : DenseMatrix(n_, n_) {}
  // m x n with leading dimension ld (0: ld = m), every stored element `fill`.
  DenseMatrix(int m_, int n_, int ld_ = 0, T fill = T())
      : m(m_), n(n_), ld(ld_ ? ld_ : m_), a(static_cast<size_t>(ld) * n_, fill) {}
  T& operator()(int i, int j) { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  T operator()(int i, int j) const { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  T* data() { return a.data(); }
  const T* data() const { return a.data(); }
};

using Dense = DenseMatrix<cplx>;
using RDense = DenseMatrix<double>;

namespace detail {

template <class T>
T normal_value(std::normal_distribution<double>& d, std::mt19937& g) {
  if constexpr (std::is_same_v<T, double>)
    return d(g);
  else
    return T(d(g), d(g));
}

template <class T>
T conj_value(const T& v) {
  if constexpr (std::is_same_v<T, double>)
    return v;
  else
    return std::conj(v);
}

}  // namespace detail

// An m x n matrix of normal deviates (real and imaginary parts) drawn column
// by column; the padding rows stay zero.
inline Dense random_dense(int m, int n, std::mt19937& g, int ld = 0) {
  std::normal_distribution<double> d;
  Dense x(m, n, ld);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) x(i, j) = cplx(d(g), d(g));
  return x;
}

// An n x n matrix of normal deviates in every stored element, the padding
// rows included (a kernel that reads them gives a wrong result).
template <class T = cplx>
DenseMatrix<T> random_square(int n, std::mt19937& g, int ld = 0) {
  std::normal_distribution<double> d;
  DenseMatrix<T> x(n, n, ld);
  for (auto& v : x.a) v = detail::normal_value<T>(d, g);
  return x;
}

template <class T = cplx>
DenseMatrix<T> identity(int n) {
  DenseMatrix<T> x(n);
  for (int k = 1; k <= n; ++k) x(k, k) = 1;
  return x;
}

// op(X) for the letters N, T, C, R (either case): X, its transpose, its
// conjugate transpose, its conjugate.
template <class T>
DenseMatrix<T> op(const DenseMatrix<T>& x, char t) {
  t = static_cast<char>(std::toupper(t));
  const bool tr = (t == 'T' || t == 'C'), cj = (t == 'C' || t == 'R');
  DenseMatrix<T> y(tr ? x.n : x.m, tr ? x.m : x.n);
  for (int j = 1; j <= y.n; ++j)
    for (int i = 1; i <= y.m; ++i) {
      const T v = tr ? x(j, i) : x(i, j);
      y(i, j) = cj ? detail::conj_value(v) : v;
    }
  return y;
}

template <class T>
DenseMatrix<T> transpose(const DenseMatrix<T>& x) {
  return op(x, 'T');
}

template <class T>
DenseMatrix<T> adjoint(const DenseMatrix<T>& x) {
  return op(x, 'C');
}

template <class T>
DenseMatrix<T> mul(const DenseMatrix<T>& a, const DenseMatrix<T>& b) {
  DenseMatrix<T> c(a.m, b.n);
  for (int j = 1; j <= b.n; ++j)
    for (int l = 1; l <= a.n; ++l)
      for (int i = 1; i <= a.m; ++i) c(i, j) += a(i, l) * b(l, j);
  return c;
}

// alpha*P + beta*C0 on the leading block of C0.
inline Dense axpby(cplx alpha, const Dense& p, cplx beta, const Dense& c0) {
  Dense r(p.m, p.n);
  for (int j = 1; j <= p.n; ++j)
    for (int i = 1; i <= p.m; ++i) r(i, j) = alpha * p(i, j) + beta * c0(i, j);
  return r;
}

// The largest |x - y| over the m x n block of y; NaN when any difference is
// NaN, so that a NaN fails every comparison.
template <class T>
double max_diff(const DenseMatrix<T>& x, const DenseMatrix<T>& y) {
  double d = 0;
  for (int j = 1; j <= y.n; ++j)
    for (int i = 1; i <= y.m; ++i) {
      const double e = std::abs(x(i, j) - y(i, j));
      if (std::isnan(e)) return std::numeric_limits<double>::quiet_NaN();
      d = std::max(d, e);
    }
  return d;
}

// The same for two vectors, over the elements of x.
template <class T>
double max_diff(const std::vector<T>& x, const std::vector<T>& y) {
  double d = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    const double e = std::abs(x[k] - y[k]);
    if (std::isnan(e)) return std::numeric_limits<double>::quiet_NaN();
    d = std::max(d, e);
  }
  return d;
}

// ------------------------------------------------------------ Liouville space

// vec(A): the columns of the m x n block one after the other.
template <class T>
std::vector<T> vec(const DenseMatrix<T>& x) {
  std::vector<T> v;
  for (int j = 1; j <= x.n; ++j)
    for (int i = 1; i <= x.m; ++i) v.push_back(x(i, j));
  return v;
}

// y := L * x for a dense superoperator of order x.size() with leading
// dimension ldl.
template <class T>
std::vector<T> apply(const std::vector<T>& L, int ldl, const std::vector<T>& x) {
  const size_t n2 = x.size();
  std::vector<T> y(n2);
  for (size_t m = 0; m < n2; ++m)
    for (size_t r = 0; r < n2; ++r) y[r] += L[r + m * ldl] * x[m];
  return y;
}

// ------------------------------------------------------------ coordinate lists

// A sparse matrix as a list of (row, column, value), positions 1-based.
struct CooList {
  std::vector<int32_t> r, c;
  std::vector<cplx> v;
  int32_t nnz() const { return static_cast<int32_t>(v.size()); }
};

// A random sparse m x n matrix (each element nonzero with probability p), as
// a list in column-major order.
inline CooList random_list(int m, int n, double p, std::mt19937& g) {
  std::normal_distribution<double> d;
  std::uniform_real_distribution<double> u;
  CooList l;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i)
      if (u(g) < p) {
        l.r.push_back(i);
        l.c.push_back(j);
        l.v.emplace_back(d(g), d(g));
      }
  return l;
}

// The same list in a shuffled order.
inline CooList shuffled(const CooList& l, std::mt19937& g) {
  std::vector<size_t> idx(l.v.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::shuffle(idx.begin(), idx.end(), g);
  CooList s;
  for (size_t k : idx) {
    s.r.push_back(l.r[k]);
    s.c.push_back(l.c[k]);
    s.v.push_back(l.v[k]);
  }
  return s;
}

// The m x n dense form of a list; repeated positions are summed.
inline Dense to_dense(const CooList& l, int m, int n) {
  Dense x(m, n);
  for (int k = 0; k < l.nnz(); ++k) x(l.r[k], l.c[k]) += l.v[k];
  return x;
}

}  // namespace tirk::testing
