#include "td/rk4.hpp"

#include <omp.h>

#include <string>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "td/calcderiv.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "td/localtemp.hpp"

namespace tirk {

namespace {

void refuse_sparse(const State& s, const char* who) {
  if (s.jobtype.lsparse) {
    report().blank();
    report().w(std::string(who) + ": sparse storage (lsparse) not available yet ");
    stop_run();
  }
}

}  // namespace

void allocate_rk4(State& s, int32_t& istat) {
  refuse_sparse(s, "allocate_rk4");
  istat = -1;
  auto& m = s.matmod;
  auto& i2 = s.info2;
  i2.mem_rk4 = 0.0;
  const int64_t n = s.info1.nrho;
  const int64_t nunk = s.info3.nunk;
  const double mb = static_cast<double>(n) * n * nunk * 16.0 / 1048576.0;
  i2.mem_rk4 = 3.0 * mb;
  // a store that cannot be had stops the run with its name and size
  request_uninit(m.rho0, "rho0", n, n, nunk);
  request_uninit(m.rhotmp, "rhotmp", n, n, nunk);
  request_uninit(m.rhorhs, "rhorhs", n, n, nunk);
  // First touch by the threads that work on each part of the stores.
  store_combine(s, m.rho0.data(), 0.0, m.rho.data(), 0.0, nullptr);
  store_combine(s, m.rhotmp.data(), 0.0, m.rho.data(), 0.0, nullptr);
  store_combine(s, m.rhorhs.data(), 0.0, m.rho.data(), 0.0, nullptr);
  istat = 0;
  report().blank();
  report().w(" RK4 memory allocated ", i2.mem_rk4, " MB ");
  report().w(" Total memory used    ", i2.mem_rk4 + i2.mem_general, " MB ");
  report().flush();
}

void free_rk4(State& s) {
  auto& m = s.matmod;
  if (s.jobtype.lsparse) {
    auto& p = s.sparsemod;
    if (!p.rho0_spa.allocated()) return;
    p.rho0_spa.deallocate();
    if (!p.rhotmp_spa.allocated()) return;
    p.rhotmp_spa.deallocate();
    if (!p.rhorhs_spa.allocated()) return;
    p.rhorhs_spa.deallocate();
    if (!p.irowtd_hsys.allocated()) return;
    p.irowtd_hsys.deallocate();
    if (!p.icoltd_hsys.allocated()) return;
    p.icoltd_hsys.deallocate();
    if (!p.cvaltd_hsys.allocated()) return;
    p.cvaltd_hsys.deallocate();
    return;
  }
  if (!m.rho0.allocated()) return;
  m.rho0.deallocate();
  if (!m.rhotmp.allocated()) return;
  m.rhotmp.deallocate();
  if (!m.rhorhs.allocated()) return;
  m.rhorhs.deallocate();
}

void intstp(State& s, int32_t istep, double t, double& e1, double& e2, double& e3, double& j11,
            double& j12, double& j21, double& j22) {
  refuse_sparse(s, "intstp");
  auto& m = s.matmod;
  const double w = s.info2.dt;
  const double w2 = w / 2.0, w3 = w / 3.0, w6 = w / 6.0;
  cplx* rho = m.rho.data();
  cplx* rho0 = m.rho0.data();
  cplx* tmp = m.rhotmp.data();
  cplx* rhs = m.rhorhs.data();

  // Stage 1 reads the start copy; rho itself takes the weighted derivatives
  // as soon as each ADO's is known (fused into the evaluation).
  store_combine(s, rho0, 1.0, rho, 0.0, nullptr);
  rhs_prepare(s, t, rho0);
  calcj(s, j11, j21, j12, j22);
  calcenergy(s, e1, e2, e3);
  RhsFuse f;
  f.next = tmp;
  f.base = rho0;
  f.wnext = w2;
  if (m.lrun_loc) {
    // The probe reads rho at t and its derivative: no fused update here.
    rhs_apply(s, rho0, rhs, &f);
    calc_compress(s, m.dinfcom_loc, m.energy_loc, m.entropy_loc);
    store_combine(s, rho, 1.0, rho, w6, rhs);
  } else {
    f.acc = rho;
    f.wacc = w6;
    rhs_apply(s, rho0, rhs, &f);
  }

  rhs_prepare(s, t + w2, tmp);
  f.acc = rho;
  f.wacc = w3;
  f.wnext = w2;
  rhs_apply(s, tmp, rhs, &f);

  rhs_prepare(s, t + w2, tmp);
  f.wacc = w3;
  f.wnext = w;
  rhs_apply(s, tmp, rhs, &f);

  rhs_prepare(s, t + w, tmp);
  RhsFuse last;
  last.acc = rho;
  last.wacc = w6;
  rhs_apply(s, tmp, rhs, &last);
  (void)istep;
}

}  // namespace tirk
