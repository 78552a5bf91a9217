#include "stationary/tfqmr_solver.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "hierarchy/initialize.hpp"
#include "base/omp_env.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "stationary/outsteady.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Length of the real-form vector of the stationary problem.
int64_t tfqmr_length(const State& s) {
  const int64_t nrho = s.info1.nrho;
  if (s.jobtype.lsparse) return 2 * s.sparsemod.lunk_spa + 2;
  int64_t n = 2 * nrho * nrho * s.info3.nunk;
  if (s.hbmod.lhb) n *= s.hbmod.nbath_hb + 1;
  return n;
}

[[noreturn]] void not_available(const char* what) {
  report().blank();
  report().w("solve_tfqmr: ", what, " is not available yet");
  stop_run();
}

double* column(State& s, int k) { return s.tfqmrmod.qmrvecs.ptr(1, k); }

// y := A*x in dense storage, x and y real views of complex ADO stores.
void dense_product(State& s, const double* x, double* y) {
  calc_ax_tfqmr_omp(s, s.info1.nrho, reinterpret_cast<const cplx*>(x), reinterpret_cast<cplx*>(y));
}

}  // namespace

void allocate_tfqmr(State& s, int32_t& istat) {
  istat = 0;
  const int64_t n = tfqmr_length(s);
  auto& i2 = s.info2;
  i2.mem_tfqmr = 0.0;
  i2.mem_tfqmr = 9.0 * static_cast<double>(n) * 8.0 / 1048576.0;
  auto& q = s.tfqmrmod.qmrvecs;
  bool ok = !q.allocated();
  if (ok) {
    try {
      q.allocate_uninit(n, 9);
    } catch (const std::bad_alloc&) {
      ok = false;
    } catch (const std::length_error&) {
      ok = false;
    }
  }
  if (!ok) {
    istat = 1;
    report().w("allocate_tfqmr: error! memory allocation fail 1 ");
    report().w("memory desired ", i2.mem_tfqmr, " MB");
    stop_run();
  }
  allocate_tmpmem_omp(s);
  auto& rep = report();
  rep.blank();
  rep.w(" TFQMR memory allocated ", i2.mem_tfqmr, " MB ");
  rep.w(" Total memory used      ", i2.mem_tfqmr + i2.mem_general, " MB ");
  rep.flush();
}

void free_tfqmr(State& s) {
  release(s.tfqmrmod.qmrvecs);
  free_tmpmem_omp(s);
}

TfqmrCycles tfqmr_cycles(State& s, int64_t n, const RealProduct& apply) {
  auto& rep = report();
  auto& q = s.tfqmrmod.qmrvecs;
  const int64_t ld = q.extent(1);
  auto col = [&](int k) { return q.data() + (k - 1) * ld; };
  const double crit = s.cnvg2.crit;

  TfqmrCycles out;
  const double rnorm = dnrm2_long(n, col(2), 1);
  rep.blank();
  rep.w("solve_tfqmr: initial norm ", rnorm);
  if (rnorm <= crit) {
    rep.w("solve_tfqmr: initial norm smaller than criterion ", crit);
    rep.w("solve_tfqmr: no need to go through TFQMR process ");
    rep.flush();
    return out;
  }
  out.iterated = true;

  int32_t nlim = s.cnvg1.maxit0 / 2;
  double tol = 0.001 * crit;
  int32_t info[4] = {600, 0, 0, 0};
  TfqmrState kernel;  // this solve's own iteration record

  int32_t m = 0;
  for (;;) {
    dutfx(kernel, ld, n, nlim, q.data(), tol, info);

    if (m % 50 == 0) {
      double* r = col(9);
      apply(col(1), r);
      const double* b = col(2);
      for (int64_t k = 0; k < n; ++k) r[k] -= b[k];
      const double res = dnrm2_long(n, r, 1);
      rep.w("iter_tfqmr ", m, res);
      if (res <= crit) {
        rep.w("solve_tfqmr: TFQMR converged after", m, " iterations");
        break;
      }
    }
    if (std::filesystem::exists("stopst")) {
      rep.w("solve_tfqmr: file stopst detected, exit from TFQMR solver");
      rep.w("solve_tfqmr: TFQMR stopped   after", m, " iterations");
      break;
    }
    if (info[1] != 1) {
      rep.blank();
      rep.w("solve_tfqmr: ierr = ", info[0]);
      switch (info[0]) {
        case 0:
          rep.w("solve_tfqmr: TFQMR converged succesfully");
          break;
        case 1:
          rep.w("solve_tfqmr: error! invalid reverse communication call");
          break;
        case 2:
          rep.w("solve_tfqmr: error! invalid input for TFQMR");
          break;
        case 4:
          rep.w("solve_tfqmr: TFQMR failed to converge after ", m, " steps");
          break;
        case 8:
          rep.w("solve_tfqmr: TFQMR ran into an exact breakdown");
          break;
        default:
          rep.w("solve_tfqmr: unknown ierr flag, ierr = ", info[0]);
      }
      break;
    }
    ++m;
    apply(col(info[2]), col(info[3]));
    rep.flush();
  }
  rep.flush();
  out.m = m;
  return out;
}

void solve_tfqmr(State& s) {
  auto& rep = report();
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  const int64_t n = tfqmr_length(s);
  rep.blank();
  rep.w("solve_tfqmr: entering solve_tfqmr, nrho ", nrho);
  rep.w("solve_tfqmr: length of TFQMR vector ", n);
  rep.flush();

  if (s.jobtype.lsparse) not_available("sparse storage");
  if (s.hbmod.lhb) not_available("the heat bath");
  if (s.perturb0.lssp) not_available("the steady-state perturbation (lssp)");
  if (s.matmod.lhf && !s.matmod.lfixhs) {
    rep.w("solve_tfqmr: HF with TFQMR does not work. Abort...");
    stop_run();
  }

  auto& q = s.tfqmrmod.qmrvecs;
  q.fill(0.0);
  const RealProduct apply = [&s](const double* x, double* y) { dense_product(s, x, y); };

  // Right-hand side b = e - A*rho_0, with ADO 1 made Hermitian from its
  // lower triangle first.
  auto& rho = s.matmod.rho;
  for (int32_t j = 1; j <= nrho; ++j) {
    rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
    for (int32_t i = j + 1; i <= nrho; ++i) rho(j, i, 1) = std::conj(rho(i, j, 1));
  }
  const double* state = reinterpret_cast<const double*>(rho.data());
  std::copy(state, state + n, column(s, 1));
  apply(column(s, 1), column(s, 2));
  std::fill(column(s, 1), column(s, 1) + n, 0.0);

  refresh_rhosys(s);
  rep.blank();
  rep.w("solve_tfqmr: rhosys before tfqmr cycles ");
  {
    std::vector<double> work(static_cast<size_t>(nrho) * nrho);
    cmatout(nrho, nrho, s.matmod.rhosys.data(), work.data());
  }

  double* b = column(s, 2);
  for (int64_t k = 0; k < n; ++k) b[k] = -b[k];
  b[dense_trace_row - 1] += 1.0;

  const TfqmrCycles cyc = tfqmr_cycles(s, n, apply);

  if (cyc.iterated) {
    // Apply the correction: the store gains column 1, column 1 takes the
    // new state, and the final residual A*rho - e is measured.
    double* st = reinterpret_cast<double*>(rho.data());
    double* x = column(s, 1);
    for (int64_t k = 0; k < n; ++k) {
      st[k] += x[k];
      x[k] = st[k];
    }
    refresh_rhosys(s);
    double* r = column(s, 9);
    apply(x, r);
    r[dense_trace_row - 1] -= 1.0;
    rep.w("solve_tfqmr: final norm ", dnrm2_long(n, r, 1));
    rep.flush();
  }

  outsteady(s, cyc.m);

  rep.blank();
  rep.w("solve_tfqmr: leaving solve_tfqmr ", cpu_time() - cpu0);
  rep.flush();
}

}  // namespace tirk
