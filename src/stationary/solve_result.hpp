// The contract of the stationary solvers (TFQMR, BiCG, Jacobi in either
// storage).  A solver takes the operator (utility/real_operator.hpp;
// BiCG its product with the transpose), the settings below and a workspace
// of its own, allocated once per solve and released after; it needs nothing
// of the run's state.  It hands back a SolveResult: how the iteration ended,
// the work it took, the true residual of the state handed on and which
// state that is.  The solver reports; the caller decides what follows
// (convergence, the exit status, whether the saved states are replaced).
#pragma once

#include <cstdint>
#include <functional>

#include "stationary/kept_state.hpp"

namespace tirk {

// How an iteration ended.
enum class SolveInfo {
  converged,       // true residual <= crit (or the TFQMR kernel's own test met)
  small_start,     // the start already met crit: no iteration
  stopped,         // stop file
  no_convergence,  // the iteration limit (TFQMR: kernel status 4 with no restart left)
  breakdown,       // a coefficient 0 or a value not finite (TFQMR: kernel status 8)
  invalid,         // TFQMR kernel status 1, 2 or another
};

struct SolveResult {
  SolveInfo info = SolveInfo::converged;
  // Work done: TFQMR the products the kernel asked for, BiCG the passes
  // (the count the stationary report is given), Jacobi the sweep counter.
  int32_t iterations = 0;
  double error = 0.0;          // the true residual of the state handed on
  double crit = 0.0;           // the criterion the solve was held to
  int32_t restarts = 0;
  double start_error = 0.0;  // the true residual of the start
  // The state handed on: the last iterate, the best one measured when the
  // last was worse, or the start when none beat it.
  KeptState kept = KeptState::last;

  bool iterated() const { return info != SolveInfo::small_start; }
  bool converged() const { return info == SolveInfo::converged || info == SolveInfo::small_start; }
  // The state handed on meets the criterion (the caller's test: a TFQMR
  // kernel may stop on its own estimate with the true residual above crit).
  bool within_crit() const { return error <= crit; }
};

struct SolverSettings {
  int32_t maxit0 = 10000;  // TFQMR: products (the kernel gets maxit0/2 iterations); BiCG: passes; Jacobi: sweeps
  double crit = 1e-8;      // criterion of the true residual norm
  // Called by one thread whenever a true residual above crit improves on
  // the best so far (from the start's, so never with a state worse than
  // the start), with the state reached as reals: TFQMR the correction,
  // Jacobi the iterate.  May be empty.  BiCG keeps its best iterate itself.
  std::function<void(const double* x)> checkpoint;
  // Prefix of TFQMR's lines ("solve_tfqmr", or the solve of another job);
  // BiCG and Jacobi print under their own names.
  const char* who = "solve_tfqmr";
  // The stop file, tested by TFQMR at every product, by BiCG after every
  // pass, by Jacobi every 50 sweeps (null: none).
  const char* stop_file = "stopst";
  // TFQMR: when the kernel stops, a line "<who>: TFQMR converged after"
  // (status 0) or "<who>: TFQMR stopped   after" (any other) with the
  // products, before the status lines.
  bool stop_line = false;
};

}  // namespace tirk
