#include "stationary/tfqmr_solver.hpp"

#include <cmath>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/omp_env.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "io/stop_file.hpp"
#include "stationary/sparse_problem.hpp"
#include "system/hamiltonian.hpp"
#include "utility/tfqmr.hpp"

namespace tirk {

namespace {

// Length of the real-form vector of the stationary problem.
int64_t tfqmr_length(const State& s) {
  const int64_t nrho = s.info1.nrho;
  if (s.jobinfo.lsparse) return 2 * s.sparsemod.lunk_spa + 2;
  int64_t n = 2 * nrho * nrho * s.info3.nunk;
  if (s.hbmod.lhb) n *= s.hbmod.nbath_hb + 1;
  return n;
}

[[noreturn]] void not_available(const char* what) {
  report().blank();
  report().w("solve_tfqmr: ", what, " is not available yet");
  stop_run();
}

// What the threads of one iteration share.
struct IterShared {
  VecShared vec;
  SolveResult result;
  bool stop[2] = {false, false};  // by product parity: one barrier per product
  Array<double, 1> xsum;   // corrections of the runs before a restart
  Array<double, 1> xbest;  // the correction of the best true residual
  // a check's correction and state, for the problem's own residual
  Array<double, 1> xtry;
  Array<double, 1> xwork;
};

void status_lines(const std::string& who, int32_t status, int32_t m) {
  auto& rep = report();
  rep.blank();
  rep.w(who + "ierr = ", status);
  switch (status) {
    case 0:
      rep.w(who + "TFQMR converged succesfully");
      break;
    case 1:
      rep.w(who + "error! invalid reverse communication call");
      break;
    case 2:
      rep.w(who + "error! invalid input for TFQMR");
      break;
    case 4:
      rep.w(who + "TFQMR failed to converge after ", m, " steps");
      break;
    case 8:
      rep.w(who + "TFQMR ran into an exact breakdown");
      break;
    default:
      rep.w(who + "unknown ierr flag, ierr = ", status);
  }
}

SolveInfo info_of_status(int32_t status) {
  switch (status) {
    case 0:
      return SolveInfo::converged;
    case 4:
      return SolveInfo::no_convergence;
    case 8:
      return SolveInfo::breakdown;
    default:
      return SolveInfo::invalid;
  }
}

// The iteration, run either by the calling thread alone (par own) or by
// every thread of a team together (par team; each thread its own kernel
// state, every decision taken from sums that all threads share).  Only the
// master prints and reads the stop file; sh.result is written by the master.
// a is the operator the kernel sees (A D with a scaling): column 1 holds y,
// the correction is D y; xsum and xbest hold corrections.
void iterate(RealOperator& a, Array<double, 2>& q, const TfqmrSettings& set, IterShared& sh,
             VecPar par, bool master) {
  const bool team = par.in_team();
  auto sync = [&] {
    if (team) {
#pragma omp barrier
    }
  };
  auto& rep = report();
  const int64_t n = a.size();
  const int64_t ld = q.extent(1);
  auto col = [&](int k) { return q.data() + (k - 1) * ld; };
  const double crit = set.crit;
  const std::string who = std::string(set.who) + ": ";
  TfqmrState kernel;  // this solve's own iteration record (per thread in a team)
  kernel.par = par;
  VecPar& p = kernel.par;  // one sequence of shared sums for the kernel and this loop

  SolveResult res;
  res.crit = set.crit;
  const double rnorm = dnrm2_long(p, n, col(2));
  res.error = rnorm;
  if (master) {
    rep.blank();
    rep.w(who + "initial norm ", rnorm);
  }
  if (rnorm <= crit) {
    if (master) {
      rep.w(who + "initial norm smaller than criterion ", crit);
      rep.w(who + "no need to go through TFQMR process ");
      rep.flush();
      res.info = SolveInfo::small_start;
      sh.result = res;
    }
    return;
  }

  int32_t nlim = set.maxit0 / 2;
  int32_t nlim_run = nlim;
  double tol = 0.001 * crit;
  int32_t info[4] = {600, 0, 0, 0};
  int32_t m = 0, checked = -1;
  // The smallest whole residual measured, from the start's (zero
  // correction); xbest holds its correction once one beats the start.
  // Only whole residuals are compared: a residual on the work columns of a
  // restarted or scaled solve is an estimate, which near the rounding floor
  // can lie decades below the whole one.
  double best = rnorm;
  bool have_best = false;
  // res.error is the whole residual of the present correction
  bool measured = false;
  bool summed = false;  // xsum holds the corrections of earlier runs
  res.start_error = rnorm;
  // The whole residual at the start of the present run (the start's, then
  // each restart's).
  double run_from = rnorm;
  // The present correction (D P col(1), plus xsum after a restart) into z
  // (z may be col(1) or xsum).
  auto total_into = [&](double* z) {
    const double* add = summed ? sh.xsum.data() : nullptr;
    if (set.scale)
      set.scale->apply(team, col(1), z, add);
    else if (add)
      daxpby(p, n, z, 1.0, col(1), 1.0, add);
    else
      daxpby(p, n, z, 1.0, col(1), 0.0, col(1));
  };
  // After a whole measurement above crit: remember the correction when it
  // beats the best, and hand it to the checkpoint.
  auto keep_if_best = [&] {
    if (!(res.error < best)) return;
    if (!have_best) {
      if (master) request_uninit(sh.xbest, "qmrbest", n);
      sync();
      have_best = true;
    }
    total_into(sh.xbest.data());
    sync();
    best = res.error;
    // xbest is not written again before the barrier below
    if (set.checkpoint && master) set.checkpoint(sh.xbest.data());
    sync();
  };
  // The true residual of the whole correction at a check inside a run, the
  // problem's own (set.residual, the correction and the state in buffers of
  // their own: the kernel's columns are in use), else on the work columns;
  // col(9) := b - A x either way (col(9) is free between the kernel's
  // calls: a product asked into it is put in afterwards).
  bool have_try = false;  // this thread's view: xtry and xwork allocated
  auto measure_check = [&] {
    double* r = col(9);
    if (set.residual) {
      if (!have_try) {
        if (master) {
          request_uninit(sh.xtry, "qmrtry", n);
          request_uninit(sh.xwork, "qmrwork", n);
        }
        sync();
        have_try = true;
      }
      total_into(sh.xtry.data());
      res.error = set.residual(p, master, sh.xtry.data(), r, sh.xwork.data());
    } else {
      a.apply(col(1), r);
      daxpby(p, n, r, 1.0, col(2), -1.0, r);
      res.error = dnrm2_long(p, n, r);
    }
    measured = true;
  };
  // The rounding of the products, measured where a run ends: the whole
  // residual and the same correction's residual on the work columns agree
  // but for the rounding of products of large, cancelling terms (the start
  // and the earlier runs' corrections apart or together), so their
  // difference is the size below which no residual can be told from zero.
  double rounding = 0.0;
  // The true residual of the whole correction into res.error, col(9) := b
  // - A x, with the rounding above: the problem's own (set.residual, the
  // correction in col(4) and col(5) its scratch) or on the work columns.
  // Only once the kernel's run has ended or is given up: columns 4 to 8 are
  // the kernel's.
  auto measure_whole = [&] {
    if (set.residual) {
      total_into(col(4));
      res.error = set.residual(p, master, col(4), col(9), col(5));
      double* w = col(8);
      a.apply(col(1), w);
      daxpby(p, n, w, 1.0, w, -1.0, col(2));  // A y - b, the negative of col(9) but for rounding
      daxpby(p, n, w, 1.0, w, 1.0, col(9));
      rounding = dnrm2_long(p, n, w);
    } else {
      double* r = col(9);
      a.apply(col(1), r);
      daxpby(p, n, r, 1.0, col(2), -1.0, r);
      res.error = dnrm2_long(p, n, r);
    }
    measured = true;
  };
  // the true residual last halved at product gain_at, to gain_ref
  constexpr int32_t stall_products = 250;
  double gain_ref = rnorm;
  int32_t gain_at = 0;
  bool stalled = false;
  // An operator whose products overflow: no iterate of this run is trusted,
  // and the corrections of earlier runs (if any) stand alone.
  bool overflow = false;
  auto not_finite = [&] {
    if (std::isfinite(res.error)) return false;
    overflow = true;
    if (master) rep.w(who + "TFQMR stopped: residual not finite after", m, " iterations");
    daxpby(p, n, col(1), 0.0, col(1), 0.0, col(1));
    res.info = SolveInfo::breakdown;
    return true;
  };
  auto converged_line = [&] {
    if (master) rep.w(who + "TFQMR converged after", m, " iterations");
    res.info = SolveInfo::converged;
  };
  // Whether to start a new run from the whole correction's true residual
  // just measured (products left for one more iteration): while the
  // residual stands clear above the rounding of the products, a new run
  // can still gain and is taken, slow as the runs may be; near that
  // rounding only a run that halved the residual it started from is
  // followed by another, since the residual of a sum of corrections cannot
  // be formed more exactly than its terms and another run would only
  // repeat it.  Without the problem's own residual the rounding is not
  // measured and the halving decides.
  constexpr double rounding_margin = 100.0;
  auto products_left = [&] { return (set.maxit0 - m) / 2 >= 1; };
  auto at_floor = [&] { return !set.residual || res.error <= rounding_margin * rounding; };
  constexpr double run_depth = 1e-12;
  // At a check inside a run (the whole residual in col(9), xwork free
  // again): the rounding as measure_whole takes it, one product more;
  // whether the residual is near it.  Without the problem's own residual,
  // always (a run that stalls is ended).
  auto near_rounding = [&] {
    if (!set.residual) return true;
    double* w = sh.xwork.data();
    a.apply(col(1), w);
    daxpby(p, n, w, 1.0, w, -1.0, col(2));
    daxpby(p, n, w, 1.0, w, 1.0, col(9));
    rounding = dnrm2_long(p, n, w);
    return at_floor();
  };
  auto may_restart = [&] { return products_left() && (res.error <= 0.5 * run_from || !at_floor()); };
  bool floor_end = false;  // the solve ended at the rounding of the products
  auto floor_line = [&] {
    if (!master || !products_left()) return;
    if (set.residual)
      rep.w(who + "no restart: the true residual ", res.error, " lies within a factor 100 of the rounding of the products ",
            rounding, " and did not halve that of the run's start ", run_from);
    else
      rep.w(who + "no restart: the true residual ", res.error, " did not halve that of the run's start ", run_from);
  };
  // A claim of convergence by the kernel's own test that the whole
  // correction's true residual does not bear out: rounding in the
  // recurrences and in the products of the earlier runs' corrections.
  // Returns whether to restart from it.
  auto claim_fails = [&]() {
    if (master) rep.w(who + "true residual above criterion after", m, " iterations ", res.error);
    keep_if_best();
    res.info = SolveInfo::no_convergence;
    const bool again = may_restart();
    if (!again) floor_line();
    floor_end = !again && products_left();
    return again;
  };
  for (;;) {
    measured = false;
    dutfx(kernel, ld, n, nlim, q.data(), tol, info);

    bool restart = false;
    if (m % 50 == 0 && m != checked) {
      checked = m;
      measure_check();
      if (master) rep.w("iter_tfqmr ", m, res.error);
      if (not_finite()) break;
      if (res.error <= crit) {
        converged_line();
        break;
      }
      keep_if_best();
      // A run whose true residual has not halved over stall_products is
      // ended there, and restarted from its iterate while that can still
      // gain, when the run can get no further: its true residual lies more
      // than 100 times above the recursion's own bound of it (rounding
      // builds up along nearly singular directions of the hierarchy, e.g.
      // a nearly degenerate stationary state, and the kernel goes on
      // without gain; its own stagnation test); or within run_depth of the
      // run's start (the recurrences carry rounding of that relative
      // size); or near the rounding of the products.  Otherwise the
      // residual stands on a plateau of the Krylov run itself, which on
      // widely spread rates can last many hundred products before it
      // falls, and a restart would throw the run's subspace away.
      if (res.error <= 0.5 * gain_ref) {
        gain_ref = res.error;
        gain_at = m;
      } else if (m - gain_at >= stall_products) {
        stalled = res.error > 100.0 * kernel.unrm * kernel.r0 || res.error <= run_depth * kernel.r0 ||
                  near_rounding();
      }
    }
    if (!restart) {
      // The flag of this product is written again two products later, after
      // the barriers of the product between: one barrier here suffices.
      bool& flag = sh.stop[m % 2];
      if (master) flag = set.stop_file && stop_file_found(set.stop_file);
      sync();
      const bool stop = flag;
      if (stop) {
        if (master) {
          rep.warn(who + "file " + set.stop_file + " detected, exit from TFQMR solver");
          rep.w(who + "TFQMR stopped   after", m, " iterations");
          stop_file_honoured(set.stop_file, set.who, "the solve");
        }
        res.info = SolveInfo::stopped;
        break;
      }
    }
    if (!restart && info[1] != 1 && info[0] == 0) {
      // The kernel's own test met: it holds when the true residual does.
      measure_whole();
      if (not_finite()) break;
      if (res.error <= crit) {
        if (master) {
          if (set.stop_line) rep.w(who + "TFQMR converged after", m, " iterations");
          status_lines(who, 0, m);
        }
        res.info = SolveInfo::converged;
        break;
      }
      restart = claim_fails();
      if (!restart) {
        if (master && set.stop_line) rep.w(who + "TFQMR stopped   after", m, " iterations");
        break;
      }
    } else if (!restart && (info[1] != 1 || stalled)) {
      // a run stopped on a stagnating true residual counts as unconverged
      const int32_t status = info[1] != 1 ? info[0] : 4;
      res.info = info_of_status(status);
      // Stagnation before the limit: the whole correction's true residual
      // decides, while products are left for at least one more iteration.
      // Within crit it is one story (converged); else the kernel's lines,
      // and a restart from the iterate when this run gained.
      const bool stagnant = products_left() && (stalled || (info[0] == 4 && nlim < nlim_run));
      if (stagnant) {
        measure_whole();
        if (not_finite()) break;
        if (res.error <= crit) {
          converged_line();
          break;
        }
        keep_if_best();
        restart = may_restart();
      }
      if (master) {
        // The count of a solve that ends comes first, then how it ended.
        if (set.stop_line && !restart) rep.w(who + "TFQMR stopped   after", m, " iterations");
        // A run that goes on is not said to have failed: one line, then
        // the restart's.
        if (info[1] == 1)
          rep.w(who + "true residual stagnates after", m, " iterations");
        else if (restart)
          rep.w(who + "TFQMR stagnates after", m, " iterations");
        else
          status_lines(who, info[0], m);
        if (stagnant && !restart) floor_line();
        floor_end = stagnant && !restart;
      }
      if (!restart) break;
    }
    if (restart) {
      // A new run from the whole correction's true residual (col(9)): the
      // correction so far goes to xsum.
      stalled = false;
      gain_at = m;
      if (!summed) {
        if (master) request_uninit(sh.xsum, "qmrsum", n);
        sync();
      }
      if (set.residual)
        daxpby(p, n, sh.xsum.data(), 1.0, col(4), 0.0, col(4));
      else
        total_into(sh.xsum.data());
      summed = true;
      daxpby(p, n, col(2), 1.0, col(9), 0.0, col(9));
      ++res.restarts;
      if (master) {
        rep.w(who + "TFQMR restarted after", m, " iterations from the true residual ", res.error);
        rep.flush();
      }
      nlim = nlim_run = (set.maxit0 - m) / 2;
      gain_ref = run_from = res.error;
      if (info[1] == 1) {
        // left in mid-iteration: the kernel is made idle before the new start
        int32_t idle[4] = {-9999, -9999, -9999, -9999};
        dutfx(kernel, ld, n, nlim, q.data(), tol, idle);
      }
      info[0] = 600;
      info[1] = 0;
      continue;
    }
    ++m;
    a.apply(col(info[2]), col(info[3]));
    if (master) rep.flush();
  }
  // The residual of the correction reached, of the whole correction when
  // the problem forms it (the kernel's run is over: its columns are free),
  // else on the work columns (col(2) is b minus the product of the earlier
  // runs' corrections, so this is the residual of the whole correction).
  if (!overflow && !measured) measure_whole();
  // Column 1 takes the whole correction, or the best one measured when the
  // last is worse (zero: the start).
  total_into(col(1));
  // The last correction stands when no measured one was better and it beats
  // the start; a run that found nothing better than the start hands on none.
  if (res.info != SolveInfo::converged && !(res.error <= best && res.error < res.start_error)) {
    if (have_best && best < res.start_error)
      daxpby(p, n, col(1), 1.0, sh.xbest.data(), 0.0, col(1));
    else
      daxpby(p, n, col(1), 0.0, col(1), 0.0, col(1));
    const bool kept_best = have_best && best < res.start_error;
    res.kept = kept_best ? KeptState::best : KeptState::start;
    if (master) {
      if (kept_best)
        rep.w(who + "the best correction measured is kept, true residuals best, last ", best, res.error);
      else
        rep.w(who + "no correction beat the start, the start is kept, true residual ", res.start_error);
    }
    res.error = kept_best ? best : res.start_error;
  }
  // A solve that ends above crit for want of products or by a breakdown,
  // not at the rounding floor, names the solver of the deck to try.
  const bool short_of_crit = res.info == SolveInfo::no_convergence || res.info == SolveInfo::breakdown;
  if (master && short_of_crit && !floor_end && !overflow && set.other_solver)
    rep.w(who + "crit not reached by TFQMR; try ", set.other_solver);
  res.iterations = m;
  if (master) {
    rep.flush();
    sh.result = res;
  }
}

// The checkpoint of a sparse solve: the state estimate rho_spa + delta.
std::function<void(const double*)> sparse_checkpoint(const State& s) {
  return [&s](const double* delta) {
    write_sparse_estimate(s, "rho_spa.chk", delta);
    report().w("solve_tfqmr: the file <rho_spa.chk> updated ");
    report().flush();
  };
}

// Right-hand side, iteration, correction and report of one problem.
template <class Problem>
SolveResult solve_problem(State& s, Array<double, 2>& q, TfqmrSettings set) {
  auto col = [&](int k) { return q.ptr(1, k); };
  Problem problem(s);
  problem.make_ado1_hermitian();
  problem.right_hand_side(col(2), col(1));
  if constexpr (std::is_same_v<Problem, SparseStationaryProblem>) set.checkpoint = sparse_checkpoint(s);
  const AdoScale scale = stationary_ado_scale(s, problem.size());
  if (!scale.empty()) set.scale = &scale;
  set.residual = [&problem](VecPar& p, bool master, const double* x, double* r, double* scratch) {
    return problem.whole_residual(p, master, x, r, scratch);
  };
  SolveResult res = tfqmr_iterate(problem.product(), q, set);
  // the residual of the state handed on, as the store holds it
  if (res.iterated()) res.error = problem.apply_correction(col(1), col(9));
  problem.report(res.iterations);
  return res;
}

// The steady-state perturbation job (lssp), two runs on one pattern.  Step
// 1 only writes r = A*rho_0 - e of the loaded state rho_0 with this run's
// operator to "rhs_spa.per".  Step 2 solves A*delta = -r with this run's
// operator for the r loaded, adds delta to the loaded state and writes it to
// "rho_spa.per".  With rho_0 stationary at one set of parameters and r taken
// at another, rho_0 + delta is the state at the second set to first order
// in the change of the operator.
SolveResult solve_perturbation(State& s, Array<double, 2>& q, TfqmrSettings set) {
  auto col = [&](int k) { return q.ptr(1, k); };
  SparseStationaryProblem problem(s);
  if (s.perturb.nstep_ssp == 1) {
    problem.make_ado1_hermitian();
    problem.write_perturbation_rhs(col(2), col(1));
    SolveResult none;
    none.crit = set.crit;
    none.info = SolveInfo::small_start;  // no solve and no report
    return none;
  }
  problem.perturbation_rhs(col(2));
  set.checkpoint = sparse_checkpoint(s);
  const AdoScale scale = stationary_ado_scale(s, problem.size());
  if (!scale.empty()) set.scale = &scale;
  SolveResult res = tfqmr_iterate(problem.product(), q, set);
  // With no correction better than none the loaded state stays and
  // "rho_spa.per" is not replaced.
  if (res.iterated() && res.kept != KeptState::start)
    res.error = problem.apply_perturbation(col(1), col(2), col(9));
  problem.report(res.iterations);
  return res;
}

// The solver that a deck of this run's modes may take instead: the block
// Jacobi sweeps where they serve (they converge where the Krylov runs of
// TFQMR stall on widely spread rates), else BiCG in dense storage; none
// with the heat bath or an unfixed mean field.
const char* other_stationary_solver(const State& s) {
  const bool mean_field = s.matmod.lhf && !s.matmod.lfixhs;
  if (s.hbmod.lhb || mean_field || s.adiabatic.lad || s.perturb.lssp) return nullptr;
  if (!s.matmod.lhf && !s.jobinfo.ltrun_der) return "the Jacobi solver (methodss = 4)";
  if (!s.jobinfo.lsparse) return "the BiCG solver (methodss = 0)";
  return nullptr;
}

SolveResult solve_sparse(State& s, Array<double, 2>& q, const TfqmrSettings& set) {
  if (s.perturb.lssp) return solve_perturbation(s, q, set);
  return solve_problem<SparseStationaryProblem>(s, q, set);
}

}  // namespace

TfqmrWork allocate_tfqmr(State& s, int32_t& istat) {
  istat = 0;
  const int64_t n = tfqmr_length(s);
  auto& i2 = s.info2;
  i2.mem_tfqmr = 9.0 * static_cast<double>(n) * 8.0 / 1048576.0;
  TfqmrWork q;
  // Touched first by the threads of the solve (the zero fill of
  // solve_tfqmr); storage that cannot be had stops the run with its name
  // and size.
  request_uninit(q, "qmrvecs", n, 9);
  auto& rep = report();
  rep.blank();
  rep.w(" TFQMR memory allocated ", i2.mem_tfqmr, " MB ");
  rep.w(" Total memory used      ", i2.mem_tfqmr + i2.mem_general, " MB ");
  rep.flush();
  return q;
}

void free_tfqmr(State& s, TfqmrWork& work) {
  release(work);
}

namespace {

// A D: the scaling of the argument into scratch of its own, then the
// product, called as the product is (by a whole team or one thread).
class ScaledOperator final : public RealOperator {
 public:
  ScaledOperator(RealOperator& a, const AdoScale& d) : a_(a), d_(d) {
    request_uninit(t_, "qmrscaled", a.size());
  }
  int64_t size() const override { return a_.size(); }
  void apply(const double* x, double* y) override {
    d_.apply(a_.team() && omp_in_parallel(), x, t_.data(), nullptr);
    a_.apply(t_.data(), y);
  }
  bool team() const override { return a_.team(); }
  int threads() const override { return a_.threads(); }

 private:
  RealOperator& a_;
  const AdoScale& d_;
  Array<double, 1> t_;
};

}  // namespace

SolveResult tfqmr_iterate(RealOperator& a0, Array<double, 2>& work, const TfqmrSettings& set) {
  IterShared sh;
  std::unique_ptr<ScaledOperator> scaled;
  if (set.scale && set.scale->size() == a0.size()) scaled = std::make_unique<ScaledOperator>(a0, *set.scale);
  RealOperator& a = scaled ? static_cast<RealOperator&>(*scaled) : a0;
  TfqmrSettings run = set;
  if (!scaled) run.scale = nullptr;
  const int64_t n = a.size();
  // The team is sized for the operator, the costlier part of an iteration.
  int nt = a.team() && !omp_in_parallel() && n > vec_min_block ? omp_get_max_threads() : 1;
  if (a.threads() > 0) nt = std::min(nt, a.threads());
  if (nt <= 1) {
    iterate(a, work, run, sh, VecPar(), true);
  } else {
#pragma omp parallel num_threads(nt)
    iterate(a, work, run, sh, VecPar::team(&sh.vec), omp_get_thread_num() == 0);
  }
  return sh.result;
}

SolveResult solve_tfqmr(State& s, TfqmrWork& q) {
  auto& rep = report();
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  const int64_t n = tfqmr_length(s);
  rep.blank();
  rep.w("solve_tfqmr: entering solve_tfqmr, nrho ", nrho);
  rep.w("solve_tfqmr: length of TFQMR vector ", n);
  rep.flush();

  // The job's start refuses lssp in dense storage; a caller that gets here
  // with it would solve the plain problem.
  if (s.perturb.lssp && !s.jobinfo.lsparse) not_available("the steady-state perturbation (lssp) in dense storage");
  if (s.matmod.lhf && !s.matmod.lfixhs) {
    rep.w("solve_tfqmr: HF with TFQMR does not work. Abort...");
    rep.w("solve_tfqmr: " + hf_refusal_advice(s, true));
    stop_run();
  }

  if (q.extent(1) < n || q.extent(2) < 9) {
    rep.w("solve_tfqmr: error! the work columns are shorter than the vector ", q.extent(1), n);
    stop_run();
  }
  // Zeroed by the threads of the solve (nothing is read before written, but
  // the columns start defined).
  daxpby(q.extent(1) * q.extent(2), q.data(), 0.0, q.data(), 0.0, q.data());

  TfqmrSettings set;
  set.maxit0 = s.converge.maxit0;
  set.crit = s.converge.crit;
  set.other_solver = other_stationary_solver(s);
  const SolveResult res = s.jobinfo.lsparse ? solve_sparse(s, q, set) : solve_problem<StationaryProblem>(s, q, set);

  rep.blank();
  rep.w("solve_tfqmr: leaving solve_tfqmr ", cpu_time() - cpu0);
  rep.flush();
  return res;
}

SolveResult solve_tfqmr_job(State& s) {
  int32_t istat = 0;
  TfqmrWork work = allocate_tfqmr(s, istat);
  const SolveResult r = solve_tfqmr(s, work);
  free_tfqmr(s, work);
  return r;
}

}  // namespace tirk
