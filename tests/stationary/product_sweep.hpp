// The exact block-Jacobi sweep formed from the dense stationary product,
// the reference of the solver's own sweep.
#pragma once

#include <cstdint>
#include <vector>

#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/jacobi.hpp"

namespace tirk::testing {

// y = x + (ejac - D)^-1 A' x with A' the generator: the dense product with
// the trace row put back (the generator's element (1, 1) of ADO 1 is minus
// the rest of its diagonal: it conserves the trace).  The damping of each
// ADO is read off the product of the identity placed in that ADO alone.
class ProductSweep : public JacobiSweep {
 public:
  explicit ProductSweep(State& s) : s_(s) {
    const int n = s.info1.nrho;
    nn_ = static_cast<int64_t>(n) * n;
    const int64_t nunk = s.info3.nunk;
    ax_.assign(static_cast<size_t>(nn_ * nunk), cplx(0.0, 0.0));
    std::vector<cplx> probe(ax_.size(), cplx(0.0, 0.0));
    gamma_.assign(static_cast<size_t>(nunk), cplx(0.0, 0.0));
    ReportCapture quiet;
    for (int64_t i = 1; i < nunk; ++i) {
      for (int k = 0; k < n; ++k) probe[static_cast<size_t>(i * nn_ + k * (n + 1))] = 1.0;
      calc_ax_tfqmr_omp(s, n, probe.data(), ax_.data());
      gamma_[static_cast<size_t>(i)] = ax_[static_cast<size_t>(i * nn_)];
      for (int k = 0; k < n; ++k) probe[static_cast<size_t>(i * nn_ + k * (n + 1))] = 0.0;
    }
    u_.resize(static_cast<size_t>(nn_));
    t_.resize(static_cast<size_t>(nn_));
  }
  void sweep(const cplx* x, cplx* y) override {
    const int n = s_.info1.nrho;
    const JacobiTables tab = jacobi_tables(s_);
    calc_ax_tfqmr_omp(s_, n, x, ax_.data());
    cplx rest(0.0, 0.0);
    for (int k = 1; k < n; ++k) rest += ax_[static_cast<size_t>(k * (n + 1))];
    ax_[0] = -rest;
    for (int64_t i = 0; i < s_.info3.nunk; ++i) {
      jacobi_block_solve(tab, gamma_[static_cast<size_t>(i)], i > 0, ax_.data() + i * nn_, t_.data(), u_.data());
      for (int64_t k = 0; k < nn_; ++k) y[i * nn_ + k] = x[i * nn_ + k] + t_[static_cast<size_t>(k)];
    }
  }

 private:
  State& s_;
  int64_t nn_ = 0;
  std::vector<cplx> ax_, gamma_, u_, t_;
};

}  // namespace tirk::testing
