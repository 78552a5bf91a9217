/*
 * Evaluates the time derivative of the whole hierarchy in two stages. rhs_prepare and
 * rhs_generator refresh the Hamiltonian and lead shifts for time t and store them in the operator;
 * rhs_apply then sweeps over the store using them. A new time, or a new argument when truncation
 * or mean field depends on it, needs the preamble again before the sweep.
 */
#include "td/calcderiv.hpp"

#include <omp.h>

#include <algorithm>

#include "base/stop.hpp"
#include "assembly/trun.hpp"
#include "io/report.hpp"
#include "reservoir/engyshift.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

void rhs_prepare(State& s, double t, const cplx* src) {
  heom::Operator& op = heom::heom_operator(s);
  auto& w = s.tdwork;
  if (w.ncall_deriv == 0) report().w("calcderiv_omp: first entry ");
  ++w.ncall_deriv;
  const int n = s.info1.nrho;
  if (s.jobinfo.ltrun_der || s.matmod.lhf) {
    // ADO 1 is the first n * n values of src. It is copied before rhs_generator runs, because the
    // truncation and mean-field updates read rho1 and not src.
    if (!w.rho1.allocated() || w.rho1.extent(1) != n) w.rho1.allocate(n, n);
    std::copy(src, src + static_cast<int64_t>(n) * n, w.rho1.data());
  }
  rhs_generator(s, op, t);
}

void rhs_generator(State& s, heom::Operator& op, double t) {
  auto& m = s.matmod;
  auto& w = s.tdwork;
  const int n = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n;
  if (s.jobinfo.ltrun_der) refresh_trun(s, t, w.rho1);
  // With lhf this has to come before the sum below, which reads hs.
  if (m.lhf) calchs(s, w.rho1);
  calcdhs(s, t);

  // H = hs + dhs (Hermitian; its upper triangle is read)
  Z2& h = s.tmpmatmod.rhs.h;
  if (!h.allocated() || h.extent(1) != n) h.allocate(n, n);
  for (int64_t k = 0; k < nn; ++k) h.data()[k] = m.hs.data()[k] + m.dhs.data()[k];
  op.td.set_h(n, h.data());
  // The stride between spins is maxalf, not nalf: lead 2 with spin 2 goes to slot 1 + maxalf.
  for (int32_t ialf = 1; ialf <= s.info1.nalf; ++ialf)
    for (int32_t ispin = 1; ispin <= s.info1.nspin; ++ispin)
      op.td.eshift[static_cast<size_t>((ialf - 1) + maxalf * (ispin - 1))] =
          getengyshift(s, t, ialf, ispin);
}

void rhs_apply(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse) {
  // Inside a thread team the existing operator is used directly, so heom_op must have been set up
  // earlier from serial code.
  heom::Operator& op = omp_in_parallel() ? *s.heom_op : heom::heom_operator(s);
  const int32_t n = s.info1.nrho;
  op.derivative(DenseAdosC(src, n, s.info3.nunk), DenseAdos(dst, n, s.info3.nunk), fuse);
}

void calcderiv_omp(State& s, double t) {
  auto& m = s.matmod;
  rhs_prepare(s, t, m.rhotmp.data());
  rhs_apply(s, m.rhotmp.data(), m.rhorhs.data());
}

void combine_values(int32_t nt, int64_t total, cplx* dst, double a, const cplx* x, double b,
                    const cplx* y) {
  // Element k depends only on element k of the inputs, so dst may be the same store as x or y.
  if (y) {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t k = 0; k < total; ++k)
      dst[k] = cplx(a * x[k].real() + b * y[k].real(), a * x[k].imag() + b * y[k].imag());
  } else {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t k = 0; k < total; ++k) dst[k] = cplx(a * x[k].real(), a * x[k].imag());
  }
}

int32_t rhs_threads(State& s) { return heom::heom_operator(s).threads_run(); }

void store_combine(State& s, cplx* dst, double a, const cplx* x, double b, const cplx* y) {
  // The cast comes first so that the whole product is formed in 64 bits; large stores would
  // overflow 32.
  const int64_t total = static_cast<int64_t>(s.info3.nunk) * s.info1.nrho * s.info1.nrho;
  combine_values(rhs_threads(s), total, dst, a, x, b, y);
}

}  // namespace tirk
