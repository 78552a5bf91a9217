// The biconjugate-gradient solver of the stationary problem in dense
// storage, with real coefficients.
//
// The hierarchy products take Hermitian conjugates of partner ADOs and are
// linear over the reals only, so every complex vector is a real vector of
// twice the length and the inner product is the real one, <x, y> = Re sum
// conj(x_i) y_i.  BiCG needs the product and its transpose for that inner
// product; an operator that provides both (and its size) is all it needs.
//
// Work storage: BicgWork -- the residual, the shadow residual, the search
// direction, the shadow direction and the product buffer, n reals each.
//
// The stop file of the settings ("stopst" in the working directory) ends
// the iteration after the pass in progress.
//
// Unlike the plain method, the iteration tests for breakdown: rho = <s, r>
// or sigma = <f, A d> equal to 0, a coefficient that is not finite, or a
// residual that is not finite stop it with a message, and the iterate keeps
// its last finite value.  Nothing non-finite leaves the solver.
//
// The recursive residual of BiCG is erratic and can drift from the true
// one, so the true residual b - A x is measured every 50 passes and
// whenever the recursion claims convergence; it alone decides convergence.
// The iteration remembers its best iterate and restarts from it with a
// fresh shadow residual when the true residual has grown far above the
// best, has not halved for many passes, or denies a claimed convergence
// (one line each).  An iteration that ends above crit hands on the best
// iterate measured when the last is worse, and the start when none beat it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "base/array.hpp"
#include "module/state.hpp"
#include "stationary/solve_result.hpp"

namespace tirk {

// A real-linear operator on real vectors of length size(), with its
// transpose for the plain real inner product.  x and y do not overlap.
class BicgProduct {
 public:
  virtual ~BicgProduct() = default;
  virtual int64_t size() const = 0;
  virtual void apply(const double* x, double* y) = 0;
  virtual void apply_transpose(const double* x, double* y) = 0;
};

// Occupations (spin 1, spin 2) of the iterate for the iteration line.
using BicgOccupations = std::function<std::pair<double, double>(const double* x)>;

// The shadow residual the iteration starts from: the residual itself (the
// plain method), or a fixed pseudo-random vector (the same for every run
// and thread count).  The stationary hierarchy needs the second: its real
// form carries a symmetry under which <s, r> of the plain start decays to
// zero while the residual stays large (from the third tier on, on
// hierarchies of small condition number).
enum class BicgShadow { residual, fixed_random };

// The iteration's own vectors, n reals each: the residual (column 1), the
// shadow residual (2), the search and shadow directions (3, 4) and the
// product buffer (5).  Storage that cannot be had stops the run with its
// name and size.
class BicgWork {
 public:
  BicgWork() = default;
  explicit BicgWork(int64_t n);
  int64_t size() const { return v_.allocated() ? v_.extent(1) : 0; }
  double* col(int k) { return v_.ptr(1, k); }
  void release();

 private:
  Array<double, 2> v_;
};

// The iteration on real vectors: x (size() reals) holds the start on entry
// and the iterate reached on return; b the right-hand side (it may lie in
// column 1 of the work, the residual: it is read before that is formed).
// maxit0, crit and the stop file from the settings; two_spins sets the
// columns of the iteration line.
SolveResult bicg_cycles(BicgProduct& a, const double* b, double* x, const SolverSettings& set, BicgWork& work,
                        const BicgOccupations& occupations, bool two_spins,
                        BicgShadow shadow = BicgShadow::residual);

// The workspace of a solve on the dense store (five vectors of its length)
// with the memory lines; the state's shared scratch of the products.
BicgWork allocate_bicg(State& s, int32_t& ierr, int32_t& iflag);
// The whole solve on the state: ADO 1 of rho made Hermitian, the right-hand
// side (1 at element (1, 1) of ADO 1), the iteration from rho, and the
// stationary report.  `a` is the BiCG hierarchy product with its transpose.
SolveResult solvebicg(State& s, BicgProduct& a, BicgWork& work);
void free_bicg(State& s, BicgWork& work);

// Modes the BiCG solver refuses, each with its line and a stop: sparse
// storage and the adiabatic mode (main program's lines), Hartree-Fock with
// a Hamiltonian rebuilt from the state (the solver's line).
void check_bicg_modes(const State& s);

}  // namespace tirk
