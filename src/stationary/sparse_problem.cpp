/*
 * Joins the sparse ADO store to the stationary solvers by presenting its complex values as a real
 * vector with one extra complex unknown. Constructing the product prepares the operator, the
 * generator and the trace row; applying it then maps one such vector to another. The problem class
 * forms right-hand sides from the store, adds the solver's correction back to it and writes
 * results to file. The perturbation job spans two runs: the first saves its residual, the second
 * solves with it and updates the store.
 */
#include "stationary/sparse_problem.hpp"

#include <omp.h>

#include <algorithm>
#include <span>
#include <vector>

#include "adiabatic/prepare_ad.hpp"
#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "assembly/trun.hpp"
#include "hierarchy/initialize.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "sparse/perturb.hpp"
#include "sparse/storage.hpp"
#include "sparse/store.hpp"
#include "sparse/state_pattern.hpp"
#include "utility/coo.hpp"
#include "stationary/outsteady.hpp"
#include "stationary/stationary_problem.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

SparseAdosC store_view(const State& s, const cplx* val) { return sparse_ados(s, val); }

// The order matters: the operator has to exist before the generator can be set in op_->st, and
// rho1_ must be expanded from the store before the generator is built from it.
SparseStationaryProduct::SparseStationaryProduct(State& s) : s_(s), lunk_(s.sparsemod.lunk_spa) {
  auto& rep = report();
  const int32_t n = s.info1.nrho;
  heom::heom_operator_any_store(s);
  op_ = s.heom_op;
  // The trace row: the first stored diagonal element of ADO 1.
  const SparseAdosC v = store_view(s, s.sparsemod.rho_spa.data());
  // -1 marks that no diagonal element was found, in which case the trace condition has no row to
  // replace and the run stops. If ADO 1 starts at position 0 and stores (1,2), (2,2), (3,3), the
  // result is 1.
  trace_at_ = -1;
  for (int64_t k = v.start(1); k < v.start(1) + v.count(1); ++k)
    if (v.irow[k] == v.icol[k]) {
      trace_at_ = k;
      break;
    }
  if (trace_at_ < 0) {
    rep.blank();
    rep.w("calc_ax_tfqmr_spa_omp: error! no diagonal element of the reduced density matrix is stored ");
    stop_run();
  }
  if (s.statmod.ncall_ax == 0) {
    rep.blank();
    rep.w("calc_ax_tfqmr_spa_omp: first entry");
  }
  ++s.statmod.ncall_ax;
  request(rho1_, "rho1_spa", n, n);
  v.expand(1, rho1_.data());
  // Without lhf apply does not rebuild this generator; with lhf it is built again from each
  // argument.
  heom::stationary_generator(s, rho1_.data(), op_->st);
  if (s.jobinfo.ltrun_der) prelude_trun(s, rho1_);
  // the adiabatic tables once per run, with H at the stationary time
  if (s.adiabatic.lad && !s.matmod.zgelvl.allocated()) prepare_ad(s);
}

SparseAdosC SparseStationaryProduct::view(const double* x) const {
  // Reals 2k and 2k+1 of the vector are the real and imaginary part of complex value k.
  return store_view(s_, reinterpret_cast<const cplx*>(x));
}

void SparseStationaryProduct::apply(const double* x, double* y) {
  const SparseAdosC xs = view(x);
  if (s_.matmod.lhf) {
    // the mean field follows ADO 1 of x (serial work, one thread of a team)
    if (omp_in_parallel()) {
#pragma omp single
      {
        xs.expand(1, rho1_.data());
        heom::stationary_generator(s_, rho1_.data(), op_->st);
      }
    } else {
      xs.expand(1, rho1_.data());
      heom::stationary_generator(s_, rho1_.data(), op_->st);
    }
  }
  op_->stationary_sparse(op_->st, xs, reinterpret_cast<cplx*>(y), trace_at_);
}

void write_sparse_values(const State& s, const std::string& name, int32_t tiers, const cplx* base,
                         const cplx* delta) {
  const auto& i1 = s.info1;
  const auto& sp = s.sparsemod;
  std::vector<cplx> buf;
  SafeReplace out(name);
  {
    // The inner block ends the writer's life before the commit, so the temporary is closed when it
    // takes the place of the old file.
    StreamWriter w(out.temp());
    w.write(i1.norbs, i1.nspin, i1.ncor, tiers, i1.nalf, s.info3.nunk);
    for (int64_t j = 1; j <= s.info3.nunk; ++j) {
      const int32_t n = sp.nnz_spa(j);
      // An empty ADO gets no record at all, and records carry no ADO number, so they can be
      // matched to ADOs only with the pattern's counts.
      if (n <= 0) continue;
      // ind_spa counts from 1: an index of 5 with 3 elements covers positions 4 to 6 of base and
      // delta.
      const int64_t a = sp.ind_spa(j) - 1;
      buf.resize(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k)
        buf[static_cast<size_t>(k)] = delta ? base[a + k] + delta[a + k] : base[a + k];
      w.write(std::span<const cplx>(buf.data(), buf.size()));
    }
    w.close();
  }
  out.commit();
  // the pattern it was saved on, so that a copy read as a saved state is
  // checked like one
  write_state_pattern(s, name, tiers);
}

void write_sparse_estimate(const State& s, const std::string& name, const double* delta) {
  write_sparse_values(s, name, s.adiabatic1.ntot, s.sparsemod.rho_spa.data(),
                      reinterpret_cast<const cplx*>(delta));
}

SparseStationaryProblem::SparseStationaryProblem(State& s) : s_(s), product_(s) {}

// Changes the stored values in place; w is only dense working space of nrho^2 elements.
void sparse_ado1_hermitian(State& s) {
  auto& sp = s.sparsemod;
  const int32_t n = s.info1.nrho;
  std::vector<cplx> w(static_cast<size_t>(n) * n);
  CooView a = ado_coo(sp, 1);
  zmat_herm_coo('u', a.nnz, a.val, a.row, a.col, w.data(), n, n);
}

void SparseStationaryProblem::make_ado1_hermitian() { sparse_ado1_hermitian(s_); }

std::array<StatePart, 2> SparseStationaryProblem::parts() {
  // [rho_spa, 0]: the extra unknown has no storage and is held at 0
  const int64_t n = size();
  // With 10 stored values n is 22: the first part covers 20 reals, and the null pointer stands for
  // the last 2. Together the parts must span the whole vector.
  return {StatePart{reinterpret_cast<double*>(s_.sparsemod.rho_spa.data()), n - 2}, StatePart{nullptr, 2}};
}

void SparseStationaryProblem::right_hand_side(double* b, double* scratch) {
  // The trace position counts complex values, so doubling it gives the index of its real part: 3
  // becomes 6.
  problem_rhs(s_, product_, parts(), 2 * product_.trace_at(), b, scratch);
}

double SparseStationaryProblem::apply_correction(double* delta, double* r) {
  return problem_correction(s_, product_, parts(), 2 * product_.trace_at(), delta, r);
}

void SparseStationaryProblem::report(int32_t m) { outsteady(s_, m); }

void SparseStationaryProblem::write_perturbation_rhs(double* b, double* scratch) {
  const int64_t n = size();
  right_hand_side(b, scratch);  // e - A*rho_0
  // Flips the sign so that A*rho_0 - e is what gets saved; the second operand only fills the
  // argument list, its factor being 0. The second run negates once more to recover its right-hand
  // side.
  daxpby(n, b, -1.0, b, 0.0, b);
  // Qualified because the member function report hides the free one inside this class.
  auto& rep = tirk::report();
  rep.blank();
  rep.w("solve_tfqmr: initial norm ", dnrm2_long(n, b, 1));
  write_rhs_spa_per(s_, reinterpret_cast<const cplx*>(b));
  rep.w("solve_tfqmr: <rhs_spa.per> updated ");
  rep.flush();
}

void SparseStationaryProblem::perturbation_rhs(double* b) {
  const Sparsemod& sp = s_.sparsemod;
  // Loaded by the job's start in step 2; anything else is a fault of the
  // caller, not of the files.
  if (!sp.rhs_spa.allocated() || sp.rhs_spa.size() != sp.lunk_spa + 1) {
    tirk::report().w(" internal error: the perturbation solve has no right-hand side of lunk_spa + 1 values ");
    stop_run();
  }
  const int64_t n = size();
  const double* r = reinterpret_cast<const double*>(sp.rhs_spa.data());
  daxpby(n, b, -1.0, r, 0.0, r);
}

// The order counts: the store gains delta before refresh_rhosys and before the file is written, so
// both see the new state. The product acts on delta alone, because the equation solved is the one
// for the correction.
double SparseStationaryProblem::apply_perturbation(const double* delta, const double* b, double* r) {
  const int64_t n = size();
  double* state = reinterpret_cast<double*>(s_.sparsemod.rho_spa.data());
  // The last two reals of delta belong to the extra unknown, which has no place in the store; the
  // residual below still includes them.
  daxpby(n - 2, state, 1.0, state, 1.0, delta);
  refresh_rhosys(s_);
  product_.apply(delta, r);
  daxpby(n, r, 1.0, r, -1.0, b);
  write_rho_spa_per(s_);
  auto& rep = tirk::report();
  rep.w("solve_tfqmr: <rho_spa.per> updated ");
  rep.flush();
  const double norm = dnrm2_long(n, r, 1);
  rep.w("solve_tfqmr: final norm ", norm);
  rep.flush();
  return norm;
}

}  // namespace tirk
