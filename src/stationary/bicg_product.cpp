#include "stationary/bicg_product.hpp"

#include <algorithm>
#include <complex>

#include "base/alloc.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Element (i, j) (0-based) of ADO 1 of a real-form vector.
cplx& at(double* v, int32_t n, int32_t i, int32_t j) {
  return reinterpret_cast<cplx*>(v)[i + static_cast<int64_t>(j) * n];
}

// ADO 1 Hermitian from its strict lower triangle and the real parts of its
// diagonal.
void complete(double* v, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    at(v, n, j, j).imag(0.0);
    for (int32_t i = j + 1; i < n; ++i) at(v, n, j, i) = std::conj(at(v, n, i, j));
  }
}

// Zeros at the positions of ADO 1 that carry no unknowns.
void clear_dependent(double* v, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    at(v, n, j, j).imag(0.0);
    for (int32_t i = 0; i < j; ++i) at(v, n, i, j) = cplx(0.0, 0.0);
  }
}

// The transpose of complete(): each dependent element adds to the
// independent one it was formed from (the conjugate of its mirror), then
// is cleared.
void fold(double* v, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = j + 1; i < n; ++i) at(v, n, i, j) += std::conj(at(v, n, j, i));
  clear_dependent(v, n);
}

}  // namespace

BicgHierarchyProduct::BicgHierarchyProduct(State& s) : p_(s), n_(s.info1.nrho) {
  request_uninit(xc_, "bicg_xc", p_.size());
}

const double* BicgHierarchyProduct::prepared(const double* x, bool transpose) {
  std::copy(x, x + p_.size(), xc_.data());
  if (transpose)
    clear_dependent(xc_.data(), n_);
  else
    complete(xc_.data(), n_);
  return xc_.data();
}

void BicgHierarchyProduct::apply(const double* x, double* y) {
  if (first_) {
    report().w("calc_ax_bicg_omp: first entry");
    first_ = false;
  }
  p_.apply(prepared(x, false), y);
  clear_dependent(y, n_);
}

void BicgHierarchyProduct::apply_transpose(const double* x, double* y) {
  if (first_t_) {
    report().w("calc_atrx_bicg_omp: first entry");
    first_t_ = false;
  }
  p_.apply_transpose(prepared(x, true), y);
  fold(y, n_);
}

SolveResult solve_bicg_dense(State& s) {
  check_bicg_modes(s);
  int32_t ierr = 0, iflag = 0;
  BicgWork work = allocate_bicg(s, ierr, iflag);
  BicgHierarchyProduct a(s);
  const SolveResult r = solvebicg(s, a, work);
  free_bicg(s, work);
  return r;
}

}  // namespace tirk
