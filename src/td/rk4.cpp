#include "td/rk4.hpp"

#include <omp.h>

#include <string>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "td/calcderiv.hpp"
#include "td/calcderiv_spa.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "td/localtemp.hpp"

namespace tirk {

namespace {

// The three stores of sparse storage: flat vectors in the layout of
// rho_spa, of the length of the evolution's pattern (final by now).
void allocate_rk4_spa(State& s) {
  auto& p = s.sparsemod;
  auto& i2 = s.info2;
  const int64_t lunk = p.lunk_spa;
  i2.mem_rk4 = 3.0 * static_cast<double>(lunk) * 16.0 / 1048576.0;
  request_uninit(p.rho0_spa, "rho0_spa", lunk);
  request_uninit(p.rhotmp_spa, "rhotmp_spa", lunk);
  request_uninit(p.rhorhs_spa, "rhorhs_spa", lunk);
  // First touch by the threads that work on each part of the stores.
  for (Z1* z : {&p.rho0_spa, &p.rhotmp_spa, &p.rhorhs_spa})
    store_combine_spa(s, z->data(), 0.0, p.rho_spa.data(), 0.0, nullptr);
}

// The stages of one step on whichever store: the preamble, the sweep and
// the element-wise combination of that store.
struct Stages {
  State& s;
  bool sparse;
  void prepare(double t, const cplx* src) const {
    if (sparse)
      rhs_prepare_spa(s, t, src);
    else
      rhs_prepare(s, t, src);
  }
  void apply(const cplx* src, cplx* dst, const RhsFuse* f) const {
    if (sparse)
      rhs_apply_spa(s, src, dst, f);
    else
      rhs_apply(s, src, dst, f);
  }
  void combine(cplx* dst, double a, const cplx* x, double b, const cplx* y) const {
    if (sparse)
      store_combine_spa(s, dst, a, x, b, y);
    else
      store_combine(s, dst, a, x, b, y);
  }
};

}  // namespace

void allocate_rk4(State& s, int32_t& istat) {
  istat = -1;
  auto& m = s.matmod;
  auto& i2 = s.info2;
  i2.mem_rk4 = 0.0;
  if (s.jobinfo.lsparse) {
    allocate_rk4_spa(s);
  } else {
    const int64_t n = s.info1.nrho;
    const int64_t nunk = s.info3.nunk;
    const double mb = static_cast<double>(n) * n * nunk * 16.0 / 1048576.0;
    i2.mem_rk4 = 3.0 * mb;
    // a store that cannot be had stops the run with its name and size
    request_uninit(m.rho0, "rho0", n, n, nunk);
    request_uninit(m.rhotmp, "rhotmp", n, n, nunk);
    request_uninit(m.rhorhs, "rhorhs", n, n, nunk);
    // First touch by the threads that work on each part of the stores.
    for (Z3* z : {&m.rho0, &m.rhotmp, &m.rhorhs}) store_combine(s, z->data(), 0.0, m.rho.data(), 0.0, nullptr);
  }
  istat = 0;
  report().blank();
  report().w(" RK4 memory allocated ", i2.mem_rk4, " MB ");
  report().w(" Total memory used    ", i2.mem_rk4 + i2.mem_general, " MB ");
  report().flush();
}

void free_rk4(State& s) {
  auto& m = s.matmod;
  if (s.jobinfo.lsparse) {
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
  auto& m = s.matmod;
  auto& sp = s.sparsemod;
  const bool sparse = s.jobinfo.lsparse;
  const Stages st{s, sparse};
  cplx* rho = sparse ? sp.rho_spa.data() : m.rho.data();
  cplx* rho0 = sparse ? sp.rho0_spa.data() : m.rho0.data();
  cplx* tmp = sparse ? sp.rhotmp_spa.data() : m.rhotmp.data();
  cplx* rhs = sparse ? sp.rhorhs_spa.data() : m.rhorhs.data();

  // Stage 1 reads the start copy; rho itself takes the weighted derivatives
  // as soon as each ADO's is known (fused into the evaluation), and the
  // next argument goes to tmp once every ADO's derivative is known.
  st.combine(rho0, 1.0, rho, 0.0, nullptr);
  rk4_step(t, Rk4Weights::divided(s.info2.dt), [&](const Rk4Stage& k) {
    const cplx* arg = k.first() ? rho0 : tmp;
    st.prepare(k.t, arg);
    RhsFuse f;
    if (!k.last()) {
      f.next = tmp;
      f.base = rho0;
      f.wnext = k.wnext;
    }
    if (k.first()) {
      calcj(s, j11, j21, j12, j22);
      calcenergy(s, e1, e2, e3);
      if (m.lrun_loc) {
        // The probe reads rho at t and its derivative: no fused update here.
        st.apply(arg, rhs, &f);
        // a probe that could not run leaves no row for this step
        m.lrun_loc = calc_compress(s, m.dinfcom_loc, m.energy_loc, m.entropy_loc);
        st.combine(rho, 1.0, rho, k.wacc, rhs);
        return;
      }
    }
    f.acc = rho;
    f.wacc = k.wacc;
    st.apply(arg, rhs, &f);
  });
  (void)istep;
}

}  // namespace tirk
