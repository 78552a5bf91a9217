// The settings of one correlation-function solve or propagation (the
// spectral function of orbital 1, spin 1: a of the impurity against a^+)
// with its storage, and one frequency point solved on a sparse state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corrfunc/corrfunc.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "sparse/cf_pattern.hpp"

namespace tirk::testing {

// The job's settings at energy e (frequency mode) or for the time steps of
// dt up to tmax, and its storage (in sparse storage the pattern first).
inline void cf_set_up(State& s, bool lfreq, double e, double tmax = 0.4, double dt = 0.05) {
  auto& c = s.corrfuncmod;
  s.dos.iorbs_dos = 1;
  s.dos.ispin_dos = 1;
  s.dos.ljw_dos = true;
  s.dos.lfreq_dos = lfreq;
  s.dos.lread_dos = false;
  s.dos.maxit_dos = 40000;
  s.dos.crit_dos = 1e-12;
  s.resumedos.lresume_cf = false;
  s.resumedos.icont_cf = 0;
  s.resumedos.nresume_cf = 50;
  s.dos.dt_dos = dt;
  s.dos.tmax_dos = tmax;
  s.matmod.lfreq = lfreq;
  s.dos.freq_dos = e / hbar;
  s.matmod.dfreq = s.dos.freq_dos;
  c.a_ams_iorbs = c.b_ams_iorbs = 1;
  c.a_ams_ispin = c.b_ams_ispin = 1;
  c.a_ams_isgn = 1;
  c.b_ams_isgn = 2;
  if (s.jobinfo.lsparse) prelude_cf_spa(s);
  allocate_cf(s);
}

// The solution pair of one frequency point of a sparse state (h set then
// a set) and the reduced pair of ADO 1, B rho = (h + i a) / 2, column-major.
struct CfPoint {
  std::vector<cplx> pair;
  std::vector<cplx> b1;
};

inline CfPoint cf_frequency_point(State& s, double e) {
  const int32_t n = s.info1.nrho;
  Z2 xh, xa;
  xh.allocate(n, n);
  xa.allocate(n, n);
  std::string out;
  {
    ReportCapture cap;
    cf_set_up(s, true, e);
    solve_cf_tfqmr(s, 2, 2, xh, xa);
    out = cap.str();
  }
  EXPECT_EQ(out.find("TFQMR stopped"), std::string::npos) << out;
  CfPoint p;
  const cplx* v = reinterpret_cast<const cplx*>(s.corrfuncmod.qmrvecs_cf.data());
  p.pair.assign(v, v + 2 * s.sparsemod.lunkcf_spa);
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r) p.b1.push_back(0.5 * (xh(r, c) + cplx(0.0, 1.0) * xa(r, c)));
  free_cf(s);
  return p;
}

}  // namespace tirk::testing
