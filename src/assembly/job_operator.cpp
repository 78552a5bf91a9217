/*
 * Builds and keeps the hierarchy operator of a state and applies it as a stationary product. The
 * operator is cached in the state under a key of its hierarchy, while the Hamiltonian and lead
 * shifts go into its generator through stationary_generator. StationaryProduct does this once at
 * construction and, with the mean field, again at each apply, because H then depends on the
 * argument.
 */
#include "assembly/job_operator.hpp"

#include <omp.h>

#include <algorithm>

#include "assembly/operator_input.hpp"
#include "assembly/trun.hpp"
#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"

namespace tirk::heom {

int32_t product_threads(const State& s) {
  int32_t nt = s.matmod_omp.nthreads_omp;
  if (nt <= 0) nt = omp_get_max_threads();
  // A setting of 0 or less has already been replaced by the runtime's count; a setting of 200
  // becomes 128.
  return std::clamp(nt, 1, 128);
}

Operator& heom_operator(State& s) {
  if (s.jobinfo.lsparse) {
    report().blank();
    report().w("calcderiv_omp: sparse storage (lsparse) not available yet ");
    stop_run();
  }
  return heom_operator_any_store(s);
}

Operator& heom_operator_any_store(State& s) {
  if (!s.heom_op || s.heom_op->key() != context_key(s)) {
    // Dropping the old operator first lets its memory go before the new one is built, unless a
    // product still holds a share of it.
    s.heom_op.reset();
    s.heom_op = std::make_shared<Operator>(context_input(s), operator_tables(s), context_key(s));
  }
  Operator& op = *s.heom_op;
  // Threads and SIMD choice are not part of the key, so they are set anew on each call, also for a
  // cached operator.
  op.set_threads(product_threads(s));
  op.set_simd(s.tdwork.simd);
  return op;
}

void stationary_generator(State& s, const cplx* x1, Generator& g) {
  auto& rep = report();
  const int32_t n = s.info1.nrho;
  const int32_t igs = s.flagflow.igroundsteady;
  if (igs != 0 && igs != 1) {
    rep.w("calc_ax_tfqmr_omp: error! unknown igroundsteady ", igs);
    stop_run();
  }
  if (s.matmod.lhf) {
    auto& r1 = s.tmpmatmod.gen.rho1;
    request(r1, "gen.rho1", n, n);
    std::copy(x1, x1 + static_cast<int64_t>(n) * n, r1.data());
    calchs(s, r1);
  }
  if (igs == 1) calcdhs(s, 1e20);
  // H' = hs (+ dhs at infinite time), upper triangle
  auto& hu = s.tmpmatmod.gen.hu;
  request(hu, "gen.hu", n, n);
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) hu(i, j) = s.matmod.hs(i, j) + (igs == 1 ? s.matmod.dhs(i, j) : cplx(0.0, 0.0));
  g.set_h(n, hu.data());
  // Clearing the whole table first leaves zero shifts for igroundsteady 0 and for leads or spins
  // beyond those of the job.
  g.eshift.fill(0.0);
  if (igs == 1)
    for (int32_t a = 1; a <= s.info1.nalf; ++a)
      for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
        g.eshift[static_cast<size_t>((a - 1) + maxalf * (sp - 1))] = s.matmod.eleadinfty(a, sp);
}

StationaryProduct::StationaryProduct(State& s)
    : s_(s), nn_(static_cast<int64_t>(s.info1.nrho) * s.info1.nrho), nunk_(s.info3.nunk) {
  heom_operator(s);
  op_ = s.heom_op;
  stationary_generator(s, s.matmod.rho.data(), op_->st);
  if (s.jobinfo.ltrun_der) {
    // the eigen-data of the truncation at the stationary Hamiltonian
    prelude_trun_ado1(s, s.matmod.rho.data());
  }
}

void StationaryProduct::apply(const double* x, double* y) {
  const DenseAdosC xs(reinterpret_cast<const cplx*>(x), s_.info1.nrho, nunk_);
  const DenseAdos ys(reinterpret_cast<cplx*>(y), s_.info1.nrho, nunk_);
  if (s_.matmod.lhf) {
    // the mean field follows ADO 1 of x (serial work, one thread of a team)
    if (omp_in_parallel()) {
#pragma omp single
      // The barrier at the end of single holds all threads until the generator is complete;
      // without it some would start the product with a half-written H.
      stationary_generator(s_, xs.ado(1), op_->st);
    } else {
      stationary_generator(s_, xs.ado(1), op_->st);
    }
  }
  op_->stationary(op_->st, xs, ys);
}

void StationaryProduct::apply_transpose(const double* x, double* y) {
  const DenseAdosC xs(reinterpret_cast<const cplx*>(x), s_.info1.nrho, nunk_);
  const DenseAdos ys(reinterpret_cast<cplx*>(y), s_.info1.nrho, nunk_);
  op_->transpose(op_->st, xs, ys);
}

}  // namespace tirk::heom
