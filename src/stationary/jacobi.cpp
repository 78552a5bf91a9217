/*
 * Solves A x = e*trace by repeated sweeps: a sweep forms y from x, the layout imposes Hermiticity
 * and the trace on ADO 1 of y, and y becomes the next x. The residual taken with the product every
 * 50 sweeps decides convergence, and each improvement passes through the checkpoint into the
 * state's store, which so holds the best iterate measured. ADO 1 of the store has to be prepared
 * before it is copied into the work columns; at the end store and column x are brought to the same
 * state. Dense and sparse storage differ in their layout, store and sweep but share the cycles.
 */
#include "stationary/jacobi.hpp"

#include <algorithm>
#include <utility>
#include <cmath>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "hierarchy/initialize.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/stop_file.hpp"
#include "base/omp_env.hpp"
#include "io/savefile.hpp"
#include "sparse/storage.hpp"
#include "stationary/jacobi_dense.hpp"
#include "stationary/jacobi_sparse.hpp"
#include "stationary/outsteady.hpp"
#include "stationary/sparse_problem.hpp"
#include "system/hamiltonian.hpp"
#include "utility/coo.hpp"
#include "sparse/store.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

[[noreturn]] void refuse(const char* line) {
  report().blank();
  report().w(line);
  stop_run();
}

// The solver's own refusals (checked again on entry to the solve).
void refuse_solver_modes(const State& s) {
  if (s.hbmod.lhb || s.matmod.lhf) {
    if (!s.matmod.lhf) refuse("solve_jacobi: lhb=T or lhf=T not available. Abort...");
    // The advice needs a second line after the refusal, and refuse() stops after one, so this case
    // writes its lines itself.
    report().blank();
    report().w("solve_jacobi: lhb=T or lhf=T not available. Abort...");
    report().w("solve_jacobi: " + hf_refusal_advice(s, false));
    stop_run();
  }
  if (s.jobinfo.ltrun_der) refuse("solve_jacobi: ltrun_der=T not available. Abort... ");
}

// Residual A x - e*trace into y; its norm.
double residual(const JacobiLayout& lay, cplx trace, RealOperator& a, const double* x, double* y) {
  a.apply(x, y);
  // trace_at counts complex elements, so its real part lies at real offset 2*trace_at and its
  // imaginary part one further: trace_at = 4 touches y[8] and y[9].
  y[2 * lay.trace_at] -= trace.real();
  y[2 * lay.trace_at + 1] -= trace.imag();
  return dnrm2_long(lay.n, y, 1);
}

// A checkpoint is a convenience: its failure must not cost the solve.
template <class Write>
void checkpoint_or_warn(const std::string& name, Write write) {
  // Only StopRun is turned into a warning; an exception of another type still leaves the solver.
  try {
    write();
  } catch (const StopRun&) {
    report().warn("solve_jacobi: warning! checkpoint <" + name + "> not written, the previous file is kept");
    report().flush();
  }
}

// Euclidean norm of x - y, scaled against over- and underflow.
double change_norm(int64_t n, const double* x, const double* y) {
  // scale is the largest difference so far and ssq the sum of squares divided by scale squared.
  // Differences 3 and 4: after 3, scale = 3 and ssq = 1; after 4, ssq = 1 + 9/16 = 1.5625 and
  // scale = 4, giving 4 * 1.25 = 5.
  double scale = 0.0, ssq = 1.0;
  for (int64_t k = 0; k < n; ++k) {
    const double d = std::fabs(x[k] - y[k]);
    if (d == 0.0) continue;
    if (scale < d) {
      ssq = 1.0 + ssq * (scale / d) * (scale / d);
      scale = d;
    } else {
      // A NaN difference fails both comparisons and lands here, after which ssq stays NaN; an
      // infinite one makes scale infinite. The finiteness test in jacobi_cycles relies on either
      // reaching the result.
      ssq += (d / scale) * (d / scale);
    }
  }
  return scale * std::sqrt(ssq);
}

}  // namespace

JacobiLayout JacobiLayout::dense(int32_t nrho, int64_t n) {
  JacobiLayout l;
  l.n = n;
  l.ado_reals = n;
  // Offsets count complex elements in column-major order: nrho = 3 gives 0, 4, 8.
  for (int32_t i = 0; i < nrho; ++i) l.diag.push_back(i + static_cast<int64_t>(i) * nrho);
  // the trace row is the real part of a diagonal element of ADO 1
  static_assert(dense_trace_row % 2 == 1, "the trace row is the real part of a complex element");
  // From a 1-based real row to a 0-based complex offset: row 1 gives 0, row 9 gives 4.
  l.trace_at = (dense_trace_row - 1) / 2;
  return l;
}

JacobiLayout JacobiLayout::dense_problem(int32_t nrho, int64_t n) {
  JacobiLayout l = dense(nrho, n);
  l.hermitian = true;
  // Each pair is taken once, the element above the diagonal first and its mirror second: nrho = 2
  // gives the single pair (2, 1).
  for (int64_t j = 0; j < nrho; ++j)
    for (int64_t i = 0; i < j; ++i) l.herm_pairs.emplace_back(i + j * nrho, j + i * nrho);
  return l;
}

JacobiLayout JacobiLayout::sparse(const State& s, int64_t trace_at) {
  const Sparsemod& sp = s.sparsemod;
  JacobiLayout l;
  l.ado_reals = 2 * sp.lunk_spa;
  // One complex entry, two reals, follows the stored ADO values; impose() sets it to zero.
  l.n = l.ado_reals + 2;
  // ind_spa is 1-based; a is the 0-based first element of ADO 1 and e is one past its last.
  const int64_t a = sp.ind_spa(1) - 1, e = a + sp.nnz_spa(1);
  const auto* row = sp.irow_spa.data();
  const auto* col = sp.icol_spa.data();
  // Looks up an element's transpose by its indices, so the stored order of ADO 1 does not matter.
  std::map<std::pair<int64_t, int64_t>, int64_t> at;
  for (int64_t k = a; k < e; ++k) {
    if (row[k] == col[k]) l.diag.push_back(k);
    at[{row[k], col[k]}] = k;
  }
  l.trace_at = trace_at;
  // every off-diagonal element with its transpose stored, else none
  l.hermitian = true;
  // Stops at the first element without a stored transpose. A matched pair is recorded from its row
  // < col side alone, so that it is not averaged twice.
  for (int64_t k = a; k < e && l.hermitian; ++k) {
    if (row[k] == col[k]) continue;
    const auto t = at.find({col[k], row[k]});
    if (t == at.end())
      l.hermitian = false;
    else if (row[k] < col[k])
      l.herm_pairs.emplace_back(k, t->second);
  }
  // Pairs found before a missing transpose would make only part of ADO 1 Hermitian, so they are
  // dropped.
  if (!l.hermitian) l.herm_pairs.clear();
  return l;
}

// Makes a raw sweep result admissible in place. The order matters: the diagonal is made real
// first, then the trace is closed over it, so the averaging cannot disturb the trace.
void JacobiLayout::impose(cplx trace, cplx* y) const {
  // The trace is set through this one element; off the diagonal, the assignment below would
  // overwrite a coherence and leave the trace as it was.
  if (std::find(diag.begin(), diag.end(), trace_at) == diag.end()) {
    report().w("solve_jacobi: error! the trace row is no diagonal element of ADO 1 ", trace_at);
    stop_run();
  }
  if (hermitian) {
    for (const int64_t k : diag) y[k] = cplx(y[k].real(), 0.0);
    for (const auto& [p, q] : herm_pairs) {
      // The mean of y[p] and the conjugate of y[q]: 1+2i and 3+0i give re = 2, im = 1, hence 2+i
      // and 2-i.
      const double re = 0.5 * (y[p].real() + y[q].real()), im = 0.5 * (y[p].imag() - y[q].imag());
      y[p] = cplx(re, im);
      y[q] = cplx(re, -im);
    }
  }
  cplx others(0.0, 0.0);
  // The sweep's own value at trace_at is discarded. With trace 1 and the other diagonal elements
  // 0.3 and 0.4, it becomes 0.3.
  for (const int64_t k : diag)
    if (k != trace_at) others += y[k];
  y[trace_at] = trace - others;
  // Clears what lies behind the ADO values; in the dense layout ado_reals equals n and the loop is
  // empty.
  for (int64_t k = ado_reals / 2; k < n / 2; ++k) y[k] = cplx(0.0, 0.0);
}

double JacobiLayout::trace(const cplx* y) const {
  double tr = 0.0;
  for (const int64_t k : diag) tr += y[k].real();
  return tr;
}

JacobiWork::JacobiWork(int64_t n) { request(v_, "jacvecs", n, 2); }

void JacobiWork::release() { tirk::release(v_); }

SolveResult jacobi_cycles(const JacobiLayout& lay, cplx trace, JacobiSweep& sweep, RealOperator& a,
                          const SolverSettings& set, JacobiWork& work) {
  auto& rep = report();
  const int64_t n = lay.n;
  if (work.size() < n) {
    rep.w("jacobi_cycles: error! jacvecs shorter than the vector, n = ", n);
    stop_run();
  }
  if (a.size() != n || lay.ado_reals > n) {
    rep.w("jacobi_cycles: error! the product and the vector differ in length ", a.size(), n);
    stop_run();
  }
  double* x = work.x();
  double* y = work.y();
  auto* cx = reinterpret_cast<cplx*>(x);
  auto* cy = reinterpret_cast<cplx*>(y);
  const double crit = set.crit;
  const int32_t maxit0 = set.maxit0;

  SolveResult res;
  res.info = SolveInfo::small_start;
  res.crit = crit;
  double best = residual(lay, trace, a, x, y);
  res.error = best;
  res.start_error = best;
  bool have_best = false;  // the checkpoint holds an iterate better than the start
  bool measured = true;    // res.error is the residual of x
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
    lay.impose(trace, cy);
    // The change is printed and tested for being finite, but does not decide convergence: a slow
    // sweep makes small steps far from the solution.
    const double change = change_norm(lay.ado_reals, x, y);
    if (!std::isfinite(change)) {
      // A diverging sweep: x still holds the last finite iterate.
      rep.blank();
      rep.w("solve_jacobi: error! the sweep gave values that are not finite at iteration ", m);
      rep.w("solve_jacobi: JACOBI stopped, the last finite iterate is kept ");
      rep.flush();
      res.info = SolveInfo::breakdown;
      res.iterations = m;
      break;
    }
    rep.f("(2x, I6, 1x, f10.6, 1x, e20.8e3)", m, lay.trace(cy), change);
    rep.flush();
    std::copy(y, y + n, x);
    // m is the index of the sweep, counted from 0, so a solve that converges on its first sweep
    // reports 0.
    res.iterations = m;
    measured = false;

    // True at m = 0, 50, 100 and so on. Convergence and the stop file are looked at only here, so
    // a stop request can wait for up to 50 sweeps.
    if (m % 50 == 0) {
      // y can serve as the residual buffer because its iterate was copied to x just above.
      const double r = residual(lay, trace, a, x, y);
      res.error = r;
      measured = true;
      rep.w("solve_jacobi: residue norm ", m, r);
      rep.flush();
      // Comes before the convergence test, so a converged iterate is checkpointed too. An equal
      // residual writes nothing, and a NaN fails this test and the next.
      if (best > r) {
        if (set.checkpoint) set.checkpoint(x);
        best = r;
        have_best = true;
      }
      if (crit >= r) {
        rep.w("solve_jacobi: JACOBI converged after", m, " iterations");
        res.info = SolveInfo::converged;
        break;
      }
      if (set.stop_file && stop_file_found(set.stop_file)) {
        rep.warn(std::string("solve_jacobi: file ") + set.stop_file + " detected, exit from JACOBI solver");
        rep.w("solve_jacobi: JACOBI stopped after", m, " iterations");
        stop_file_honoured(set.stop_file, "solve_jacobi", "the solve");
        res.info = SolveInfo::stopped;
        break;
      }
    }
    // Tested after the sweep and after any measurement: maxit0 = 100 allows sweeps 0 to 100, and
    // convergence found at 100 wins over the limit.
    if (m >= maxit0) {
      rep.w("solve_jacobi: JACOBI failed to converge after", m, "iterations");
      rep.flush();
      res.info = SolveInfo::no_convergence;
      break;
    }
  }
  // The iterate reached against the best measured: a diverging shift must
  // not hand on a state worse than the one it started from.
  if (!measured) res.error = residual(lay, trace, a, x, y);
  // The negated form sends a NaN residual to the fallback as well. With start 1e-3, best 1e-5 and
  // last 1e-4 the best is kept; a last iterate that merely equals the start does not replace it.
  if (!(res.error <= best && res.error < res.start_error)) {
    res.kept = have_best ? KeptState::best : KeptState::start;
    if (have_best)
      rep.w("solve_jacobi: the best iterate measured is kept, residue norms best, last ", best, res.error);
    else
      rep.w("solve_jacobi: no iterate beat the start, the start is kept, residue norm ", best);
    res.error = best;
  }
  rep.flush();
  return res;
}

void write_jacobi_checkpoint(const State& s, const cplx* x, const std::string& name) {
  const auto& i1 = s.info1;
  const int64_t nn = static_cast<int64_t>(i1.nrho) * i1.nrho;
  checkpoint_or_warn(name, [&] {
    // The records go to a temporary name and take the place of the old checkpoint only at
    // commit(). The inner block ends the writer's life before that.
    SafeReplace out(name);
    {
      SeqWriter w(out.temp());
      w.record(i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf);
      w.record(s.info3.nunk);
      for (int64_t k = 0; k < s.info3.nunk; ++k)
        w.record(std::span<const cplx>(x + k * nn, static_cast<size_t>(nn)));
      w.close();
    }
    // A StopRun thrown while writing skips this line, which is what lets the warning say that the
    // previous file is kept.
    out.commit();
  });
}

void write_sparse_jacobi_checkpoint(const State& s, const cplx* x, const std::string& name) {
  checkpoint_or_warn(name, [&] { write_sparse_values(s, name, s.info1.ntier, x); });
}

JacobiWork allocate_jacobi(State& s, int32_t& ierr) {
  constexpr int32_t ndimbig = 4096;
  auto& rep = report();
  const int64_t nrho = s.info1.nrho;
  const int64_t n2 = nrho * nrho;
  // Bounds the two n2 by n2 matrices requested below: nrho = 64 gives 4096 and passes, nrho = 65
  // gives 4225 and stops.
  if (n2 > ndimbig) {
    rep.blank();
    rep.w("allocate_jacobi: error! nrho2 > ndimbig is found ", n2, ndimbig);
    stop_run();
  }
  request(s.tmpmatmod.jacprelude.left, "jacprelude.left", n2, n2);
  request(s.tmpmatmod.jacprelude.right, "jacprelude.right", n2, n2);

  // the store's values and, in sparse storage, the extra entry
  const int64_t n = s.jobinfo.lsparse ? 2 * s.sparsemod.lunk_spa + 2 : 2 * n2 * s.info3.nunk;
  auto& i2 = s.info2;
  // Two columns of 8-byte reals in units of 1048576 bytes: n = 65536 gives 1 MB. The prelude
  // matrices are not in this figure.
  i2.mem_jacobi = 2.0 * static_cast<double>(n) * 8.0 / 1048576.0;
  // storage that cannot be had stops the run with its name and size
  JacobiWork work(n);
  ierr = 0;
  rep.blank();
  rep.w(" jacobi memory allocated ", i2.mem_jacobi, " MB ");
  rep.w(" Total memory used       ", i2.mem_jacobi + i2.mem_general, " MB ");
  rep.flush();
  return work;
}

void free_jacobi(State& s, JacobiWork& work) {
  work.release();
}

void check_jacobi_modes(const State& s) {
  if (s.adiabatic.lad) refuse("main: error! JACOBI solver with lad=T is not available ");
  if (s.perturb.lssp) refuse("main: error! JACOBI solver with lssp=T is not available ");
  refuse_solver_modes(s);
}

namespace {

// ADO 1 of the dense store Hermitian from its lower triangle, real
// diagonal; an ADO 1 whose trace is not 1 ends the run.
void dense_ado1_checked(State& s) {
  auto& rho = s.matmod.rho;
  const int32_t nrho = s.info1.nrho;
  cplx tr(0.0, 0.0);
  for (int32_t j = 1; j <= nrho; ++j) {
    rho(j, j, 1) = cplx(rho(j, j, 1).real(), 0.0);
    tr += rho(j, j, 1);
    for (int32_t i = j + 1; i <= nrho; ++i) rho(j, i, 1) = std::conj(rho(i, j, 1));
  }
  // Written as a negated comparison so that a NaN trace ends the run too.
  if (!(std::abs(tr - 1.0) <= 1e-12)) {
    report().blank();
    report().w("solve_jacobi: error! rho is not normalized ", tr);
    stop_run();
  }
}

// ADO 1 of the sparse store Hermitian from its stored upper triangle; a
// trace other than 1 only warns (the trace row sets it in the first sweep).
void sparse_ado1_checked(State& s) {
  sparse_ado1_hermitian(s);
  const CooCView a = ado_coo(std::as_const(s.sparsemod), 1);
  cplx tr(0.0, 0.0);
  bool any = false;
  for (int32_t k = 0; k < a.nnz; ++k)
    if (a.row[k] == a.col[k]) {
      tr += a.val[k];
      any = true;
    }
  if (!any || !(std::abs(tr - 1.0) <= 1e-12)) {
    report().blank();
    report().warn("solve_jacobi: Warning! rho is not normalized ", tr);
    report().flush();
  }
}

}  // namespace

// Gathers what solve_jacobi needs to know about the storage: a real view of the values, the
// preparation of ADO 1 and the checkpoint writer. values points into s, so rho must not be
// reallocated while the store is in use.
JacobiStore JacobiStore::dense(State& s) {
  JacobiStore st;
  st.values = reinterpret_cast<double*>(s.matmod.rho.data());
  st.prepare_ado1 = dense_ado1_checked;
  st.checkpoint = [](const State& t, const cplx* x) { write_jacobi_checkpoint(t, x); };
  return st;
}

JacobiStore JacobiStore::sparse(State& s) {
  JacobiStore st;
  st.values = reinterpret_cast<double*>(s.sparsemod.rho_spa.data());
  st.prepare_ado1 = sparse_ado1_checked;
  st.checkpoint = [](const State& t, const cplx* x) { write_sparse_jacobi_checkpoint(t, x); };
  return st;
}

// Runs the cycles on copies in the work columns and keeps the state's store for the best iterate.
// The layout, sweep, product and store passed in have to describe the same storage.
SolveResult solve_jacobi(State& s, JacobiWork& work, JacobiSweep& sweep, RealOperator& a, const JacobiLayout& lay,
                         const JacobiStore& st) {
  auto& rep = report();
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  rep.blank();
  rep.w("solve_jacobi: entering solve_jacobi, nrho ", nrho);
  refuse_solver_modes(s);
  const int64_t n = lay.n;
  rep.w("solve_jacobi: length of JACOBI vector ", n);
  rep.flush();
  if (work.size() < n) {
    rep.w("jacobi_cycles: error! jacvecs shorter than the vector, n = ", n);
    stop_run();
  }
  std::fill(work.x(), work.x() + n, 0.0);
  std::fill(work.y(), work.y() + n, 0.0);

  // The store as reals: every ADO in dense storage, the lunk_spa stored
  // values in sparse storage (the extra entry of the vector stays 0).
  st.prepare_ado1(s);
  double* store = st.values;
  // Copied after prepare_ado1, so the start already has its Hermitian ADO 1.
  std::copy(store, store + lay.ado_reals, work.x());

  prelude_jacobi(s);
  refresh_rhosys(s);
  rep.blank();
  rep.w("solve_jacobi: rhosys before jacobi cycles ");
  rep.flush();
  {
    // Scratch for the printout; within this block it hides the solver's columns of the same name.
    std::vector<double> work(static_cast<size_t>(nrho) * nrho);
    cmatout(nrho, nrho, s.matmod.rhosys.data(), work.data());
  }

  // The store holds the best iterate so far (the start until one beats
  // it); the sweeps and products read only the solver's columns.
  SolverSettings set;
  set.maxit0 = s.converge.maxit0;
  set.crit = s.converge.crit;
  // Called from jacobi_cycles on each improvement. The store is updated before the file is
  // written, so a checkpoint that fails on disk still leaves the best iterate in memory.
  set.checkpoint = [&s, &st, store, &lay](const double* xr) {
    std::copy(xr, xr + lay.ado_reals, store);
    st.checkpoint(s, reinterpret_cast<const cplx*>(xr));
  };
  SolveResult res = jacobi_cycles(lay, cplx(1.0, 0.0), sweep, a, set, work);

  // With small_start no sweep ran, so x and the store are still equal and the norm already
  // measured stands.
  if (res.info != SolveInfo::small_start) {
    // Either the last iterate goes to the store or the store's best goes to x; both then hold the
    // state handed on, and the residual below is measured on that state.
    if (res.kept == KeptState::last)
      std::copy(work.x(), work.x() + lay.ado_reals, store);
    else
      std::copy(store, store + lay.ado_reals, work.x());
    // rhosys was last refreshed before the sweeps, while the store may have changed since.
    refresh_rhosys(s);
    // x is the store with the extra entry 0
    const double r = residual(lay, cplx(1.0, 0.0), a, work.x(), work.y());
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

SolveResult solve_jacobi_job(State& s) {
  // Refused modes end the run before any workspace is requested.
  check_jacobi_modes(s);
  int32_t ierr = 0;
  JacobiWork work = allocate_jacobi(s, ierr);
  // ends on the limit, stopst or a sweep not finite
  const SolveResult r = s.jobinfo.lsparse ? solve_jacobi_sparse(s, work) : solve_jacobi_dense(s, work);
  free_jacobi(s, work);
  return r;
}

}  // namespace tirk
