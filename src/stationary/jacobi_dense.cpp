/*
 * Runs one dense block-Jacobi sweep through the hierarchy operator and hands it, with the dense
 * stationary product, to the shared solve. Each sweep takes the eigen-data from the state, sets
 * the operator's stationary generator from the iterate, then applies the block inverses.
 */
#include "stationary/jacobi_dense.hpp"

#include "base/stop.hpp"
#include "assembly/job_operator.hpp"
#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/stationary_problem.hpp"

namespace tirk {

void calc_ax_jacobi_omp(State& s, int32_t dim0, const cplx* x, cplx* y) {
  auto& rep = report();
  const int32_t n = s.info1.nrho;
  const JacobiTables tab = sweep_tables(s, "calc_ax_jacobi_omp");
  if (s.jacobimod.ncall_sweep == 0) {
    rep.w("calc_ax_jacobi_omp: first entry");
    rep.w("calc_ax_jacobi_omp: nnzjac = ", tab.nnz);
    rep.w("calc_ax_jacobi_omp:   ejac = ", tab.ejac * hbar);
    rep.flush();
  }
  ++s.jacobimod.ncall_sweep;
  if (dim0 != n) {
    rep.blank();
    rep.w(" error! dim0 != nrho in calc_ax_jacobi_omp ", dim0, n);
    stop_run();
  }
  heom::Operator& op = heom::heom_operator(s);
  // x can be passed whole because its first n*n entries are ADO 1; op.st has to be set before
  // op.jacobi reads it.
  heom::stationary_generator(s, x, op.st);
  const LiouvilleInverse inv(tab);
  op.jacobi(op.st, inv, DenseAdosC(x, n, s.info3.nunk), DenseAdos(y, n, s.info3.nunk));
}

void DenseJacobiSweep::sweep(const cplx* x, cplx* y) { calc_ax_jacobi_omp(s_, s_.info1.nrho, x, y); }

SolveResult solve_jacobi_dense(State& s, JacobiWork& work) {
  DenseJacobiSweep sweep(s);
  DenseStationaryProduct a(s);
  return solve_jacobi(s, work, sweep, a, JacobiLayout::dense_problem(s.info1.nrho, a.size()), JacobiStore::dense(s));
}

}  // namespace tirk
