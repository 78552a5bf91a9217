#include "stationary/bicg.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "io/stop_file.hpp"
#include "base/omp_env.hpp"
#include "stationary/outsteady.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "utility/liouville_scratch.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {

namespace {

[[noreturn]] void refuse(const char* line, bool blank = true) {
  if (blank) report().blank();
  report().w(line);
  stop_run();
}

void refuse_solver_modes(const State& s) {
  if (s.matmod.lhf && !s.matmod.lfixhs) {
    report().w("solvebicg: HF with BICG does not work. Abort...");
    refuse(("solvebicg: " + hf_refusal_advice(s, true)).c_str(), false);
  }
}

bool finite(double v) { return std::isfinite(v); }

// The true residual is measured every check_passes passes; the iteration
// restarts from the best iterate when it has grown above growth_limit times
// the best, or has not halved for stall_passes passes.
constexpr int32_t check_passes = 50;
constexpr double growth_limit = 100.0;
constexpr int32_t stall_passes = 500;

// x := x + alpha*d unless an element would leave the finite numbers; then
// x is put back (to rounding) and false returned.
bool advance(int64_t n, double alpha, const double* d, double* x) {
  for (int64_t k = 0; k < n; ++k) {
    const double v = x[k] + alpha * d[k];
    if (!finite(v)) {
      for (int64_t j = 0; j < k; ++j) x[j] -= alpha * d[j];
      return false;
    }
    x[k] = v;
  }
  return true;
}

}  // namespace

BicgWork::BicgWork(int64_t n) { request(v_, "bicgvecs", n, 5); }

void BicgWork::release() { tirk::release(v_); }

SolveResult bicg_cycles(BicgProduct& a, const double* b, double* x, const SolverSettings& set, BicgWork& work,
                        const BicgOccupations& occupations, bool two_spins, BicgShadow shadow) {
  auto& rep = report();
  const int64_t n = a.size();
  if (work.size() < n) {
    rep.w("bicg_cycles: error! work vectors shorter than the product, reals ", work.size(), n);
    stop_run();
  }
  double* r = work.col(1);
  double* sh = work.col(2);
  double* d = work.col(3);
  double* f = work.col(4);
  double* q = work.col(5);
  const double crit = set.crit;
  const int32_t maxit0 = set.maxit0;

  // b as its nonzero entries (the stationary problem's has one): b may be r
  // itself, and the true residuals need it after r is formed.
  std::vector<std::pair<int64_t, double>> bnz;
  for (int64_t k = 0; k < n; ++k)
    if (b[k] != 0.0) bnz.emplace_back(k, b[k]);
  // out := b - A x
  auto true_residual = [&](double* out) {
    a.apply(x, out);
    for (int64_t k = 0; k < n; ++k) out[k] = -out[k];
    for (const auto& [k, v] : bnz) out[k] += v;
    return dnrm2_long(n, out, 1);
  };

  // r0 = b - A x0
  a.apply(x, q);
  for (int64_t k = 0; k < n; ++k) r[k] = -q[k];
  for (const auto& [k, v] : bnz) r[k] += v;
  double rn = dnrm2_long(n, r, 1);
  rep.w("solvebicg: initial norm ", rn);
  rep.flush();

  SolveResult res;
  res.info = SolveInfo::small_start;
  res.crit = crit;
  res.error = rn;
  res.start_error = rn;
  auto breakdown = [&](int32_t k, double rho, double sigma) {
    rep.blank();
    rep.w("solvebicg: error! BICG breakdown at iteration ", k);
    rep.w("solvebicg: rho, sigma = ", rho, sigma);
    rep.w("solvebicg: iteration stopped, the last finite iterate is kept ");
    rep.flush();
    res.info = SolveInfo::breakdown;
    res.iterations = k;
  };
  if (!finite(rn)) {
    breakdown(0, 0.0, 0.0);
    return res;
  }
  if (rn <= crit) {
    rep.w("solvebicg: initial norm is smaller than criterion", crit);
    rep.flush();
    return res;
  }

  // The best iterate by true residual, from the start.
  std::vector<double> xbest(x, x + n);
  double best = rn;
  bool have_best = false;  // xbest holds an iterate better than the start
  bool measured = true;    // res.error is the true residual of x
  // The true residual last fell by half at pass gain_at, to gain_ref.
  double gain_ref = rn;
  int32_t gain_at = -1;
  int32_t restarts = 0;

  // A new shadow residual and the directions from the residual r.
  auto begin_directions = [&] {
    if (shadow == BicgShadow::fixed_random) {
      // uniform in [-1, 1), element k from k and the restart alone (splitmix64)
      const uint64_t seed = 0x632be59bd9b4e019ULL + 0x2545f4914f6cdd1dULL * static_cast<uint64_t>(restarts);
      for (int64_t k = 0; k < n; ++k) {
        uint64_t z = static_cast<uint64_t>(k) * 0x9e3779b97f4a7c15ULL + seed;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        sh[k] = static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
      }
    } else {
      std::copy(r, r + n, sh);
    }
    std::copy(r, r + n, d);
    std::copy(sh, sh + n, f);
    return ddotlong(n, sh, r);
  };

  rep.blank();
  double t0 = cpu_time();
  double rho = begin_directions();
  int32_t k = 0;
  for (;; ++k) {
    const double ta = cpu_time();
    a.apply(d, q);
    const double tb = cpu_time();
    const double sigma = ddotlong(n, f, q);
    const double alpha = rho / sigma;
    if (rho == 0.0 || sigma == 0.0 || !finite(rho) || !finite(sigma) || !finite(alpha)) {
      breakdown(k, rho, sigma);
      break;
    }
    // r first: a residual that leaves the finite numbers stops the
    // iteration before x takes the step.
    for (int64_t i = 0; i < n; ++i) r[i] -= alpha * q[i];
    const double rnew = dnrm2_long(n, r, 1);
    if (!finite(rnew) || !advance(n, alpha, d, x)) {
      breakdown(k, rho, sigma);
      break;
    }
    measured = false;
    rn = rnew;
    res.error = rn;
    const double tc = cpu_time();
    a.apply_transpose(f, q);
    const double td = cpu_time();
    for (int64_t i = 0; i < n; ++i) sh[i] -= alpha * q[i];

    const auto [nup, ndn] = occupations(x);
    const double t1 = cpu_time();
    if (two_spins)
      rep.f("(I6, 2x, 10(e12.4e2, 2x))", k, rho, sigma, rn, nup, ndn, t1 - t0, tb - ta, td - tc);
    else
      rep.f("(I6, 2x, 10(e12.4e2, 2x))", k, rho, sigma, rn, nup, t1 - t0);
    rep.flush();
    t0 = cpu_time();

    // The recursive residual drifts from the true one (rounding, and the
    // growth of an erratic pass): the true residual decides convergence,
    // and is measured every check_passes passes as well.
    bool restart = false;
    if (rn <= crit || (k + 1) % check_passes == 0) {
      const double tn = true_residual(q);
      measured = true;
      res.error = tn;
      rep.w("solvebicg: true residual ", k, tn);
      if (tn <= crit) {
        rep.blank();
        rep.w(" converged, final norm ", tn);
        rep.flush();
        res.info = SolveInfo::converged;
        res.iterations = k;
        return res;
      }
      if (tn < best) {
        std::copy(x, x + n, xbest.begin());
        best = tn;
        have_best = true;
      }
      if (tn <= 0.5 * gain_ref) {
        gain_ref = tn;
        gain_at = k;
      }
      // Restart from the best iterate with a fresh shadow residual: when the
      // recursion believes in a convergence the true residual denies, when
      // the residual has grown far above the best, or when it has not
      // halved for stall_passes passes.
      restart = rn <= crit || tn > growth_limit * best || k - gain_at >= stall_passes;
    }
    if (set.stop_file && stop_file_found(set.stop_file)) {
      rep.warn(std::string("solvebicg: file ") + set.stop_file + " detected, exit from BICG solver");
      rep.w("solvebicg: BICG stopped   after", k, " iterations");
      stop_file_honoured(set.stop_file, "solvebicg", "the solve");
      rep.flush();
      res.info = SolveInfo::stopped;
      res.iterations = k;
      break;
    }
    if (k + 1 > maxit0) {
      rep.blank();
      rep.w(" error! maxit0 reached without convergency ", k + 1);
      rep.flush();
      res.info = SolveInfo::no_convergence;
      res.iterations = k + 1;
      break;
    }
    if (restart) {
      ++restarts;
      res.restarts = restarts;
      std::copy(xbest.begin(), xbest.end(), x);
      rn = true_residual(r);
      res.error = rn;
      measured = true;
      gain_ref = rn;
      gain_at = k;
      rep.w("solvebicg: BICG restarted after", k, " iterations from the best true residual ", rn);
      rep.flush();
      rho = begin_directions();
      continue;
    }
    const double rho1 = ddotlong(n, sh, r);
    const double beta = rho1 / rho;
    if (rho1 == 0.0 || !finite(rho1) || !finite(beta)) {
      breakdown(k + 1, rho1, sigma);
      break;
    }
    for (int64_t i = 0; i < n; ++i) {
      d[i] = r[i] + beta * d[i];
      f[i] = sh[i] + beta * f[i];
    }
    rho = rho1;
  }

  // Not converged: hand on the last iterate only when it beats both the best
  // measured and the start; else the best, or the start when none beat it.
  if (!measured) res.error = true_residual(q);
  if (!(res.error <= best && res.error < res.start_error)) {
    std::copy(xbest.begin(), xbest.end(), x);
    res.kept = have_best ? KeptState::best : KeptState::start;
    if (have_best)
      rep.w("solvebicg: the best iterate measured is kept, true residuals best, last ", best, res.error);
    else
      rep.w("solvebicg: no iterate beat the start, the start is kept, true residual ", best);
    rep.flush();
    res.error = best;
  }
  return res;
}

BicgWork allocate_bicg(State& s, int32_t& ierr, int32_t& iflag) {
  auto& rep = report();
  auto& i2 = s.info2;
  const int64_t nrho = s.info1.nrho;
  const int64_t nunk = s.info3.nunk;
  ierr = -1;
  const double m1 = static_cast<double>(nunk) * nrho * nrho * 16.0 / 1048576.0;
  ierr = 0;
  i2.mem_bicg = m1;
  rep.blank();
  if (m1 > 2048.0) {
    iflag = 1;
    rep.w("allocate_bicg: size of rho is too large to put in RAM, abort...");
    stop_run();
  }
  iflag = 0;
  rep.w("allocate_bicg: sk, rk, dk, fk stored in RAM ");
  rep.flush();
  // storage that cannot be had stops the run with its name and size
  BicgWork work(2 * nrho * nrho * nunk);
  i2.mem_bicg += 4.0 * m1;
  // The transposed product is a policy of the hierarchy operator and reads
  // its entry list: no Liouville-space superoperators (nrho^4 reals each)
  // or operator lists are needed.
  rep.blank();
  rep.w(" BICG memory allocated ", i2.mem_bicg, " MB ");
  rep.w(" Total memory used     ", i2.mem_bicg + i2.mem_general, " MB ");
  rep.flush();
  return work;
}

void free_bicg(State& s, BicgWork& work) {
  work.release();
  free_aux(s);
}

void check_bicg_modes(const State& s) {
  if (s.jobinfo.lsparse) refuse("main: error! BICG solver in SPARSE mode not available ");
  if (s.adiabatic.lad) refuse("main: error! BICG solver with lad=T is not available ");
  refuse_solver_modes(s);
}

SolveResult solvebicg(State& s, BicgProduct& a, BicgWork& work) {
  auto& rep = report();
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  rep.blank();
  rep.w(" entering solvebicg, nrho = ", nrho);
  rep.flush();
  refuse_solver_modes(s);
  const int64_t nn = static_cast<int64_t>(nrho) * nrho;
  const int64_t n = 2 * nn * s.info3.nunk;
  rep.blank();
  rep.w(" length of bicg vector ", n);

  std::vector<cplx> occup(static_cast<size_t>(s.info1.norbs)), occdn(occup.size());

  // ADO 1 Hermitian from its lower triangle, real diagonal: the unknowns of
  // ADO 1 are its strict lower triangle and the real parts of its diagonal,
  // and the steps of the iteration leave the other positions as they are.
  auto& rho = s.matmod.rho;
  auto complete = [&] {
    for (int32_t j = 1; j <= nrho; ++j) {
      rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
      for (int32_t i = j + 1; i <= nrho; ++i) rho(j, i, 1) = std::conj(rho(i, j, 1));
    }
  };
  complete();

  // b = e, 1 at the trace row, held in the residual's column (read once,
  // before the residual is formed).
  if (work.size() < n) {
    rep.w("bicg_cycles: error! work vectors shorter than the product, reals ", work.size(), n);
    stop_run();
  }
  double* b = work.col(1);
  std::fill(b, b + n, 0.0);
  b[dense_trace_row - 1] = 1.0;
  SolverSettings set;
  set.maxit0 = s.converge.maxit0;
  set.crit = s.converge.crit;
  const SolveResult res = bicg_cycles(
      a, b, reinterpret_cast<double*>(rho.data()), set, work,
      [&](const double*) {
        double nup = 0.0, ndn = 0.0;
        calcocc(s, nup, ndn, occup.data(), occdn.data());
        return std::pair{nup, ndn};
      },
      s.info1.nspin == 2, BicgShadow::fixed_random);
  complete();

  rep.blank();
  rep.w("solvebicg: steady state solved by BICG method ");
  outsteady(s, res.iterations);
  rep.blank();
  rep.w(" leaving solvebicg ", cpu_time() - cpu0);
  rep.flush();
  return res;
}

}  // namespace tirk
