#include "main/tdrive.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "hierarchy/checks.hpp"
#include "sparse/checks.hpp"
#include "hierarchy/initialize.hpp"
#include "io/report.hpp"
#include "io/stop_file.hpp"
#include "base/omp_env.hpp"
#include "main/resumejob.hpp"
#include "main/savestate.hpp"
#include "main/stationary.hpp"
#include "main/tdgroups.hpp"
#include "main/timeseries.hpp"
#include "reservoir/engyshift.hpp"
#include "sparse/storage.hpp"
#include "sparse/td_pattern.hpp"
#include "system/excitation.hpp"
#include "system/fockmat.hpp"
#include "system/observables.hpp"
#include "system/qubits/entanglement.hpp"
#include "system/spin.hpp"
#include "td/chebyshev.hpp"
#include "td/localtemp.hpp"
#include "td/physical_range.hpp"
#include "td/rk4.hpp"
#include "utility/amsmm.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

double trace_re(const Z2& a, const Z2& b, int32_t n) {
  // Re Tr(a b)
  double tr = 0.0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = 1; k <= n; ++k) tr += (a(i, k) * b(k, i)).real();
  return tr;
}

void print_rhosys(State& s, const char* title, double t) {
  auto& rep = report();
  rep.blank();
  rep.w(title, t);
  std::vector<double> work(static_cast<size_t>(s.info1.nrho) * s.info1.nrho);
  cmatout(s.info1.nrho, s.info1.nrho, s.matmod.rhosys.data(), work.data());
}

// Upper triangle with the diagonal, column by column: real parts, then
// imaginary parts.
std::vector<double> rhotime_values(const State& s) {
  const int32_t n = s.info1.nrho;
  const auto& r = s.matmod.rhosys;
  std::vector<double> v;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) v.push_back(r(i, j).real());
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) v.push_back(r(i, j).imag());
  return v;
}

std::vector<double> ado_values(const State& s) {
  const int32_t n = s.info1.nrho;
  const int64_t j = s.matmod.nfirst(s.debug.itierchk) + s.debug.inumchk;
  std::vector<double> v;
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r) v.push_back(s.matmod.rho(r, c, j).real());
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r) v.push_back(s.matmod.rho(r, c, j).imag());
  return v;
}

// The spin quantities of ADO 1 after the step.
void spin3d_rows(State& s, TdFiles& f, double t) {
  auto& m = s.matmod;
  auto& mv = s.mainvars;
  const int32_t n = s.info1.nrho;
  // rhosys is ADO 1 after the step in either storage
  std::copy(m.rhosys.begin(), m.rhosys.begin() + int64_t{n} * n, mv.rho1.data());
  for (int32_t o = 1; o <= s.info1.norbs; ++o) calcspinmoment(s, o, m.sdot.ptr(1, o), mv.rho1);
  td_row(f.sdot1, t, {m.sdot(1, 1), m.sdot(2, 1), m.sdot(3, 1)});
  if (s.info1.norbs == 2 && s.info1.nspin == 2) {
    td_row(f.sdot2, t, {m.sdot(1, 2), m.sdot(2, 2), m.sdot(3, 2)});
    double s2[3] = {0, 0, 0};
    double s12 = 0, c12 = 0, conc = 0;
    calctotalspin2(s, s2, mv.rho1);
    calcspinproduct(s, 1, 2, s12, mv.rho1);
    calcc12(s, c12, mv.rho1);
    calcc12p(s, conc, mv.rho1);
    td_row(f.spin_ddot, t, {s12, s2[0], s2[1], s2[2], s2[0] + s2[1] + s2[2], c12, conc});
  }
}

// The start of a continued run: a tape of a time at or past the end leaves
// nothing to propagate (and a loop that runs once would step past tmax).
void check_resume_time(const State& s, double t) {
  if (t < s.info2.tmax) return;
  report().blank();
  report().w("main: error! the tape's time is not before tmax, tt = ", t, " tmax = ", s.info2.tmax);
  stop_run();
}

// A step too long for the fastest rates of the hierarchy makes RK4 grow
// without bound: ADO 1, a density matrix of trace 1, becomes huge, then not
// a number.  Checked after every step, before its rows are written; the run
// stops there, so no diverged state reaches a tape or a saved state.  The
// physical range is checked at the start and after every step
// (td/physical_range.hpp).
class StepWatch {
 public:
  explicit StepWatch(const State& s) : range_(s) { measure(s, trace0_, norm0_); }

  // The check of the range, for a propagator that checks it itself.
  RangeCheck& range() { return range_; }

  // The start, before the first step; `from` names where it came from.
  void check_start(const State& s, double t, const std::string& from) {
    range_.check_start(s.matmod.rhosys.data(), t, "main", from);
  }

  // Whether the step that ended at t left a state to go on from; when not,
  // the caller writes the rows of the last good time and stop() ends the
  // run.
  bool step_ok(const State& s, double t, const std::vector<double>& printed) {
    double tr = 0.0, nrm = 0.0;
    measure(s, tr, nrm);
    what_ = nullptr;
    if (!std::isfinite(tr) || !std::isfinite(nrm))
      what_ = "ADO 1 is not finite";
    else if (nrm > kGrowth * std::max(1.0, norm0_) || std::abs(tr) > kGrowth * std::max(1.0, std::abs(trace0_)))
      what_ = "ADO 1 grows without bound";
    else if (!all_finite(printed))
      what_ = "a printed value is not finite";
    if (what_) {
      t_ = t;
      tr_ = tr;
      nrm_ = nrm;
      return false;
    }
    // finite and bounded, but perhaps outside what a density matrix can be
    return range_.step_ok(s.matmod.rhosys.data(), t, "main");
  }

  [[noreturn]] void stop() {
    if (!what_) range_.stop();  // the range refused the step
    auto& rep = report();
    rep.blank();
    rep.w("main: error! the time evolution is unstable at t = ", t_, ": " + std::string(what_));
    rep.w("main: trace and norm of ADO 1 ", tr_, nrm_);
    rep.w("main: reduce dt; no tape or saved state is written from this state ");
    stop_run();
  }

  static bool all_finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  }

 private:
  static constexpr double kGrowth = 1e3;
  RangeCheck range_;
  const char* what_ = nullptr;
  double t_ = 0.0, tr_ = 0.0, nrm_ = 0.0;
  static void measure(const State& s, double& tr, double& nrm) {
    const int32_t n = s.info1.nrho;
    const auto& r = s.matmod.rhosys;
    tr = 0.0;
    nrm = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      tr += r(j, j).real();
      for (int32_t i = 1; i <= n; ++i) nrm += std::norm(r(i, j));
    }
    nrm = std::sqrt(nrm);
  }
  double trace0_ = 0.0, norm0_ = 0.0;
};

// What a time evolution starts from, for the line that refuses or warns of
// a start outside the physical range.
std::string start_source(const State& s) {
  const auto& m = s.matmod;
  std::string from;
  if (s.resume.lresume && s.resume.icont == 1)
    from = "the restart tape <TAPE.resume>";
  else if (s.mainvars.init == 1)
    from = "the saved state <variables.sav>";
  else if (s.mainvars.init == 4 && m.lreadini)
    from = m.lreadfile ? "the matrix of <rhoini.data> (group readini)"
                       : (m.lreadmat ? "the matrix given after group readini" : "the diagonal given after group readini");
  else if (s.mainvars.init == 4)
    from = "the fresh start (group guess0)";
  else
    from = "the stationary state solved before the evolution";
  const bool kicked = s.inifield.lfld || m.fieldtype == -1 || m.ldeltav;
  return kicked ? from + ", excited at the start time" : from;
}

// The rows of one pass whose values are those of the state at t, before
// the step: the report's row, currents, occupations, energies, the probe
// and the response to the field.
void rows_before_step(State& s, TdFiles& f, const TdPass& p, double tf, double jf, double szav, double sz2av) {
  auto& m = s.matmod;
  const double t = p.t;
  if (m.lrun_loc) {
    td_row(f.local_temp, t, local_temp_values(m.dinfcom_loc, m.energy_loc, m.entropy_loc));
    f.local_temp.flush();
  }
  report().f(td_row_format, t, td_stdout_values(s, p));
  td_row(f.curr, tf * t, td_curr_values(s, p, jf));
  td_row(f.popu, t, td_popu_values(s, p));
  td_row(f.engy, t, {p.e1 * hbar, p.e2 * hbar, p.e3 * hbar});
  if (m.lbfield && s.info1.nspin > 1) {
    td_row(f.chi_loc, t, {m.dbfield * switch_on(t, m.tbfield), szav, sz2av});
    f.chi_loc.flush();
  }
}

// The rows of one pass that hold the state after the step (labelled t).
void rows_after_step(State& s, TdFiles& f, double t) {
  auto& m = s.matmod;
  const auto& i1 = s.info1;
  if (i1.nalf == 1) {
    std::vector<double> d;
    for (int32_t i = 1; i <= i1.nrho; ++i) d.push_back(m.rhosys(i, i).real());
    td_row(f.rhodiag, t, d);
    if (s.debug.lchkado) td_row(f.ado, t, ado_values(s));
  }
  calcocc_detail(s);
  td_row(f.poccdetail, t, std::vector<double>(m.pocc.begin(), m.pocc.end()));
  if (m.lspin3d) spin3d_rows(s, f, t);
}

}  // namespace

void spin_z_moments(State& s, double& szav, double& sz2av) {
  auto& m = s.matmod;
  auto& tm = s.tmpmatmod;
  const int32_t n = s.info1.nrho;
  Z2& b = fock::sized(tm.sz.op, n);
  Z2& nup = fock::sized(tm.sz.nup, n);
  Z2& ndn = fock::sized(tm.sz.ndn, n);
  Z2& m2 = fock::sized(tm.sz.m2, n);
  nup.fill(cplx(0, 0));
  ndn.fill(cplx(0, 0));
  for (int32_t o = 1; o <= s.info1.norbs; ++o) {
    for (int32_t k = 1; k <= 2; ++k) {
      const double* a = m.amsori.ptr(1, 1, o, k);
      for (int64_t e = 0; e < int64_t{n} * n; ++e) b.data()[e] = cplx(a[e], 0.0);
      zamsmm1(s, 'l', 'c', 'n', o, k, cplx(1, 0), b.data(), n, cplx(1, 0),
              (k == 1 ? nup : ndn).data(), n);
    }
  }
  for (int64_t e = 0; e < int64_t{n} * n; ++e) nup.data()[e] -= ndn.data()[e];  // M
  blas::zgemm('n', 'n', n, n, n, cplx(0.25, 0), nup.data(), n, nup.data(), n, cplx(0, 0), m2.data(), n);
  szav = 0.5 * trace_re(nup, m.rhosys, n);
  sz2av = trace_re(m2, m.rhosys, n);
}

void time_evolution(State& s) {
  auto& rep = report();
  auto& m = s.matmod;
  auto& mv = s.mainvars;
  const auto& i1 = s.info1;
  double& t = mv.t;

  // Every check of the set-up before the first file is opened.
  check_td_steps(s);
  refresh_rhosys(s);
  if (s.jobinfo.lsparse) prelude_td_spa(s);
  int32_t istat = 0;
  allocate_rk4(s, istat);
  int32_t istep = 0;
  read_deltav(s);
  rep.blank();
  check_chkado(s);
  check_deltav_field(s);
  double tf = 1.0, jf = 1.0;
  td_factors(s, tf, jf);
  read_tdjob(s);
  read_td4ground(s);
  read_localtemp(s);
  check_tdmethod(s);
  const bool resume = s.resume.lresume && s.resume.icont == 1;
  if (resume) {
    rep.blank();
    rep.w(" resume a previous time-dependent job ");
    resumejob(s, t, 1);
    m.tresume = t;
    check_resume_time(s, t);
  } else {
    read_inifield(s);
    if (s.inifield.lfld) {
      rep.blank();
      rep.w(" a delta-function-type field is imposed on the QD at t=t0 ");
      rep.flush();
      modinisystem(s);
    }
    if (m.fieldtype == -1) {
      rep.blank();
      rep.w(" a delta-function-type voltage pulse is applied to the lead ");
      rep.flush();
      if (s.jobinfo.lsparse)
        modinileads_spa(s);
      else
        modinileads(s);
    }
    if (m.ldeltav) {
      if (s.jobinfo.lsparse)
        modinileads_deltav_spa(s);
      else
        modinileads_deltav(s);
      m.deltav_amps.deallocate();
    }
    warn_lead_kick_on_fresh_start(s);
  }
  // The reduced density matrix of the start state (tape or excitation),
  // checked before any step could be blamed for it and before the files of
  // an earlier run are emptied.
  refresh_rhosys(s);
  StepWatch watch(s);
  watch.check_start(s, t, start_source(s));
  // The Chebyshev set-up bounds the generator at the start state: the
  // tape's time and, with the mean field, the state after the excitation.
  if (m.tdmethod == 1) prechebyshev(s);

  // A continued run keeps the earlier run's rows before the tape's time:
  // the files then hold the series of a run without the stop.
  TdFiles files;
  if (resume)
    files.open_continued(s, t, tf);
  else
    files.open(s);
  // The pass counter of a continued run counts from t = 0, so that its
  // tapes, the rows of "rhotime.data" and "local_temp.data" and the test of
  // td4ground fall on the passes of the uninterrupted run.
  if (resume) istep = static_cast<int32_t>(std::llround(t / s.info2.dt));

  print_rhosys(s, " initial rho ", t);
  rep.blank();
  rep.w(" TIME DEPENDENT CURRENT ");
  rep.blank();
  rep.flush();
  mv.cpu_td_start = cpu_time();
  rep.blank();
  rep.flush();

  TdPass p;
  // the td4ground test ends the loop after its step, before t moves on
  bool settled = false;
  if (m.tdmethod == 0) {
    do {
      p.t = t;
      // A tape stands for the rows before its time: they reach the disk first.
      if (s.resume.lresume && istep % s.resume.nresume == 0) {
        files.sync_all();
        resumejob(s, t, 2);
        td_row(files.rhotime, t, rhotime_values(s));
      }
      if (stop_file_found("stoptd")) {
        files.sync_all();
        resumejob(s, t, 2);
        rep.blank();
        rep.w("main: file <stoptd> detected, calculation terminates ");
        stop_file_honoured("stoptd", "main");
        break;
      }
      calcocc(s, p.occ1, p.occ2, mv.occup.data(), mv.occdn.data());
      double szav = 0, sz2av = 0;
      if (i1.nspin > 1) spin_z_moments(s, szav, sz2av);
      m.lrun_loc = m.linfcom && istep % m.nstep_loc == 0;
      const double cpu0 = cpu_time();
      intstp(s, istep, t, p.e1, p.e2, p.e3, p.j11, p.j12, p.j21, p.j22);
      refresh_rhosys(s);
      p.cpu = cpu_time() - cpu0;
      lead_shift_table(s, t, p);
      if (!watch.step_ok(s, t + s.info2.dt, td_stdout_values(s, p))) {
        // The rows of t, the last good time, when its values are finite
        // (the state after the step is not written anywhere).
        if (StepWatch::all_finite(td_stdout_values(s, p)) &&
            StepWatch::all_finite({p.e1, p.e2, p.e3, szav, sz2av}))
          rows_before_step(s, files, p, tf, jf, szav, sz2av);
        files.flush_pass();
        watch.stop();
      }
      rows_before_step(s, files, p, tf, jf, szav, sz2av);
      rows_after_step(s, files, t);
      rep.flush();
      files.flush_pass();
      if (m.ltd4gr && istep > 1 && t > m.tref) {
        double max_jt = 0.0;
        for (double j : m.jt) max_jt = std::max(max_jt, std::abs(j));
        rep.w("td4gr", t, max_jt, m.jconvg);
        if (max_jt < m.jconvg) {
          rep.blank();
          rep.w("tirk: convergence criterion for current achieved for td4ground");
          rep.w("tirk: jconvg = ", m.jconvg, " max_jt = ", max_jt);
          rep.flush();
          settled = true;
          break;
        }
      }
      t += s.info2.dt;
      ++istep;
    } while (t < s.info2.tmax);
  } else {
    if (s.resume.lresume) s.resume.nresume = std::min(s.resume.nresume, 5);
    t = chebyshev(
        s, files.curr, files.popu,
        [&files](State& st, double tt) {
          files.sync_all();
          resumejob(st, tt, 2);
        },
        {}, &watch.range());
  }

  // The time the state in memory has reached: the jobs that follow it (the
  // correlation functions) take the lead shifts and dhs of that time.
  m.tnow = settled ? t + s.info2.dt : t;

  write_hamil_sys(s);
  rep.w("tirk: system Hamiltonian written to <hamil_sys.data> ");
  rep.flush();
  mv.cpu_td_end = cpu_time();
  free_rk4(s);
  mv.occup.deallocate();
  mv.occdn.deallocate();
  mv.rho1.deallocate();
  files.close_all();
  p.t = t;
  lead_shift_table(s, t, p);
  rep.blank();
  rep.f(tdiv_format, " TDIV  ", tdiv_values(s, p));
  print_rhosys(s, " final rho ", t);
  rep.flush();
  if (m.lhf) print_rsdm(s, "tirk: final rsdm ");
  checkrho(s);
}

}  // namespace tirk
