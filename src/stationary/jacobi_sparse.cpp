/*
 * Sweeps over the packed store, which holds lunk_spa complex values, and hands that sweep to the
 * shared solve with the sparse product. The eigen-data and the sparse layout both come from the
 * state, so they must be in place before the first sweep.
 */
#include "stationary/jacobi_sparse.hpp"

#include <vector>

#include "base/stop.hpp"
#include "assembly/job_operator.hpp"
#include "io/report.hpp"
#include "stationary/sparse_problem.hpp"

namespace tirk {

void calc_ax_jacobi_spa_omp(State& s, int64_t ldim, const cplx* x, cplx* y) {
  auto& rep = report();
  if (!s.jobinfo.lsparse) {
    rep.blank();
    rep.w("calc_ax_jacobi_spa_omp: error entry, lsparse = ", s.jobinfo.lsparse);
    stop_run();
  }
  if (ldim != s.sparsemod.lunk_spa) {
    rep.blank();
    rep.w("calc_ax_jacobi_spa_omp: error dimension, ldim != lunk_spa ", ldim, s.sparsemod.lunk_spa);
    stop_run();
  }
  const JacobiTables tab = sweep_tables(s, "calc_ax_jacobi_spa_omp");
  if (s.jacobimod.ncall_sweep == 0) {
    rep.blank();
    rep.w("calc_ax_jacobi_spa_omp: first entry");
    rep.w("calc_ax_jacobi_spa_omp: nnzjac = ", tab.nnz);
    rep.w("calc_ax_jacobi_spa_omp:   ejac = ", tab.ejac * hbar);
    rep.flush();
  }
  ++s.jacobimod.ncall_sweep;
  heom::Operator& op = heom::heom_operator_any_store(s);
  const SparseAdosC xs = store_view(s, x);
  {
    // ADO 1 of x, for a generator that follows it (the mean field, which
    // the solver refuses; the generator's other parts do not read it)
    std::vector<cplx> x1(static_cast<size_t>(xs.n) * xs.n);
    // The generator takes ADO 1 as a full n x n block, so its stored elements are unpacked first;
    // n = 2 gives 4 entries.
    xs.expand(1, x1.data());
    heom::stationary_generator(s, x1.data(), op.st);
  }
  const LiouvilleInverse inv(tab);
  op.jacobi_sparse(op.st, inv, xs, y);
}

void SparseJacobiSweep::sweep(const cplx* x, cplx* y) {
  calc_ax_jacobi_spa_omp(s_, s_.sparsemod.lunk_spa, x, y);
}

SolveResult solve_jacobi_sparse(State& s, JacobiWork& work) {
  SparseJacobiSweep sweep(s);
  // Built before the layout, which takes its trace row from it: the row imposed after each sweep
  // is then the one the residual uses.
  SparseStationaryProduct a(s);
  return solve_jacobi(s, work, sweep, a, JacobiLayout::sparse(s, a.trace_at()), JacobiStore::sparse(s));
}

}  // namespace tirk
