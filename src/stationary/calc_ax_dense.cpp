/*
 * Applies the stationary hierarchy generator to dense ADOs: each call sets up op.st from s and x,
 * then lets the operator write y.
 */
#include "stationary/calc_ax_dense.hpp"

#include <algorithm>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "assembly/job_operator.hpp"
#include "assembly/trun.hpp"
#include "io/report.hpp"

namespace tirk {

void calc_ax_tfqmr_omp(State& s, int32_t dim0, const cplx* x, cplx* y) {
  auto& rep = report();
  const int32_t n = s.info1.nrho;
  const bool first = s.statmod.ncall_ax == 0;
  if (first) rep.w("calc_ax_tfqmr_omp: first entry");
  // first was read before this increment, so the eigen-data step below runs on the call that found
  // the counter at 0.
  ++s.statmod.ncall_ax;
  if (dim0 != n) {
    rep.blank();
    rep.w(" error! dim0 != nrho in calc_ax_tfqmr_omp ", dim0, n);
    stop_run();
  }
  heom::Operator& op = heom::heom_operator(s);
  if (first && s.jobinfo.ltrun_der) {
    // the truncation's eigen-data, from ADO 1 of the first argument
    prelude_trun_ado1(s, x);
  }
  heom::stationary_generator(s, x, op.st);
  op.stationary(op.st, DenseAdosC(x, n, s.info3.nunk), DenseAdos(y, n, s.info3.nunk));
}

}  // namespace tirk
