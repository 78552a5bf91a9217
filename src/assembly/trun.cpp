/*
 * Renews the eigen-data that the truncation reads from the state. Both routes assemble the full
 * Hamiltonian in a shared work array and end in trun_eigen, which overwrites zmatder, dvalder and
 * nnzeig. The stationary route chooses H by igroundsteady, the time-dependent one adds dhs at time
 * t.
 */
#include "assembly/trun.hpp"

#include <algorithm>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "heom/trun.hpp"
#include "io/report.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

void trun_eigen(State& s, const cplx* h, const char* who) {
  auto& m = s.matmod;
  m.nnzeig = trun_eigen(s.info1.nrho, h, who, m.zmatder, m.dvalder);
}

void prelude_trun_ado1(State& s, const cplx* x1) {
  const int32_t n = s.info1.nrho;
  auto& r1 = s.tmpmatmod.trun.rho1;
  request(r1, "trun.rho1", n, n);
  std::copy(x1, x1 + static_cast<int64_t>(n) * n, r1.data());
  prelude_trun(s, r1);
}

void prelude_trun(State& s, const Z2& rho) {
  auto& m = s.matmod;
  if (!s.jobinfo.ltrun_der) {
    report().blank();
    report().w("prelude_trun: error entrance ", s.jobinfo.ltrun_der);
    stop_run();
  }
  // With the mean field hs must be renewed from rho before it is copied into h below.
  if (m.lhf) calchs(s, rho);
  const int n = s.info1.nrho;
  Z2& h = s.tmpmatmod.trun.h;
  if (!h.allocated() || h.extent(1) != n) h.allocate(n, n);
  const int ig = s.flagflow.igroundsteady;
  if (ig == 0) {
    h.copy_from(m.hs);
  } else if (ig == 1) {
    calcdhs(s, 1e20);
    // The sum runs over raw storage, so hs and dhs must have the same extents as h.
    for (int64_t k = 0; k < h.size(); ++k) h.data()[k] = m.hs.data()[k] + m.dhs.data()[k];
  } else {
    report().blank();
    report().w("prelude_trun: error! unknown igroundsteady ", ig);
    stop_run();
  }
  trun_eigen(s, h.data(), "prelude_trun");
  report().w("prelude_trun: ", m.nnzeig, " out of ", n * n, " eigenvalues are nonzero ");
  report().flush();
}

void refresh_trun(State& s, double t, const Z2& rho1) {
  auto& m = s.matmod;
  auto& w = s.tdwork;
  if (!s.jobinfo.ltrun_der) {
    report().w("refresh_trun: error entrance ", s.jobinfo.ltrun_der);
    stop_run();
  }
  // With fixdot later calls only count and keep the eigen-data of the first one, whatever t and
  // rho1 are.
  if (w.ncall_trun > 0 && s.eparat.fixdot) {
    ++w.ncall_trun;
    return;
  }
  ++w.ncall_trun;
  if (m.lhf) calchs(s, rho1);
  const int n = s.info1.nrho;
  Z2& h = s.tmpmatmod.trun.h;
  if (!h.allocated() || h.extent(1) != n) h.allocate(n, n);
  calcdhs(s, t);
  for (int64_t k = 0; k < h.size(); ++k) h.data()[k] = m.hs.data()[k] + m.dhs.data()[k];
  trun_eigen(s, h.data(), "refresh_trun");
}

}  // namespace tirk
