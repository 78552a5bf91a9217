#include "stationary/stationary_problem.hpp"

#include <omp.h>

#include <vector>

#include "hierarchy/initialize.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/outsteady.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

DenseStationaryProduct::DenseStationaryProduct(State& s)
    : s_(s), n_(2 * static_cast<int64_t>(s.info1.nrho) * s.info1.nrho * s.info3.nunk) {}

void DenseStationaryProduct::apply(const double* x, double* y) {
  if (omp_in_parallel()) {
    if (!team_) {
#pragma omp single
      {
        report().w(" internal error: the dense product was called in a team before its set-up ");
        stop_run();
      }
    }
    team_->apply(x, y);
    return;
  }
  calc_ax_tfqmr_omp(s_, s_.info1.nrho, reinterpret_cast<const cplx*>(x), reinterpret_cast<cplx*>(y));
  if (!team_) team_ = std::make_unique<heom::StationaryProduct>(s_);
}

StationaryProblem::StationaryProblem(State& s) : s_(s), product_(s) {}

void StationaryProblem::make_ado1_hermitian() {
  auto& rho = s_.matmod.rho;
  const int32_t nrho = s_.info1.nrho;
  for (int32_t j = 1; j <= nrho; ++j) {
    rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
    for (int32_t i = j + 1; i <= nrho; ++i) rho(j, i, 1) = std::conj(rho(i, j, 1));
  }
}

void StationaryProblem::right_hand_side(double* b, double* scratch) {
  const int64_t n = size();
  const int32_t nrho = s_.info1.nrho;
  const double* state = reinterpret_cast<const double*>(s_.matmod.rho.data());
  daxpby(n, scratch, 1.0, state, 0.0, state);
  product_.apply(scratch, b);
  daxpby(n, scratch, 0.0, scratch, 0.0, scratch);

  refresh_rhosys(s_);
  auto& rep = tirk::report();
  rep.blank();
  rep.w("solve_tfqmr: rhosys before tfqmr cycles ");
  {
    std::vector<double> work(static_cast<size_t>(nrho) * nrho);
    cmatout(nrho, nrho, s_.matmod.rhosys.data(), work.data());
  }
  daxpby(n, b, -1.0, b, 0.0, b);
  b[dense_trace_row - 1] += 1.0;
}

double StationaryProblem::apply_correction(double* delta, double* r) {
  const int64_t n = size();
  double* state = reinterpret_cast<double*>(s_.matmod.rho.data());
  daxpby(n, state, 1.0, state, 1.0, delta);
  daxpby(n, delta, 1.0, state, 0.0, state);
  refresh_rhosys(s_);
  product_.apply(delta, r);
  r[dense_trace_row - 1] -= 1.0;
  const double norm = dnrm2_long(n, r, 1);
  tirk::report().w("solve_tfqmr: final norm ", norm);
  tirk::report().flush();
  return norm;
}

void StationaryProblem::report(int32_t m) { outsteady(s_, m); }

}  // namespace tirk
