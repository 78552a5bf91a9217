#include "td/calcderiv_spa.hpp"

#include <omp.h>

#include "adiabatic/prepare_ad.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "sparse/store.hpp"
#include "system/calcdhs.hpp"

namespace tirk {

void rhs_prepare_spa(State& s, double t, const cplx* src) {
  auto& rep = report();
  if (!s.jobinfo.lsparse) {
    rep.w("calcderiv_spa_omp: error entry ", s.jobinfo.lsparse);
    stop_run();
  }
  heom::Operator& op = heom::heom_operator_any_store(s);
  auto& w = s.tdwork;
  if (w.ncall_deriv_spa == 0) rep.w("calcderiv_spa_omp: first entry ");
  ++w.ncall_deriv_spa;
  const int n = s.info1.nrho;
  if (s.jobinfo.ltrun_der || s.matmod.lhf) {
    if (!w.rho1.allocated() || w.rho1.extent(1) != n) w.rho1.allocate(n, n);
    sparse_ados(s, src).expand(1, w.rho1.data());
  }
  rhs_generator(s, op, t);
  // The propagator tables of the fast modes, once per evolution (its first
  // right-hand side), for the Hamiltonian of this run at long times; the
  // derivative itself takes dhs at t again.
  if (w.ncall_deriv_spa == 1 && s.adiabatic.lad) {
    calcdhs(s, 1e20);
    prepare_ad(s);
    calcdhs(s, t);
  }
}

void rhs_apply_spa(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse) {
  heom::Operator& op = omp_in_parallel() ? *s.heom_op : heom::heom_operator_any_store(s);
  op.derivative_sparse(sparse_ados(s, src), dst, fuse);
}

void calcderiv_spa_omp(State& s, double t) {
  auto& sp = s.sparsemod;
  rhs_prepare_spa(s, t, sp.rhotmp_spa.data());
  rhs_apply_spa(s, sp.rhotmp_spa.data(), sp.rhorhs_spa.data());
}

void store_combine_spa(State& s, cplx* dst, double a, const cplx* x, double b, const cplx* y) {
  combine_values(heom::heom_operator_any_store(s).threads_run(), s.sparsemod.lunk_spa, dst, a, x, b, y);
}

}  // namespace tirk
