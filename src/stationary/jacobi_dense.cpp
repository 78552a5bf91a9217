#include "stationary/jacobi_dense.hpp"

#include "base/stop.hpp"
#include "heom/operator.hpp"
#include "io/report.hpp"
#include "stationary/calc_ax_dense.hpp"

namespace tirk {

namespace {

// The block inverse of the sweep on the Liouvillian's eigen-data.
class LiouvilleInverse final : public heom::BlockInverse {
 public:
  explicit LiouvilleInverse(const JacobiTables& t) : t_(t) {}
  double shift() const override { return t_.ejac; }
  void solve(cplx gamma, bool first, const cplx* s, cplx* t, cplx* u) const override {
    jacobi_block_solve(t_, gamma, !first, s, t, u);
  }

 private:
  JacobiTables t_;
};

}  // namespace

void calc_ax_jacobi_omp(State& s, int32_t dim0, const cplx* x, cplx* y) {
  const int32_t n = s.info1.nrho;
  if (dim0 != n) {
    report().blank();
    report().w(" error! dim0 != nrho in calc_ax_jacobi_omp ", dim0, n);
    stop_run();
  }
  const JacobiTables tab = jacobi_tables(s);
  if (tab.ejac <= 0.0 || (tab.nnz > 0 && (tab.v == nullptr || tab.lambda == nullptr))) {
    report().w(" error! calc_ax_jacobi_omp called before prelude_jacobi ");
    stop_run();
  }
  heom::Operator& op = heom::heom_operator(s);
  heom::stationary_generator(s, x, op.st);
  const LiouvilleInverse inv(tab);
  op.jacobi(op.st, inv, DenseAdosC(x, n, s.info3.nunk), DenseAdos(y, n, s.info3.nunk));
}

void DenseJacobiSweep::sweep(const cplx* x, cplx* y) { calc_ax_jacobi_omp(s_, s_.info1.nrho, x, y); }

JacobiResult solve_jacobi_dense(State& s) {
  DenseJacobiSweep sweep(s);
  const RealProduct apply = [&s](const double* x, double* y) {
    calc_ax_tfqmr_omp(s, s.info1.nrho, reinterpret_cast<const cplx*>(x), reinterpret_cast<cplx*>(y));
  };
  return solve_jacobi(s, sweep, apply);
}

}  // namespace tirk
