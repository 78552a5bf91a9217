/*
 * Turns the stationary equations into the vectors an iterative solver needs and puts its answer
 * back in the store. problem_rhs comes first: it reads the starting state, and in dense storage
 * without the bath its serial product also builds the team form that calls inside a parallel
 * region need. problem_residual can then test a trial correction without changing the store, and
 * problem_correction finally adds the accepted one. The class methods mostly hand their parts and
 * the 0-based trace row to these shared functions.
 */
#include "stationary/stationary_problem.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "heat_bath/product.hpp"
#include "hierarchy/initialize.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "sparse/storage.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/outsteady.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

void print_start_rhosys(State& s) {
  const int32_t nrho = s.info1.nrho;
  refresh_rhosys(s);
  auto& rep = tirk::report();
  rep.blank();
  rep.w("solve_tfqmr: rhosys before tfqmr cycles ");
  std::vector<double> work(static_cast<size_t>(nrho) * nrho);
  cmatout(nrho, nrho, s.matmod.rhosys.data(), work.data());
}

double final_residual(RealOperator& a, const double* x, double* r, int64_t trace_at) {
  const int64_t n = a.size();
  a.apply(x, r);
  r[trace_at] -= 1.0;
  const double norm = dnrm2_long(n, r, 1);
  tirk::report().w("solve_tfqmr: final norm ", norm);
  tirk::report().flush();
  return norm;
}

// The cast makes the whole product 64-bit: nrho = 64 with nunk = 300000 gives 2457600000 reals,
// beyond the range of int32_t.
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
  // Must follow the serial product above, which sets up what the team form reads.
  if (!team_) team_ = std::make_unique<heom::StationaryProduct>(s_);
}

StationaryProblem::StationaryProblem(State& s) : s_(s), product_(s) {
  if (s.hbmod.lhb) bath_ = std::make_unique<HeatBathOperator>(s);
}

std::array<StatePart, 2> StationaryProblem::parts() {
  const int64_t nf = product_.size();
  double* hb = s_.hbmod.lhb ? reinterpret_cast<double*>(s_.hbmod.rho_hb.data()) : nullptr;
  // Without the bath the second part is null with length 0, so the loops over parts skip it.
  return {StatePart{reinterpret_cast<double*>(s_.matmod.rho.data()), nf}, StatePart{hb, size() - nf}};
}

void StationaryProblem::make_ado1_hermitian() {
  auto& rho = s_.matmod.rho;
  const int32_t nrho = s_.info1.nrho;
  for (int32_t j = 1; j <= nrho; ++j) {
    rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
    for (int32_t i = j + 1; i <= nrho; ++i) rho(j, i, 1) = std::conj(rho(i, j, 1));
  }
}

void problem_rhs(State& s, RealOperator& a, std::span<const StatePart> parts, int64_t trace_row,
                 double* b, double* scratch) {
  const int64_t n = a.size();
  int64_t at = 0;
  for (const StatePart& p : parts) {
    if (p.n > 0) {
      if (p.data)
        daxpby(p.n, scratch + at, 1.0, p.data, 0.0, p.data);
      else
        std::fill(scratch + at, scratch + at + p.n, 0.0);
    }
    at += p.n;
  }
  a.apply(scratch, b);
  daxpby(n, scratch, 0.0, scratch, 0.0, scratch);

  print_start_rhosys(s);
  // b holds A*x0 here; negating it and then adding 1 at the trace row gives e - A*x0. If that
  // row's product is 0.98, b ends there as 0.02.
  daxpby(n, b, -1.0, b, 0.0, b);
  b[trace_row] += 1.0;
}

double problem_correction(State& s, RealOperator& a, std::span<const StatePart> parts,
                          int64_t trace_row, double* delta, double* r) {
  int64_t at = 0;
  for (const StatePart& p : parts) {
    if (p.n > 0) {
      if (p.data) {
        daxpby(p.n, p.data, 1.0, p.data, 1.0, delta + at);
        // delta becomes a copy of the updated state, because final_residual below applies the
        // operator to the full state, not to the correction.
        daxpby(p.n, delta + at, 1.0, p.data, 0.0, p.data);
      } else {
        std::fill(delta + at, delta + at + p.n, 0.0);
      }
    }
    at += p.n;
  }
  refresh_rhosys(s);
  return final_residual(a, delta, r, trace_row);
}

double problem_residual(RealOperator& a, std::span<const StatePart> parts, int64_t trace_row, VecPar& p,
                        bool master, const double* delta, double* r, double* scratch) {
  const int64_t n = a.size();
  int64_t at = 0;
  for (const StatePart& q : parts) {
    if (q.n > 0) {
      // x0 + delta with the operands of problem_correction
      if (q.data)
        daxpby(p, q.n, scratch + at, 1.0, q.data, 1.0, delta + at);
      else
        daxpby(p, q.n, scratch + at, 0.0, scratch + at, 0.0, scratch + at);
    }
    at += q.n;
  }
  a.apply(scratch, r);
  if (master) r[trace_row] -= 1.0;
  // Only the master changes the trace row, so the team waits here; otherwise a thread could sum
  // the old value into the norm.
  if (p.in_team()) {
#pragma omp barrier
  }
  const double norm = dnrm2_long(p, n, r);
  // The sign is flipped to e - A*x after the norm is taken, which it cannot change;
  // problem_correction leaves r with the opposite sign.
  daxpby(p, n, r, -1.0, r, 0.0, r);
  return norm;
}

void StationaryProblem::right_hand_side(double* b, double* scratch) {
  problem_rhs(s_, product(), parts(), dense_trace_row - 1, b, scratch);
}

double StationaryProblem::apply_correction(double* delta, double* r) {
  return problem_correction(s_, product(), parts(), dense_trace_row - 1, delta, r);
}

void StationaryProblem::report(int32_t m) { outsteady(s_, m); }

}  // namespace tirk
