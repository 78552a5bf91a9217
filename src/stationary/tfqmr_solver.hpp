// The transpose-free QMR solve of the stationary problem.
//
// tfqmr_iterate is the iteration alone, on any real operator: the
// reverse-communication kernel (utility/tfqmr.hpp) with the true residual
// measured every 50 products, the stop file "stopst", and a restart from
// the iterate reached when the kernel stops on stagnation.  solve_tfqmr
// puts it between the stationary problem's right-hand side and correction
// (stationary/stationary_problem.hpp).
//
// Work storage: TfqmrWork (n, 9) -- column 1 the correction (after the
// solve the new state), column 2 the right-hand side, columns 3..9 the
// kernel's work, column 9 also the true residual.
#pragma once

#include <cstdint>
#include <functional>

#include "module/state.hpp"
#include "stationary/ado_scale.hpp"
#include "utility/tfqmr.hpp"
#include "stationary/solve_result.hpp"
#include "utility/real_operator.hpp"
#include "stationary/stationary_problem.hpp"

namespace tirk {

// The settings of the iteration (solve_result.hpp); its checkpoint is
// given the correction reached.
struct TfqmrSettings : SolverSettings {
  TfqmrSettings() = default;
  // the common settings alone (no problem residual, no scaling)
  explicit TfqmrSettings(const SolverSettings& common) : SolverSettings(common) {}
  // The problem's own true residual of a whole correction x (a.size()
  // reals): r := b - A x formed as the problem forms it when the correction
  // is applied (e - A (rho_0 + x) from the store), its norm returned, the
  // same on every thread.  Called by every thread of the team when the
  // iteration runs in one (p in team, master its thread 0), else by the
  // calling thread; scratch holds a.size() reals.  Convergence is decided on
  // it and a restart starts from it.  Empty: b - A x on the work columns.
  std::function<double(VecPar& p, bool master, const double* x, double* r, double* scratch)> residual;
  // Right scaling of the unknowns (ado_scale.hpp): the kernel runs on A D
  // and the correction handed on (and to the checkpoint and residual) is
  // D y.  Null: none.
  const AdoScale* scale = nullptr;
  // The solver of the same problem to name when TFQMR ends above crit
  // short of the rounding floor (e.g. "the Jacobi solver, methodss = 4");
  // null: none is named.
  const char* other_solver = nullptr;
};

// The iteration's work columns, n reals each (see above).
using TfqmrWork = Array<double, 2>;

// The workspace of a solve of the run's stationary problem, with the memory
// lines; the products' shared scratch in the state.
TfqmrWork allocate_tfqmr(State& s, int32_t& istat);
// The whole solve on the state (dense, sparse or the steady-state
// perturbation): right-hand side, iteration, correction and report.
SolveResult solve_tfqmr(State& s, TfqmrWork& work);
void free_tfqmr(State& s, TfqmrWork& work);
// The main program's TFQMR solve: allocate_tfqmr, solve_tfqmr, free_tfqmr.
SolveResult solve_tfqmr_job(State& s);

// The iteration on the work columns (at least a.size() rows, 9 columns),
// column 2 holding the right-hand side; column 1 ends holding the correction
// reached.  Prints the initial norm, the true residuals, the kernel's status
// lines and one line per restart.
//
// A run of the kernel that stops on stagnation (status 4 before its
// iteration limit), whose own convergence test the true residual does not
// bear out, or whose true residual has not halved over 250 products while
// the run can get no further (far above the recursion's bound, at the
// run's relative rounding, or near the rounding of the products) is
// followed by a new run from the iterate reached, with the true residual as
// its right-hand side, until the residual is below crit or maxit0 products
// are spent.  Only at the rounding floor (the true residual within a factor
// 100 of the rounding of the products, measured where the run ends, and
// not half of the run's start) does the solve end early.  A residual on a
// plateau that the recursion's bound follows goes on in the same run.
//
// Convergence is the true residual of the whole correction (set.residual
// when given) at or below crit, measured every 50 products; "converged"
// lines are printed only for a true residual within crit.  A solve that
// ends above crit short of the floor names set.other_solver.
//
// Column 1 ends holding the correction with the smallest true residual
// measured (every 50 products, at each restart and at the end): the last
// one unless an earlier one was better, and zero when none beat the start
// (result.kept says which; result.error is its residual).
//
// With a.team() the whole iteration runs in one parallel region (the
// operator called by every thread); otherwise from the calling thread, the
// kernel's vector work on all threads.  Both give the same bits.
SolveResult tfqmr_iterate(RealOperator& a, Array<double, 2>& work, const TfqmrSettings& set);
// The same with the common settings alone.
inline SolveResult tfqmr_iterate(RealOperator& a, Array<double, 2>& work, const SolverSettings& set) {
  return tfqmr_iterate(a, work, TfqmrSettings(set));
}

}  // namespace tirk
