// The shifted block-Jacobi solver of the stationary problem A*rho = e.
//
// Every ADO's equation is its own diagonal block D_i (the commutator with
// the stationary Hamiltonian plus the damping of its drawers) and the
// couplings O_i to other ADOs.  One sweep solves every block against the
// couplings of the current iterate, shifted by ejac > 0:
//
//   (ejac - D_i) y_i = ejac x_i + O_i(x),   i.e.  y = x + (ejac - D)^-1 A' x,
//
// with A' the generator without the trace row.  The block inverse is taken
// in the eigenbasis of the system Liouvillian L = [H, .], prepared once per
// solve by prelude_jacobi: D_i = -iL + gamma_i, so one decomposition serves
// every ADO.
//
// The generator conserves Tr rho_1, so its equations of the diagonal of
// ADO 1 are linearly dependent and a sweep alone would keep whatever trace
// the start had.  The solver therefore treats the trace row of the problem,
// the one the stationary product of the storage uses (dense_trace_row in
// dense storage, the product's trace_at() in sparse storage), as one more
// Jacobi row after every sweep: that element of ADO 1 is solved from
// Tr y_1 = 1 with the other (stored) diagonal elements of the new iterate.
// The fixed point is then the solution of A*rho = e whatever the start, and
// the residual ||A x - e|| is measured with the same row and product.
//
// Work storage: JacobiWork (n, 2) -- column 1 the iterate x (the start on
// entry), column 2 the new iterate of a sweep or A*x.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/array.hpp"
#include "heom/jacobi_policy.hpp"
#include "module/state.hpp"
#include "stationary/solve_result.hpp"
#include "utility/real_operator.hpp"
#include "stationary/tfqmr_solver.hpp"

namespace tirk {

// The eigen-data of the system Liouvillian as a sweep reads it.
struct JacobiTables {
  const cplx* v = nullptr;       // kept eigenvectors, columns 1..nnz, leading dimension nrho^2
  const double* lambda = nullptr;  // their eigenvalues
  int32_t nrho = 0;
  int32_t nnz = 0;
  double ejac = 0;  // the shift, internal frequency units
};
JacobiTables jacobi_tables(const State& s);
// The same for a sweep: a run that has not been through prelude_jacobi
// ends with a line naming the sweep (who).
JacobiTables sweep_tables(const State& s, const char* who);

// t := (ejac - gamma + iL)^-1 s for one nrho x nrho block (column-major,
// leading dimension nrho): the parts of s along the kept eigenvectors are
// divided by ejac - gamma + i lambda_k, the rest of s (its part in the null
// space of L) by ejac - gamma.  With gap_test, a block whose ejac - gamma
// has modulus <= 1e-12 gets its null-space part dropped and its kept parts
// divided by i lambda_k (ADO 1 is solved without the test).  u is work of
// nnz complex numbers.  No allocation; safe on thread-private data.  Its
// two library products take the caller's thread setting: the sweeps call it
// with the library held to one thread (a threaded product splits its sums
// by its team's size).
void jacobi_block_solve(const JacobiTables& tab, cplx gamma, bool gap_test, const cplx* s, cplx* t,
                        cplx* u);

// The block inverse of a sweep, on the Liouvillian's eigen-data, as the
// hierarchy operator's Jacobi policies see it.
class LiouvilleInverse final : public heom::BlockInverse {
 public:
  explicit LiouvilleInverse(const JacobiTables& t) : t_(t) {}
  double shift() const override { return t_.ejac; }
  // two products with the nrho^2 x nnz eigenvectors
  double work() const override {
    return 2.0 * static_cast<double>(t_.nrho) * t_.nrho * static_cast<double>(t_.nnz);
  }
  void solve(cplx gamma, bool first, const cplx* s, cplx* t, cplx* u) const override {
    jacobi_block_solve(t_, gamma, !first, s, t, u);
  }

 private:
  JacobiTables t_;
};

// One sweep of the iteration on dense ADO stores (nrho, nrho, nunk):
// y_i := (ejac - D_i)^-1 (ejac x_i + O_i(x)) for every ADO i, every element
// of y written.  The trace row plays no part in it (the solver imposes it).
class JacobiSweep {
 public:
  virtual ~JacobiSweep() = default;
  virtual void sweep(const cplx* x, cplx* y) = 0;
};

// Where the iteration finds the trace of ADO 1 in its vector of n reals:
// the complex positions (0-based) of ADO 1's (stored) diagonal, the one of
// them that carries the trace row, and the length of the ADO part (the
// complex entries after it, the extra unknown of the sparse problem, are
// kept 0: its equation is y = x with right-hand side 0).
struct JacobiLayout {
  int64_t n = 0;          // reals of the vector
  int64_t ado_reals = 0;  // reals of the ADO part
  std::vector<int64_t> diag;
  int64_t trace_at = 0;
  // ADO 1 as a density matrix: its elements (i, j), (j, i), i < j, as pairs
  // of complex offsets.  Empty: ADO 1 is left as the sweep gives it.
  std::vector<std::pair<int64_t, int64_t>> herm_pairs;
  bool hermitian = false;

  // Dense storage of ADOs of order nrho: the trace row at dense_trace_row.
  static JacobiLayout dense(int32_t nrho, int64_t n);
  // The same for the stationary problem, ADO 1 kept Hermitian.
  static JacobiLayout dense_problem(int32_t nrho, int64_t n);
  // Sparse storage: ADO 1's stored diagonal, the trace row at trace_at
  // (the sparse product's), one extra complex entry after the store; ADO
  // 1 kept Hermitian where its stored elements come in transposed pairs.
  static JacobiLayout sparse(const State& s, int64_t trace_at);

  // The trace row on an iterate: element trace_at := trace - the other
  // diagonal elements of ADO 1, so that Tr y_1 = trace in both its real and
  // its imaginary part; the entries after the ADO part := 0.  With
  // hermitian, ADO 1 first becomes its Hermitian part (each pair conjugate
  // to the last bit, the diagonal real): the products read a conjugate
  // partner as x^H, so they presume ADO 1 Hermitian, and the state saved
  // is read back Hermitian; its residual is then the one measured here.
  void impose(cplx trace, cplx* y) const;
  // Sum of the real parts of ADO 1's diagonal (0 when none is stored).
  double trace(const cplx* y) const;
};

// The iteration's own vectors: n reals in two columns.  Storage that
// cannot be had stops the run with its name and size.
class JacobiWork {
 public:
  JacobiWork() = default;
  explicit JacobiWork(int64_t n);
  int64_t size() const { return v_.allocated() ? v_.extent(1) : 0; }
  double* x() { return v_.ptr(1, 1); }
  double* y() { return v_.ptr(1, 2); }
  void release();

 private:
  Array<double, 2> v_;
};

// The iteration alone: x of the work holds the start (lay.n reals, the size
// of the product a); the right-hand side is e*trace, zero but for the trace
// row (a sweep has no source term elsewhere).  Initial norm, sweeps with
// their lines, the trace row after each, the true residual, the checkpoint
// of the settings (given the iterate each time its residual improves on the
// best so far, starting from the start's), the stop file and the
// convergence test every 50 sweeps, the sweep limit maxit0; a sweep whose
// result is not finite ends it.  x ends holding the iterate reached (always
// finite when the start was), whose residual is then measured: when it is
// above the best measured, result.kept says whether the one to hand on is
// the iterate last given to the checkpoint (best) or the start (no iterate
// beat it), and result.error is that one's residual.
SolveResult jacobi_cycles(const JacobiLayout& lay, cplx trace, JacobiSweep& sweep, RealOperator& a,
                          const SolverSettings& set, JacobiWork& work);

// "variables.jac": the dense checkpoint of iterate x, in the layout of the
// dense saved states, written through a temporary file and renamed over
// the previous one.  A failed write keeps the previous file, prints a
// warning and lets the solve go on.
void write_jacobi_checkpoint(const State& s, const cplx* x, const std::string& name = "variables.jac");
// "rho_spa.jac": the sparse checkpoint of iterate x (its lunk_spa stored
// values), in the layout of the sparse state files, replaced the same way.
void write_sparse_jacobi_checkpoint(const State& s, const cplx* x, const std::string& name = "rho_spa.jac");

// The eigen-decomposition of the system Liouvillian (zmatjac, dvaljac,
// nnzjac) and the shift ejac, suggested or read from group jacobi.
void prelude_jacobi(State& s);
// Group jacobi: true with lread_jacobi, e_jacobi then the shift read (deck
// energy unit), positive and at most 1e100; refused otherwise.  With
// warn, an e_jacobi given without lread_jacobi is named (the check before
// the job warns; the solve's own read does not warn again).
bool read_jacobi_group(const Deck& deck, double& e_jacobi, bool warn = false);

// The ADO store a solve starts from and hands its state back to, as the
// storage gives it: its values as reals (the layout's ado_reals of them),
// the preparation of ADO 1 before the first sweep (made Hermitian, its
// trace checked: dense storage stops on a trace other than 1, sparse
// storage warns) and the checkpoint writer ("variables.jac" or
// "rho_spa.jac").  The storage is chosen once, by the caller that builds
// it; the solve itself never asks.
struct JacobiStore {
  double* values = nullptr;
  void (*prepare_ado1)(State& s) = nullptr;
  void (*checkpoint)(const State& s, const cplx* x) = nullptr;

  static JacobiStore dense(State& s);
  static JacobiStore sparse(State& s);
};

// The workspace of a solve in the storage of the run (lsparse), with the
// memory lines; prelude_jacobi's Liouville-space work (tmpmatmod.jacprelude)
// in the state.
JacobiWork allocate_jacobi(State& s, int32_t& ierr);
// The whole solve on the state, one body for either storage: ADO 1 of the
// store prepared (store.prepare_ado1), prelude_jacobi, the iteration from
// the store with the stationary product a for the residual, the state
// reached back in the store (the best iterate measured when the last was
// worse, the start when none beat it), the final norm and the stationary
// report; a checkpoint (store.checkpoint) of every iterate better than the
// best so far.  Returns how the iteration ended, with the residual of that
// state.
SolveResult solve_jacobi(State& s, JacobiWork& work, JacobiSweep& sweep, RealOperator& a, const JacobiLayout& lay,
                         const JacobiStore& store);
void free_jacobi(State& s, JacobiWork& work);

// The main program's Jacobi solve in the storage of the run: the modes it
// refuses, the workspace, the sweep and product of the storage, the solve.
SolveResult solve_jacobi_job(State& s);

// Modes the Jacobi solver refuses, each with its line and a stop: the
// adiabatic mode, the steady-state perturbation (main program's lines), the
// heat bath, Hartree-Fock and the terminal-tier truncation (the solver's).
void check_jacobi_modes(const State& s);

}  // namespace tirk
