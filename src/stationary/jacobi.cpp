#include "stationary/jacobi.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "hierarchy/initialize.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "base/omp_env.hpp"
#include "io/savefile.hpp"
#include "stationary/outsteady.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// The trace row is the real part of a complex element; the imaginary part
// of the same element carries Im Tr rho_1 = 0 (0-based real positions).
static_assert(dense_trace_row % 2 == 1, "the trace row is the real part of a complex element");
constexpr int64_t trace_re = dense_trace_row - 1;
constexpr int64_t trace_im = dense_trace_row;
constexpr int64_t trace_element = (dense_trace_row - 1) / 2;  // complex, 0-based, in ADO 1

[[noreturn]] void refuse(const char* line) {
  report().blank();
  report().w(line);
  stop_run();
}

// The solver's own refusals (checked again on entry to the solve).
void refuse_solver_modes(const State& s) {
  if (s.hbmod.lhb || s.matmod.lhf) refuse("solve_jacobi: lhb=T or lhf=T not available. Abort...");
  if (s.jobtype.ltrun_der) refuse("solve_jacobi: ltrun_der=T not available. Abort... ");
}

// Residual A x - e*trace into y; its norm.
double residual(int64_t n, cplx trace, const RealProduct& apply, const double* x, double* y) {
  apply(x, y);
  y[trace_re] -= trace.real();
  y[trace_im] -= trace.imag();
  return dnrm2_long(n, y, 1);
}

// Euclidean norm of x - y, scaled against over- and underflow.
double change_norm(int64_t n, const double* x, const double* y) {
  double scale = 0.0, ssq = 1.0;
  for (int64_t k = 0; k < n; ++k) {
    const double d = std::fabs(x[k] - y[k]);
    if (d == 0.0) continue;
    if (scale < d) {
      ssq = 1.0 + ssq * (scale / d) * (scale / d);
      scale = d;
    } else {
      ssq += (d / scale) * (d / scale);
    }
  }
  return scale * std::sqrt(ssq);
}

}  // namespace

void impose_trace_row(int32_t nrho, cplx trace, cplx* y) {
  // The trace row must sit on the diagonal of ADO 1.
  if (trace_element >= static_cast<int64_t>(nrho) * nrho || trace_element % (nrho + 1) != 0) {
    report().w("impose_trace_row: error! the trace row is no diagonal element of ADO 1, nrho ", nrho);
    stop_run();
  }
  cplx others(0.0, 0.0);
  for (int32_t i = 0; i < nrho; ++i) {
    const int64_t k = i + static_cast<int64_t>(i) * nrho;
    if (k != trace_element) others += y[k];
  }
  y[trace_element] = trace - others;
}

JacobiResult jacobi_cycles(State& s, int64_t n, cplx trace, JacobiSweep& sweep,
                           const RealProduct& apply, const JacobiCheckpoint& checkpoint) {
  auto& rep = report();
  auto& v = s.jacobimod.jacvecs;
  if (!v.allocated() || v.extent(1) < n || v.extent(2) < 2) {
    rep.w("jacobi_cycles: error! jacvecs shorter than the vector, n = ", n);
    stop_run();
  }
  double* x = v.ptr(1, 1);
  double* y = v.ptr(1, 2);
  auto* cx = reinterpret_cast<cplx*>(x);
  auto* cy = reinterpret_cast<cplx*>(y);
  const int32_t nrho = s.info1.nrho;
  const double crit = s.cnvg2.crit;
  const int32_t maxit0 = s.cnvg1.maxit0;

  JacobiResult res;
  double best = residual(n, trace, apply, x, y);
  res.error = best;
  rep.blank();
  rep.w("solve_jacobi: initial norm ", best);
  if (crit >= best) {
    rep.w("solve_jacobi: initial norm smaller than criterion ", crit);
    rep.w("solve_jacobi: no need to go through JACOBI process ");
    rep.flush();
    return res;
  }

  for (int32_t m = 0;; ++m) {
    sweep.sweep(cx, cy);
    impose_trace_row(nrho, trace, cy);
    const double change = change_norm(n, x, y);
    if (!std::isfinite(change)) {
      // A diverging sweep: x still holds the last finite iterate.
      rep.blank();
      rep.w("solve_jacobi: error! the sweep gave values that are not finite at iteration ", m);
      rep.w("solve_jacobi: JACOBI stopped, the last finite iterate is kept ");
      rep.flush();
      res.info = JacobiInfo::not_finite;
      res.iterations = m;
      break;
    }
    double tr = 0.0;
    for (int32_t i = 0; i < nrho; ++i) tr += cy[i + static_cast<int64_t>(i) * nrho].real();
    rep.f("(2x, I6, 1x, f10.6, 1x, e20.8e3)", m, tr, change);
    rep.flush();
    std::copy(y, y + n, x);
    res.iterations = m;

    if (m % 50 == 0) {
      const double r = residual(n, trace, apply, x, y);
      res.error = r;
      rep.w("solve_jacobi: residue norm ", m, r);
      rep.flush();
      if (best > r) {
        checkpoint(cx);
        best = r;
      }
      if (crit >= r) {
        rep.w("solve_jacobi: JACOBI converged after", m, " iterations");
        res.info = JacobiInfo::converged;
        break;
      }
      if (std::filesystem::exists("stopst")) {
        rep.w("solve_jacobi: file stopst detected, exit from JACOBI solver");
        rep.w("solve_jacobi: JACOBI stopped after", m, " iterations");
        res.info = JacobiInfo::stopped;
        break;
      }
    }
    if (m >= maxit0) {
      rep.w("solve_jacobi: JACOBI failed to converge after", m, "iterations");
      rep.flush();
      res.info = JacobiInfo::limit;
      break;
    }
  }
  rep.flush();
  return res;
}

void write_jacobi_checkpoint(const State& s, const cplx* x, const std::string& name) {
  const auto& i1 = s.info1;
  const int64_t nn = static_cast<int64_t>(i1.nrho) * i1.nrho;
  try {
    SafeReplace out(name);
    {
      SeqWriter w(out.temp());
      w.record(i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf);
      w.record(s.info3.nunk);
      for (int64_t k = 0; k < s.info3.nunk; ++k)
        w.record(std::span<const cplx>(x + k * nn, static_cast<size_t>(nn)));
      w.close();
    }
    out.commit();
  } catch (const StopRun&) {
    // A checkpoint is a convenience: its failure must not cost the solve.
    report().w("solve_jacobi: warning! checkpoint <" + name + "> not written, the previous file is kept");
    report().flush();
  }
}

void allocate_jacobi(State& s, int32_t& ierr) {
  constexpr int32_t ndimbig = 4096;
  auto& rep = report();
  const int64_t nrho = s.info1.nrho;
  const int64_t n2 = nrho * nrho;
  if (n2 > ndimbig) {
    rep.blank();
    rep.w("allocate_jacobi: error! nrho2 > ndimbig is found ", n2, ndimbig);
    stop_run();
  }
  request(s.tmpmatmod.zlmtmp[0], "zlmtmp1", n2, n2);
  request(s.tmpmatmod.zlmtmp[1], "zlmtmp2", n2, n2);

  const int64_t n = 2 * n2 * s.info3.nunk;
  auto& i2 = s.info2;
  i2.mem_jacobi = 2.0 * static_cast<double>(n) * 8.0 / 1048576.0;
  auto& v = s.jacobimod.jacvecs;
  bool ok = !v.allocated();
  if (ok) {
    try {
      v.allocate(n, 2);
    } catch (const std::bad_alloc&) {
      ok = false;
    } catch (const std::length_error&) {
      ok = false;
    }
  }
  if (!ok) {
    rep.w("allocate_jacobi: error! memory allocation fail 1 ");
    rep.w("memory desired ", i2.mem_jacobi, " MB");
    stop_run();
  }
  ierr = 0;
  allocate_tmpmem_omp(s);
  rep.blank();
  rep.w(" jacobi memory allocated ", i2.mem_jacobi, " MB ");
  rep.w(" Total memory used       ", i2.mem_jacobi + i2.mem_general, " MB ");
  rep.flush();
}

void free_jacobi(State& s) {
  release(s.jacobimod.jacvecs);
  free_tmpmem_omp(s);
}

void check_jacobi_modes(const State& s) {
  if (s.adiabatic0.lad) refuse("main: error! JACOBI solver with lad=T is not available ");
  if (s.perturb0.lssp) refuse("main: error! JACOBI solver with lssp=T is not available ");
  refuse_solver_modes(s);
}

JacobiResult solve_jacobi(State& s, JacobiSweep& sweep, const RealProduct& apply) {
  auto& rep = report();
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  rep.blank();
  rep.w("solve_jacobi: entering solve_jacobi, nrho ", nrho);
  refuse_solver_modes(s);
  if (s.jobtype.lsparse) {
    rep.blank();
    rep.w("solve_jacobi: sparse storage is not available yet");
    stop_run();
  }
  const int64_t nn = static_cast<int64_t>(nrho) * nrho;
  const int64_t n = 2 * nn * s.info3.nunk;
  rep.w("solve_jacobi: length of JACOBI vector ", n);
  rep.flush();
  auto& v = s.jacobimod.jacvecs;
  v.fill(0.0);

  // ADO 1 Hermitian from its lower triangle, real diagonal, unit trace.
  auto& rho = s.matmod.rho;
  cplx tr(0.0, 0.0);
  for (int32_t j = 1; j <= nrho; ++j) {
    rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
    tr += rho(j, j, 1);
    for (int32_t i = j + 1; i <= nrho; ++i) rho(j, i, 1) = std::conj(rho(i, j, 1));
  }
  if (!(std::abs(tr - 1.0) <= 1e-12)) {
    rep.blank();
    rep.w("solve_jacobi: error! rho is not normalized ", tr);
    stop_run();
  }
  const double* state = reinterpret_cast<const double*>(rho.data());
  std::copy(state, state + n, v.ptr(1, 1));

  prelude_jacobi(s);
  refresh_rhosys(s);
  rep.blank();
  rep.w("solve_jacobi: rhosys before jacobi cycles ");
  rep.flush();
  {
    std::vector<double> work(static_cast<size_t>(nn));
    cmatout(nrho, nrho, s.matmod.rhosys.data(), work.data());
  }

  JacobiResult res = jacobi_cycles(s, n, cplx(1.0, 0.0), sweep, apply,
                                         [&s](const cplx* x) { write_jacobi_checkpoint(s, x); });

  if (res.info != JacobiInfo::small_start) {
    double* st = reinterpret_cast<double*>(rho.data());
    std::copy(v.ptr(1, 1), v.ptr(1, 1) + n, st);
    refresh_rhosys(s);
    const double r = residual(n, cplx(1.0, 0.0), apply, st, v.ptr(1, 2));
    rep.w("solve_jacobi: final norm ", r);
    rep.flush();
    res.error = r;
  }

  outsteady(s, res.iterations);
  rep.blank();
  rep.w("solve_jacobi: leaving solve_jacobi ", cpu_time() - cpu0);
  rep.flush();
  return res;
}

}  // namespace tirk
