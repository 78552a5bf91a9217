#include "corrfunc/corrfunc.hpp"
#include "corrfunc/checkdos.hpp"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <filesystem>
#include <span>
#include <string>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/alloc.hpp"
#include "base/clocks.hpp"
#include "base/stop.hpp"
#include "io/namelist.hpp"
#include "io/records.hpp"
#include "io/textfile.hpp"
#include "io/value_bound.hpp"
#include "io/savefile.hpp"
#include "io/report.hpp"
#include "io/series_rows.hpp"
#include "io/stop_file.hpp"
#include "base/omp_env.hpp"
#include "adiabatic/prepare_ad.hpp"
#include "assembly/trun.hpp"
#include "reservoir/engyshift.hpp"
#include "reservoir/poles.hpp"
#include "sparse/cf_pattern.hpp"
#include "sparse/store.hpp"
#include "stationary/tfqmr_solver.hpp"
#include "td/rk4.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "utility/amsmm.hpp"
#include "utility/fermiop.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHbar2 = 0.43324294216147713;

// A vector of the correlation functions' sparse pattern.
SparseAdosC cf_view(const State& s, const cplx* val) {
  return ados_on(cf_pattern_view(s.sparsemod, s.info3.nunk), s.info1.nrho, val);
}

bool cf_finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Complex quotient by Smith's method (scaled by the larger part of the
// denominator).
cplx smith(cplx p, cplx q) {
  const double a = p.real(), b = p.imag(), c = q.real(), d = q.imag();
  if (std::abs(c) >= std::abs(d)) {
    const double r = d / c, den = c + d * r;
    return {(a + b * r) / den, (b - a * r) / den};
  }
  const double r = c / d, den = c * r + d;
  return {(a * r + b) / den, (b * r - a) / den};
}

// Tr(op(a) X) with op(a) = a (trans 'n') or a^H ('c') of (iorbs, ispin):
// the operator as the products use it (P a P once a projector is built).
cplx trace_op(const State& s, char trans, int32_t iorbs, int32_t ispin, const cplx* x) {
  const int32_t n = s.info1.nrho;
  cplx t(0.0, 0.0);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = 1; k <= n; ++k) {
      const cplx a = trans == 'n' ? s.matmod.zamsall(i, k, iorbs, ispin)
                                  : std::conj(s.matmod.zamsall(k, i, iorbs, ispin));
      if (a != cplx(0.0, 0.0)) t += a * x[(k - 1) + static_cast<int64_t>(i - 1) * n];
    }
  return t;
}

// Which time the state in memory belongs to, as igroundsteady counts it:
// 1 infinite time (steady state), 2 tnow, 0 none (equilibrium).  A state
// that a time evolution of this run reached belongs to tnow, also when the
// run began with an equilibrium solve (init 0 and 5): under a bias switched
// on during the evolution, the Hamiltonian alone would be the wrong
// generator.
int32_t state_time(const State& s) {
  const int32_t ig = s.flagflow.igroundsteady;
  return ig == 0 && s.flagflow.itdprop == 1 ? 2 : ig;
}

// Lead shift (lead, spin) of the state's time, internal units.
double lead_shift(const State& s, int32_t ialf, int32_t ispin) {
  switch (state_time(s)) {
    case 1:
      return s.matmod.eleadinfty(ialf, ispin);
    case 2:
      return getengyshift(s, s.matmod.tnow, ialf, ispin);
    default:
      return 0.0;
  }
}

// The pair of B rho over every ADO, B = a ('n') or a^H ('c') of the job's
// orbital: h = B rho + rho B^H, a = -i (B rho - rho B^H).
void start_pair(State& s, char tb, Z3& h, Z3& a) {
  const int32_t nrho = s.info1.nrho, io = s.dos.iorbs_dos, is = s.dos.ispin_dos;
  const char tbh = tb == 'n' ? 'c' : 'n';
  const cplx one(1.0, 0.0), zero(0.0, 0.0), ci(0.0, 1.0);
  for (int64_t j = 1; j <= s.info3.nunk; ++j) {
    const cplx* rj = s.matmod.rho.ptr(1, 1, j);
    cplx* hj = h.ptr(1, 1, j);
    cplx* aj = a.ptr(1, 1, j);
    zamsmm1(s, 'l', tb, 'n', io, is, one, rj, nrho, zero, hj, nrho);
    zamsmm1(s, 'r', tbh, 'n', io, is, one, rj, nrho, one, hj, nrho);
    zamsmm1(s, 'l', tb, 'n', io, is, -ci, rj, nrho, zero, aj, nrho);
    zamsmm1(s, 'r', tbh, 'n', io, is, ci, rj, nrho, one, aj, nrho);
  }
}

// The same in sparse storage: rho_j from the ADO store's pattern, the pair
// on the correlation functions' pattern (elements outside it dropped).  ADOs
// with an empty pattern in either store keep zeros.
void start_pair_spa(State& s, char tb, cplx* h, cplx* a) {
  const Sparsemod& sp = s.sparsemod;
  const int32_t nrho = s.info1.nrho;
  const char tbh = tb == 'n' ? 'c' : 'n';
  const cplx one(1.0, 0.0), zero(0.0, 0.0), ci(0.0, 1.0);
  const FermiOp op = s.project.lproj ? fermi_op_proj(s, s.dos.iorbs_dos, s.dos.ispin_dos)
                                      : fermi_op(s, s.dos.iorbs_dos, s.dos.ispin_dos);
  const SparseAdosC cf = cf_view(s, h);
  std::fill(h, h + cf.lunk, zero);
  std::fill(a, a + cf.lunk, zero);
  Z2 wk;
  wk.allocate(nrho, nrho);
  for (int64_t j = 1; j <= s.info3.nunk; ++j) {
    if (cf.count(j) == 0 || sp.nnz_spa(j) == 0) continue;
    const CooCView rj = ado_coo(sp, j);
    zamsmm_coo(op, 'l', tb, 'n', one, rj, zero, view(wk));
    zamsmm_coo(op, 'r', tbh, 'n', one, rj, one, view(wk));
    cf.gather(j, wk.data(), h);
    zamsmm_coo(op, 'l', tb, 'n', -ci, rj, zero, view(wk));
    zamsmm_coo(op, 'r', tbh, 'n', ci, rj, one, view(wk));
    cf.gather(j, wk.data(), a);
  }
}

// ADO 1 of a pair as the combined block (h + i a) / 2.
std::vector<cplx> combined_block(const cplx* h, const cplx* a, int64_t nn) {
  std::vector<cplx> x(static_cast<size_t>(nn));
  for (int64_t k = 0; k < nn; ++k) x[static_cast<size_t>(k)] = cplx(0.5, 0.0) * h[k] + cplx(0.0, 0.5) * a[k];
  return x;
}

// The pattern check of the final sets (dense storage, lchkdos): the first
// pair with the sign of its operator (of the last solve in the frequency
// mode), the second pair of the time mode with the other sign.
void final_checks(State& s, int32_t isgnb) {
  const auto& c = s.corrfuncmod;
  if (!s.debug.lchkdos || s.jobinfo.lsparse) return;
  auto& rep = report();
  auto one = [&](const char* name, int32_t sg, const Z3& set) {
    rep.blank();
    rep.w(std::string("corrfunc: check sparsity for final ") + name + " ");
    checkdos(s, sg, c.b_ams_ispin, c.b_ams_iorbs, set);
  };
  one("brhoh", isgnb, c.brhoh);
  one("brhoa", isgnb, c.brhoa);
  if (!s.dos.lfreq_dos && s.dos.ljw_dos) {
    one("bdrhoh", 1, c.bdrhoh);
    one("bdrhoa", 1, c.bdrhoa);
  }
  rep.flush();
}

}  // namespace

void read_resumedos(State& s, bool before_run) {
  s.resumedos = Resumedos{};
  auto& r = s.resumedos;
  Namelist nl("resumedos");
  nl.key("icont_cf", r.icont_cf).key("lresume_cf", r.lresume_cf).key("nresume_cf", r.nresume_cf);
  nl.read(s.deck);
  if (s.resumedos.lresume_cf && s.resumedos.nresume_cf <= 0) {
    report().w("corrfunc: error! nresume_cf must be positive with lresume_cf = T, nresume_cf = ",
               s.resumedos.nresume_cf);
    stop_run();
  }
  if (!before_run) return;
  // Without lresume_cf the run starts at t = 0 whatever icont_cf says, and
  // writes a tape only at the stop file.
  if (!r.lresume_cf)
    nl.warn_unused("corrfunc", {"icont_cf", "nresume_cf"},
                   "lresume_cf = F: no tape is written every nresume_cf steps, and the run does not continue from "
                   "<TAPE.resume_cf>");
  // The tape of a continuation is wanted only after the stationary solve:
  // a missing one is found before it.
  if (r.lresume_cf && r.icont_cf == 1) check_resume_cf_tape();
}

void check_resume_cf_tape() {
  auto& rep = report();
  const std::string name = "TAPE.resume_cf";
  std::string why;
  if (file_bytes(name) < 0 && errno == ENOENT) {
    rep.blank();
    rep.w("resume_cf: error! TAPE.resume_cf does not exist! ");
  } else if (why = input_file_problem(name); !why.empty()) {
    rep.blank();
    rep.w("resume_cf: error! TAPE.resume_cf cannot be read (" + why + ") ");
  } else {
    return;
  }
  rep.w("resume_cf: icont_cf = 1 continues the correlation function from the tape of an earlier run; "
        "copy or keep that tape as <TAPE.resume_cf>, or set icont_cf = 0 to start at t = 0 ");
  stop_run();
}

void check_dos_steps(const State& s) {
  auto& rep = report();
  const double dt = s.dos.dt_dos, tmax = s.dos.tmax_dos;
  // t advances by dt_dos while it is below tmax_dos: a step that is not
  // positive never ends the loop (or runs it backwards), an end before the
  // first step still takes one, and a step below the resolution of t at
  // tmax_dos or a count past the limit fills "dos.data" for days.
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    rep.blank();
    rep.w("corrfunc: error! time step dt_dos must be positive and finite, dt_dos = ", dt);
    stop_run();
  }
  if (!std::isfinite(tmax)) {
    rep.blank();
    rep.w("corrfunc: error! end time tmax_dos must be finite, tmax_dos = ", tmax);
    stop_run();
  }
  if (tmax < dt) {
    rep.blank();
    rep.w("corrfunc: error! end time tmax_dos must be at least one time step dt_dos, tmax_dos, dt_dos = ", tmax,
          dt);
    stop_run();
  }
  if (!(tmax + dt > tmax) || !(tmax / dt <= static_cast<double>(cf_max_steps))) {
    rep.blank();
    rep.w("corrfunc: error! tmax_dos / dt_dos exceeds the limit of ", cf_max_steps,
          " time steps, tmax_dos, dt_dos = ", tmax, dt);
    stop_run();
  }
}

void check_dos(const State& s) {
  auto& rep = report();
  // The orbital and spin of the job: checked with the group, before the
  // stationary solve or time evolution that comes first.
  if (s.dos.iorbs_dos < 1 || s.dos.iorbs_dos > s.info1.norbs) {
    rep.blank();
    rep.w("corrfunc: error! invalid value of iorbs_dos ", s.dos.iorbs_dos);
    stop_run();
  }
  if (s.dos.ispin_dos < 1 || s.dos.ispin_dos > s.info1.nspin) {
    rep.blank();
    rep.w("corrfunc: error! invalid value of ispin_dos ", s.dos.ispin_dos);
    stop_run();
  }
  // The adiabatic hierarchy serves the frequency mode only.
  if (s.adiabatic.lad && !s.dos.lfreq_dos) {
    rep.blank();
    rep.w("corrfunc: lad=T and lfreq_dos=F found ");
    rep.w("corrfunc: code unavailable yet        ");
    stop_run();
  }
  if (!s.dos.lfreq_dos) {
    check_dos_steps(s);
    return;
  }
  // a frequency divided by hbar, then a shift of the whole generator
  require_scale("corrfunc", "group dos", "freq_dos", s.dos.freq_dos);
  // At most one cycle gives the solve no step to take, and a criterion
  // that is not positive can never be met.
  if (s.dos.maxit_dos <= 1) {
    rep.blank();
    rep.w("corrfunc: error! maxit_dos must be at least 2 in group dos, maxit_dos = ", s.dos.maxit_dos);
    stop_run();
  }
  if (!(s.dos.crit_dos > 0.0) || !std::isfinite(s.dos.crit_dos)) {
    rep.blank();
    rep.w("corrfunc: error! crit_dos must be positive and finite in group dos, crit_dos = ", s.dos.crit_dos);
    stop_run();
  }
  // The solve starts from zero, whose residual is the norm of the
  // right-hand side, of order 1 (the density matrix has trace 1): a
  // criterion of 1 or more is met before any step and gives A(w) = 0.
  if (s.dos.crit_dos >= 1.0) {
    rep.blank();
    rep.w("corrfunc: error! crit_dos must be below 1 in group dos (the zero start meets it), crit_dos = ",
          s.dos.crit_dos);
    stop_run();
  }
}

void corrfunc_generator(const State& s, heom::Generator& g) {
  const int32_t n = s.info1.nrho;
  std::vector<cplx> hu(static_cast<size_t>(n) * n);
  const bool dhs = s.matmod.dhs.allocated();
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i)
      hu[static_cast<size_t>((i - 1) + (j - 1) * n)] =
          s.matmod.hs(i, j) + (dhs ? s.matmod.dhs(i, j) : cplx(0.0, 0.0));
  g.set_h(n, hu.data());
  g.eshift.fill(0.0);
  for (int32_t a = 1; a <= s.info1.nalf; ++a)
    for (int32_t sp = 1; sp <= s.info1.nspin; ++sp)
      g.eshift[static_cast<size_t>((a - 1) + maxalf * (sp - 1))] = lead_shift(s, a, sp);
}

void corrfunc_hamiltonian(State& s, const char* who) {
  const int32_t n = s.info1.nrho;
  auto& r1 = s.tmpmatmod.corrfunc.rho1;
  request(r1, "corrfunc.rho1", n, n);
  Z2 w1;
  const cplx* rho1 = ado1_dense(s, w1);  // either storage
  std::copy(rho1, rho1 + static_cast<int64_t>(n) * n, r1.data());
  calchs(s, r1);
  auto& dhs = s.matmod.dhs;
  request(dhs, "dhs", n, n);
  switch (state_time(s)) {
    case 0:
      dhs.fill(cplx(0.0, 0.0));
      break;
    case 1:
      calcdhs(s, 1e10);
      break;
    case 2:
      // the Hamiltonian at the time the state was reached
      calcdhs(s, s.matmod.tnow);
      break;
    default:
      report().w(std::string(who) + ": error! unknown igroundsteady = ", s.flagflow.igroundsteady);
      stop_run();
  }
}

void prelude_cf_trun(State& s) {
  const int32_t n = s.info1.nrho;
  const bool dhs = s.matmod.dhs.allocated();
  std::vector<cplx> h(static_cast<size_t>(n) * n);
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i)
      h[static_cast<size_t>((i - 1) + (j - 1) * n)] =
          s.matmod.hs(i, j) + (dhs ? s.matmod.dhs(i, j) : cplx(0.0, 0.0));
  trun_eigen(s, h.data(), "prelude_cf_trun");
}

namespace {

// The adiabatic hierarchy's propagator tables, built with the stationary
// solve or the time evolution that comes first; a run that had neither (a
// state read from a tape) builds them here.
bool adiabatic_tables_missing(const State& s) {
  const auto& m = s.matmod;
  return s.adiabatic.lad &&
         (!m.zgefnl.allocated() || !m.zgefnr.allocated() || !m.zgelvl.allocated() || !m.zgelvr.allocated());
}

void adiabatic_tables(State& s) {
  if (adiabatic_tables_missing(s)) prepare_ad(s);
}

// The pair products report the first call of the run, as the other
// hierarchy products do; one thread per product calls this.
void note_cf_product(State& s, bool sparse) {
  auto& c = s.corrfuncmod;
  int64_t& k = sparse ? c.ncall_ax_cf_spa : c.ncall_ax_cf;
  if (k++ == 0) {
    report().w(sparse ? "calc_ax_cf_spa_omp: first entry" : "calc_ax_cf_omp: first entry");
    report().flush();
  }
}

}  // namespace

CorrProduct::CorrProduct(State& s, const heom::Generator& g, double wh, double wa)
    : s_(s), g_(g), wh_(wh), wa_(wa), nn_(static_cast<int64_t>(s.info1.nrho) * s.info1.nrho),
      nunk_(s.info3.nunk), sparse_(s.jobinfo.lsparse), lunk_(s.sparsemod.lunkcf_spa) {
  adiabatic_tables(s);
  heom::heom_operator_any_store(s);
  op_ = s.heom_op;
}

void CorrProduct::apply(const double* x, double* y) {
  if (omp_get_thread_num() == 0) note_cf_product(s_, sparse_);
  const int32_t n = s_.info1.nrho;
  const cplx* xc = reinterpret_cast<const cplx*>(x);
  cplx* yc = reinterpret_cast<cplx*>(y);
  if (sparse_) {
    op_->correlation_sparse(g_, cf_view(s_, xc), cf_view(s_, xc + lunk_), yc, yc + lunk_, wh_, wa_);
    return;
  }
  const int64_t half = nn_ * nunk_;
  op_->correlation(g_, DenseAdosC(xc, n, nunk_), DenseAdosC(xc + half, n, nunk_),
                   DenseAdos(yc, n, nunk_), DenseAdos(yc + half, n, nunk_), wh_, wa_);
}

void allocate_cf(State& s) {
  auto& c = s.corrfuncmod;
  auto& sp = s.sparsemod;
  const bool sparse = s.jobinfo.lsparse;
  const int32_t n = s.info1.nrho;
  const int64_t nunk = s.info3.nunk;
  const double N = sparse ? static_cast<double>(sp.lunkcf_spa) : static_cast<double>(n) * n * static_cast<double>(nunk);
  const double m1 = 16.0 * N / 1048576.0;
  double mem = 0.0;
  if (s.dos.lfreq_dos)
    mem = 2.0 * m1 + 9.0 * (32.0 * N) / 1048576.0;
  else
    mem = (sparse ? 8.0 : 7.0) * m1 + (s.dos.ljw_dos ? 2.0 * m1 : 0.0);
  s.info2.mem_corrfun = mem;
  bool ok = true;
  try {
    for (Z2* a : {&c.a_ams, &c.b_ams, &c.b_ams_dag})
      if (!a->allocated()) a->allocate(n, n);
    if (sparse) {
      // the first pair exists: the pattern builder lays it out
      std::vector<Z1*> sets{&sp.brhoh_spa, &sp.brhoa_spa};
      if (!s.dos.lfreq_dos) {
        for (Z1* a : {&sp.brho0_spa, &sp.brho1_spa, &sp.rhop_spa, &sp.rhoprhs_spa, &sp.rhoq_spa, &sp.brhorhs_spa})
          sets.push_back(a);
        if (s.dos.ljw_dos) {
          sets.push_back(&sp.bdrhoh_spa);
          sets.push_back(&sp.bdrhoa_spa);
        }
      }
      for (Z1* a : sets)
        if (!a->allocated()) a->allocate(sp.lunkcf_spa);
    } else {
      std::vector<Z3*> sets{&c.brhoh, &c.brhoa};
      if (!s.dos.lfreq_dos) {
        for (Z3* a : {&c.brho0, &c.brho1, &c.brhorhs, &c.rhoprhs, &c.rhop}) sets.push_back(a);
        if (s.dos.ljw_dos) {
          sets.push_back(&c.bdrhoh);
          sets.push_back(&c.bdrhoa);
        }
      }
      for (Z3* a : sets)
        if (!a->allocated()) a->allocate_uninit(n, n, nunk);
    }
    if (s.dos.lfreq_dos && !c.qmrvecs_cf.allocated())
      c.qmrvecs_cf.allocate_uninit(4 * static_cast<int64_t>(N), 9);
  } catch (const std::bad_alloc&) {
    ok = false;
  } catch (const std::length_error&) {
    ok = false;
  }
  if (!ok) {
    report().w("allocate_cf: fail memory allocation! ");
    stop_run();
  }
  report().w("allocate_cf: memory allocated for corrfunc ", mem, " MB ");
}

void free_cf(State& s) {
  auto& c = s.corrfuncmod;
  auto& sp = s.sparsemod;
  for (Z2* a : {&c.a_ams, &c.b_ams, &c.b_ams_dag}) a->deallocate();
  for (Z3* a : {&c.brhoh, &c.brhoa, &c.brho0, &c.brho1, &c.brhorhs, &c.rhop, &c.rhoprhs,
                &c.bdrhoh, &c.bdrhoa})
    a->deallocate();
  for (Z1* a : {&sp.brho0_spa, &sp.brho1_spa, &sp.brhorhs_spa, &sp.rhop_spa, &sp.rhoq_spa, &sp.rhoprhs_spa,
                &sp.bdrhoh_spa, &sp.bdrhoa_spa})
    a->deallocate();
  free_cf_pattern(sp);  // with brhoh_spa, brhoa_spa
  c.qmrvecs_cf.deallocate();
}

namespace {

// The saved solution of a sparse frequency solve, used as the start of the
// next one: only a regular file of exactly the length its count gives,
// holding finite numbers, is taken.
bool read_cf_guess(const std::string& name, int64_t n, double* x) {
  if (!input_file_problem(name).empty() || file_bytes(name) != 8 + 8 * n) return false;
  StreamReader r(name);
  int64_t m = 0;
  r.read(m);
  if (m != n) return false;
  r.read(std::span<double>(x, static_cast<size_t>(n)));
  r.close();
  for (int64_t k = 0; k < n; ++k)
    if (!std::isfinite(x[k])) return false;
  return true;
}

void write_cf_solution(const std::string& name, int64_t n, const double* x) {
  SafeReplace out(name);
  {
    StreamWriter w(out.temp());
    w.write(n, std::span<const double>(x, static_cast<size_t>(n)));
    w.close();
  }
  out.commit();
}

}  // namespace

SolveResult solve_cf_tfqmr(State& s, int32_t isgnb, int32_t isgnw, Z2& x1h, Z2& x1a) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  auto& sp = s.sparsemod;
  const bool sparse = s.jobinfo.lsparse;
  const std::string name = sparse ? "solve_cf_tfqmr_spa" : "solve_cf_tfqmr";
  const std::string who = name + ": ";
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(nrho) * nrho;
  const int64_t nunk = s.info3.nunk;
  // complex values of one set of the pair
  const int64_t half = sparse ? sp.lunkcf_spa : nn * nunk;
  const int64_t n = 4 * half;
  rep.blank();
  rep.w(who + "entering " + name + ", nrho ", nrho);
  rep.flush();
  rep.w(who + "length of TFQMR vector ", n);
  if (isgnw != 1 && isgnw != 2) {
    rep.w(who + "error! unknown isgnw = ", isgnw);
    stop_run();
  }
  c.lplus_cf = isgnw == 1;
  s.matmod.lplus = c.lplus_cf;
  corrfunc_hamiltonian(s, name.c_str());

  auto& q = c.qmrvecs_cf;
  daxpby(q.extent(1) * q.extent(2), q.data(), 0.0, q.data(), 0.0, q.data());
  const int64_t ld = q.extent(1);
  auto col = [&](int k) { return q.data() + (k - 1) * ld; };
  if (s.matmod.lhf && !s.matmod.lfixhs) {
    rep.w(who + "HF with TFQMR does not work. Abort...");
    rep.w(who + hf_refusal_advice(s, true));
    stop_run();
  }

  // B: (op_L, op_R) = (a^H, a) for isgnb = 1, (a, a^H) for isgnb = 2.
  if (isgnb != 1 && isgnb != 2) {
    if (sparse) rep.blank();
    rep.w(who + "error! unknown isgnb ", isgnb);
    stop_run();
  }
  const char tb = isgnb == 1 ? 'c' : 'n';
  const double *bh, *ba;
  if (sparse) {
    start_pair_spa(s, tb, sp.brhoh_spa.data(), sp.brhoa_spa.data());
    bh = reinterpret_cast<const double*>(sp.brhoh_spa.data());
    ba = reinterpret_cast<const double*>(sp.brhoa_spa.data());
  } else {
    start_pair(s, tb, c.brhoh, c.brhoa);
    bh = reinterpret_cast<const double*>(c.brhoh.data());
    ba = reinterpret_cast<const double*>(c.brhoa.data());
  }
  {
    double* b = col(2);
    const int64_t h = n / 2;
    for (int64_t k = 0; k < h; ++k) {
      b[k] = -bh[k];
      b[h + k] = -ba[k];
    }
  }

  // The frequency term +-i w on B rho = (h + i a)/2: -+w a on the h set,
  // +-w h on the a set.
  const double w = s.matmod.dfreq;
  const double sgn = c.lplus_cf ? 1.0 : -1.0;
  heom::Generator g;
  corrfunc_generator(s, g);
  if (s.jobinfo.ltrun_der) prelude_cf_trun(s);
  if (sparse && adiabatic_tables_missing(s)) {
    rep.blank();
    rep.w(who + "call prepare_ad ");
    rep.flush();
    prepare_ad(s);
  }
  CorrProduct prod(s, g, -sgn * w, sgn * w);

  // The true residual |A x + B| of a candidate x, in column 9.
  auto residual = [&](const double* x) {
    double* r = col(9);
    prod.apply(x, r);
    for (int64_t k = 0; k < n / 2; ++k) {
      r[k] += bh[k];
      r[n / 2 + k] += ba[k];
    }
    return dnrm2_long(n, r, 1);
  };
  // The zero start's residual is |B|.
  const double r_zero = dnrm2_long(n, col(2), 1);

  // Sparse storage: the solution of an earlier solve as the start, taken
  // only when it is closer to this solution than the zero start; the
  // iteration then solves for the correction to it.
  const std::string file = isgnb == 1 ? "rho1_spa_cf.sav" : "rho2_spa_cf.sav";
  std::vector<double> guess;
  double r_start = r_zero;
  if (sparse && s.dos.lread_dos) {
    rep.w(who + "inquiring file <" + file + "> ");
    if (!std::filesystem::exists(file)) {
      rep.w(who + "file does not exist ");
    } else {
      rep.w(who + "trying to read <" + file + "> ");
      guess.resize(static_cast<size_t>(n));
      if (read_cf_guess(file, n, guess.data())) {
        rep.w(who + "file loaded succesfully ");
        const double r_guess = residual(guess.data());
        if (r_guess < r_zero) {
          // column 2 := -B - A g = -(A g + B)
          daxpby(n, col(2), 0.0, col(2), -1.0, col(9));
          r_start = r_guess;
        } else {
          rep.w(who + "the saved solution is not used: its residual is not below the zero start's, residuals ",
                r_guess, r_zero);
          guess.clear();
        }
      } else {
        rep.w(who + "incompatible file, abort reading ");
        guess.clear();
      }
    }
    rep.flush();
  }

  // The best iterate the solve measured, kept as a candidate for a solve
  // that ends worse than it was (its true residual is measured again).
  std::vector<double> best;
  TfqmrSettings set;
  set.maxit0 = s.dos.maxit_dos;
  set.crit = s.dos.crit_dos;
  set.who = name.c_str();
  set.stop_file = nullptr;  // the frequency solves test no stop file
  set.stop_line = true;
  set.checkpoint = [&](const double* x) { best.assign(x, x + n); };
  const SolveResult res = tfqmr_iterate(prod, q, set);
  auto add_start = [&](double* x) {
    if (!guess.empty()) daxpby(n, x, 1.0, x, 1.0, guess.data());
  };
  add_start(col(1));
  double r_end = r_start;
  if (res.iterated()) {
    // the residual of the system solved, A x + B
    r_end = residual(col(1));
    rep.w(who + "final norm ", r_end);
    rep.flush();
  }
  // A solve may end above where it started or above its best iterate (a
  // breakdown, an overflow, the iteration limit): the solution is the
  // candidate with the lowest true residual, the start when nothing
  // improved on it.
  SolveResult out = res;
  out.crit = s.dos.crit_dos;
  out.start_error = r_start;
  out.kept = KeptState::last;
  double r = r_end;
  if (!(r_end <= s.dos.crit_dos) && !best.empty()) {
    add_start(best.data());
    const double r_best = residual(best.data());
    if (r_best < r_end || !std::isfinite(r_end)) {
      out.kept = KeptState::best;
      r = r_best;
    }
  }
  if (!(r < r_start) && !(r <= s.dos.crit_dos)) {
    out.kept = KeptState::start;
    r = r_start;
  }
  out.error = r;
  if (out.kept == KeptState::best) {
    std::copy(best.begin(), best.end(), col(1));
    rep.w(who + "the best iterate is kept, its residual ", r);
  } else if (out.kept == KeptState::start) {
    if (guess.empty())
      daxpby(n, col(1), 0.0, col(1), 0.0, col(1));
    else
      std::copy(guess.begin(), guess.end(), col(1));
    rep.w(who + "the solve did not improve on its start: the start is kept, its residual ", r);
  }
  // The caller concludes from the result (conclude_cf).
  const bool converged = out.within_crit();
  rep.flush();

  // ADO 1 of each half of the solution.
  const cplx* x = reinterpret_cast<const cplx*>(col(1));
  if (sparse) {
    const SparseAdosC vh = cf_view(s, x), va = cf_view(s, x + half);
    vh.expand(1, x1h.data());
    va.expand(1, x1a.data());
    // A solution that is no better than its start leaves the saved one as
    // it was.
    if (converged || out.kept != KeptState::start) write_cf_solution(file, n, col(1));
  } else {
    std::copy(x, x + nn, x1h.data());
    std::copy(x + half, x + half + nn, x1a.data());
    // the whole solution pair for the final pattern check
    if (s.debug.lchkdos) {
      std::copy(x, x + half, c.brhoh.data());
      std::copy(x + half, x + 2 * half, c.brhoa.data());
    }
  }
  rep.blank();
  rep.w(who + "leaving " + name + " ", cpu_time() - cpu0);
  rep.flush();
  return out;
}

void conclude_cf(State& s, const SolveResult& r) {
  if (r.within_crit()) return;
  // the run goes on to its report and files, and ends with status 2
  s.mainvars.unconverged = true;
  const std::string who = s.jobinfo.lsparse ? "solve_cf_tfqmr_spa: " : "solve_cf_tfqmr: ";
  auto& rep = report();
  rep.blank();
  rep.warn(who + "warning! the frequency solve ended above crit_dos: residual, crit_dos ", r.error, r.crit);
  rep.warn("main: the run ends with exit status 2 ");
  rep.flush();
}

void resume_cf(State& s, double& t, int32_t iop) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  const auto& i1 = s.info1;
  const int64_t nunk = s.info3.nunk;
  const size_t nn = static_cast<size_t>(i1.nrho) * static_cast<size_t>(i1.nrho);
  std::vector<Z3*> sets{&c.brhoh, &c.brhoa};
  auto& sp = s.sparsemod;
  std::vector<Z1*> ssets{&sp.brhoh_spa, &sp.brhoa_spa};
  if (s.dos.ljw_dos) {
    sets.push_back(&c.bdrhoh);
    sets.push_back(&c.bdrhoa);
    ssets.push_back(&sp.bdrhoh_spa);
    ssets.push_back(&sp.bdrhoa_spa);
  }
  // Sparse storage: the length of the pattern, then one record per value.
  const bool sparse = s.jobinfo.lsparse;
  const int64_t lunk = sp.lunkcf_spa;
  const std::string name = "TAPE.resume_cf";
  // The values of the pairs on the tape, set by set.
  auto values = [&](size_t k) {
    return sparse ? std::span<cplx>(ssets[k]->data(), static_cast<size_t>(lunk))
                  : std::span<cplx>(sets[k]->data(), nn * static_cast<size_t>(nunk));
  };
  const size_t nsets = sets.size();
  if (iop == 2) {
    // A diverged pair never replaces a tape.
    bool finite = std::isfinite(t);
    for (size_t k = 0; k < nsets && finite; ++k) finite = first_nonfinite(values(k)) < 0;
    if (!finite) {
      rep.blank();
      rep.w("resume_cf: error! the pairs at tt = ", t, " are not finite; no tape is written ");
      stop_run();
    }
    SafeReplace out(name);
    {
      SeqWriter w(out.temp());
      w.record(t, s.dos.dt_dos);
      w.record(i1.ntier, i1.norbs, i1.nspin, i1.ncor, i1.nalf);
      w.record(nunk);
      w.record(s.dos.iorbs_dos, s.dos.ispin_dos);
      w.record(s.dos.ljw_dos);
      if (sparse) {
        w.record(lunk);
        for (Z1* a : ssets)
          for (int64_t k = 1; k <= lunk; ++k) w.record((*a)(k));
      } else {
        for (Z3* a : sets)
          for (int64_t j = 1; j <= nunk; ++j) w.record(std::span<const cplx>(a->ptr(1, 1, j), nn));
      }
      w.close();
    }
    out.commit();
    rep.w("resume_cf: TAPE.resume_cf updated at tt = ", t);
    rep.flush();
    return;
  }
  if (iop != 1) {
    rep.w("resume_cf: error! unknown iop for resume_cf ", iop);
    stop_run();
  }
  check_resume_cf_tape();
  // The length the run's own tape has: the five header records, then the
  // pairs (each record framed by two 4-byte counts).
  const int64_t have = file_bytes(name);
  int64_t want = (16 + 8) + (20 + 8) + (8 + 8) + (8 + 8) + (4 + 8);
  if (sparse)
    want += (8 + 8) + static_cast<int64_t>(nsets) * lunk * (16 + 8);
  else
    want += static_cast<int64_t>(nsets) * nunk * (16 * static_cast<int64_t>(nn) + 8);
  SeqReader r(name);
  double dt_read = 0.0;
  r.record(t, dt_read);
  // The time a tape was written at: a number from 0 on, before the end of
  // this run's loop.  Anything else is a damaged tape or one of a finished
  // job, refused before any value or file depends on it.
  if (!std::isfinite(t) || t < 0.0) {
    rep.blank();
    rep.w("resume_cf: error! TAPE.resume_cf holds no valid time, tt = ", t);
    stop_run();
  }
  if (!(t < s.dos.tmax_dos)) {
    rep.blank();
    rep.w("resume_cf: error! the time on TAPE.resume_cf is not before tmax_dos, tt, tmax_dos = ", t, s.dos.tmax_dos);
    stop_run();
  }
  if (!std::isfinite(dt_read)) {
    rep.blank();
    rep.w("resume_cf: error! TAPE.resume_cf holds no valid time step, dt_read = ", dt_read);
    stop_run();
  }
  if (std::abs(dt_read - s.dos.dt_dos) >= 1e-12) {
    rep.warn("resume_cf: warning! change in dt_dos identified from TAPE.resume_cf");
    rep.warn("resume_cf: dt_read, dt_dos ", dt_read, s.dos.dt_dos);
    rep.warn("resume_cf: be careful about fourier transform to frequency domain  ");
  }
  int32_t h[5];
  r.record(std::span<int32_t>(h, 5));
  const int32_t cur[5] = {i1.ntier, i1.norbs, i1.nspin, i1.ncor, i1.nalf};
  if (!std::equal(h, h + 5, cur)) {
    rep.w("resume_cf: error reading line 2 of TAPE.resume_cf");
    rep.w(h[0], h[1], h[2], h[3], h[4]);
    rep.w(cur[0], cur[1], cur[2], cur[3], cur[4]);
    stop_run();
  }
  int64_t nu = 0;
  r.record(nu);
  if (nu != nunk) {
    rep.blank();
    rep.w("resume_cf: error reading line 3 of TAPE.resume_cf");
    rep.w(nu, nunk);
    stop_run();
  }
  int32_t io = 0, is = 0;
  r.record(io, is);
  if (io != s.dos.iorbs_dos || is != s.dos.ispin_dos) {
    rep.blank();
    rep.w("resume_cf: error reading line 4 of TAPE.resume_cf");
    rep.w(io, is);
    rep.w(s.dos.iorbs_dos, s.dos.ispin_dos);
    stop_run();
  }
  bool jw = false;
  r.record(jw);
  if (jw != s.dos.ljw_dos) {
    rep.blank();
    rep.w("resume_cf: error reading line 5 of TAPE.resume_cf");
    rep.w(jw, s.dos.ljw_dos);
    stop_run();
  }
  if (sparse) {
    int64_t lr = 0;
    r.record(lr);
    if (lr != lunk) {
      rep.blank();
      rep.w("resume_cf: error, wrong lunkcf_spa from <TAPE.resume_cf> ");
      rep.w("resume_cf: ", lr, lunk);
      stop_run();
    }
  }
  // A tape of the other storage mode, cut, or with bytes or records
  // appended would otherwise be read shifted or in part.
  if (have != want) {
    rep.blank();
    rep.w("resume_cf: error! TAPE.resume_cf does not hold the pairs its header announces, bytes in the file, bytes expected ",
          have, want);
    stop_run();
  }
  if (sparse) {
    for (Z1* a : ssets)
      for (int64_t k = 1; k <= lunk; ++k) r.record((*a)(k));
  } else {
    for (Z3* a : sets)
      for (int64_t j = 1; j <= nunk; ++j) r.record(std::span<cplx>(a->ptr(1, 1, j), nn));
  }
  r.close();
  for (size_t k = 0; k < nsets; ++k) require_finite(name, values(k));
  rep.flush();
}

void initialize_cf(State& s, double& t) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  t = 0.0;
  corrfunc_hamiltonian(s, "initialize_cf");
  if (state_time(s) == 2) {
    for (int32_t a = 1; a <= s.info1.nalf; ++a)
      for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) {
        s.matmod.eleadtime(a, sp) = getengyshift(s, s.matmod.tnow, a, sp);
        rep.w("initialize_cf: lead energy shift at time, ialf, ispin, eshift");
        rep.w("initialize_cf: ", s.matmod.tnow, a, sp, s.matmod.eleadtime(a, sp) * hbar);
      }
    rep.flush();
  }
  if (s.jobinfo.lsparse) {
    auto& sp = s.sparsemod;
    start_pair_spa(s, 'n', sp.brhoh_spa.data(), sp.brhoa_spa.data());
    if (s.dos.ljw_dos) start_pair_spa(s, 'c', sp.bdrhoh_spa.data(), sp.bdrhoa_spa.data());
  } else {
    start_pair(s, 'n', c.brhoh, c.brhoa);
    if (s.dos.ljw_dos) start_pair(s, 'c', c.bdrhoh, c.bdrhoa);
  }
  if (s.resumedos.lresume_cf && s.resumedos.icont_cf == 1) {
    rep.w("initialize_cf: resume from a previous td job for dos ");
    resume_cf(s, t, 1);
  }
  const int32_t n = s.info1.nrho;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      const cplx a = s.matmod.zamsall(i, j, s.dos.iorbs_dos, s.dos.ispin_dos);
      c.b_ams(i, j) = a;
      c.b_ams_dag(j, i) = std::conj(a);
      c.a_ams(j, i) = std::conj(a);
    }
}

void corrfunc_time(State& s) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  auto& sp = s.sparsemod;
  const bool sparse = s.jobinfo.lsparse;
  const int32_t n = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n, nunk = s.info3.nunk;
  // complex values of one set
  const int64_t total = sparse ? sp.lunkcf_spa : nn * nunk;
  check_dos_steps(s);
  double t = 0.0;
  initialize_cf(s, t);
  heom::Generator g;
  corrfunc_generator(s, g);
  // the truncation's eigen-data for this Hamiltonian (no frequency term)
  if (s.jobinfo.ltrun_der) prelude_cf_trun(s);
  adiabatic_tables(s);
  heom::heom_operator_any_store(s);
  auto op = s.heom_op;
  // The RK4 work of a pair: saved start S, stage argument Q, stage result
  // K.  In dense storage the ADO store serves as the h set of Q.
  cplx *s0h, *s0a, *qh, *qa, *kh, *ka;
  if (sparse) {
    s0h = sp.brho0_spa.data(), s0a = sp.brho1_spa.data(), qh = sp.rhoq_spa.data(), qa = sp.rhop_spa.data();
    kh = sp.brhorhs_spa.data(), ka = sp.rhoprhs_spa.data();
  } else {
    s0h = c.brho0.data(), s0a = c.brho1.data(), qh = s.matmod.rho.data(), qa = c.rhop.data();
    kh = c.brhorhs.data(), ka = c.rhoprhs.data();
  }
  auto product = [&] {
    note_cf_product(s, sparse);
    if (sparse)
      op->correlation_sparse(g, cf_view(s, qh), cf_view(s, qa), kh, ka, 0.0, 0.0);
    else
      op->correlation(g, DenseAdosC(qh, n, nunk), DenseAdosC(qa, n, nunk), DenseAdos(kh, n, nunk),
                      DenseAdos(ka, n, nunk), 0.0, 0.0);
  };
  // One RK4 step of the pair (ph, pa).  The stage updates run on the
  // product's team (element by element: the same bits for any team).
  const int32_t nt = op->threads_run();
  auto step = [&](cplx* ph, cplx* pa) {
    const double dt = s.dos.dt_dos;
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t e = 0; e < total; ++e) {
      s0h[e] = qh[e] = ph[e];
      s0a[e] = qa[e] = pa[e];
    }
    // the product has no explicit time dependence: the stage times go unused
    rk4_step(0.0, Rk4Weights::scaled(dt), [&](const Rk4Stage& k) {
      product();
      const cplx fq(k.wnext, 0.0), fp(k.wacc, 0.0);
      const bool stage = !k.last();
#pragma omp parallel for schedule(static) num_threads(nt)
      for (int64_t e = 0; e < total; ++e) {
        if (stage) {
          qh[e] = s0h[e] + fq * kh[e];
          qa[e] = s0a[e] + fq * ka[e];
        }
        ph[e] += fp * kh[e];
        pa[e] += fp * ka[e];
      }
    });
  };
  // ADO 1 of a pair as the combined block (h + i a) / 2.
  Z2 h1, a1;
  h1.allocate(n, n);
  a1.allocate(n, n);
  auto ado1 = [&](const cplx* h, const cplx* a) {
    if (!sparse) return combined_block(h, a, nn);
    cf_view(s, h).expand(1, h1.data());
    cf_view(s, a).expand(1, a1.data());
    return combined_block(h1.data(), a1.data(), nn);
  };
  cplx* p1h = sparse ? sp.brhoh_spa.data() : c.brhoh.data();
  cplx* p1a = sparse ? sp.brhoa_spa.data() : c.brhoa.data();
  cplx* p2h = sparse ? sp.bdrhoh_spa.data() : c.bdrhoh.data();
  cplx* p2a = sparse ? sp.bdrhoa_spa.data() : c.bdrhoa.data();
  // A step too long for the fastest rates of the hierarchy makes RK4 grow
  // without bound, then overflow.  The pairs are measured after every step,
  // before their row or tape is written: ADO 1 of each set, whose traces
  // are the correlation functions (bounded by the occupations), must be
  // finite and stay within 1e3 of its start, as ADO 1 of the main time
  // evolution does (a pass over ADO 1 only: the step's own work is not
  // doubled by a serial pass over every ADO; a value that is not finite
  // deeper down reaches ADO 1 within a few steps, and the tape refuses it).
  // The run stops at the first step that fails, so no diverged value
  // reaches "dos.data" or "TAPE.resume_cf".
  std::vector<const cplx*> propagated{p1h, p1a};
  if (s.dos.ljw_dos) {
    propagated.push_back(p2h);
    propagated.push_back(p2a);
  }
  const int64_t first1 = sparse ? cf_view(s, p1h).count(1) : nn;  // values of ADO 1
  auto measure = [&] {
    double first = 0.0;
    for (const cplx* v : propagated)
      for (int64_t e = 0; e < first1; ++e) first += std::norm(v[e]);
    return std::sqrt(first);
  };
  const double norm0 = measure();
  auto unstable = [&](const char* what, double nrm) {
    rep.blank();
    rep.w("corrfunc: error! the time evolution is unstable at t = ", t, std::string(": ") + what);
    rep.w("corrfunc: norm of ADO 1 of the pairs, at the start ", nrm, norm0);
    rep.w("corrfunc: reduce dt_dos; no row or tape is written from this state ");
    stop_run();
  };
  auto check_step = [&] {
    const double nrm = measure();
    if (!std::isfinite(nrm))
      unstable("ADO 1 of the pairs is not finite", nrm);
    else if (nrm > 1e3 * std::max(1.0, norm0))
      unstable("ADO 1 of the pairs grows without bound", nrm);
  };
  // A run continued from its tape keeps the earlier run's whole rows before
  // the tape's time and writes its own from there on.
  const char* row = "(f12.6, 2x, 10(e15.6e3, 2x))";
  const bool continued = s.resumedos.lresume_cf && s.resumedos.icont_cf == 1 && t > 0.0;
  SeriesRows earlier;
  if (continued) earlier = earlier_series_rows("dos.data", row, s.dos.ljw_dos ? 6 : 2, t);
  TextWriter out;
  out.open_keeping("dos.data", earlier.bytes);
  if (continued) {
    rep.blank();
    if (!warn_missing_rows("corrfunc", "dos.data", earlier, t, s.dos.dt_dos))
      rep.w("corrfunc: <dos.data> keeps the ", earlier.rows, " rows of the earlier run before the tape's time, t = ",
            t);
    rep.flush();
  }
  int32_t nstep = 0;
  do {
    const cplx r1 = trace_op(s, 'c', s.dos.iorbs_dos, s.dos.ispin_dos, ado1(p1h, p1a).data());
    const cplx t2 = s.dos.ljw_dos ? trace_op(s, 'n', s.dos.iorbs_dos, s.dos.ispin_dos, ado1(p2h, p2a).data()) : cplx(0.0, 0.0);
    if (!cf_finite(r1) || !cf_finite(t2)) unstable("a printed value is not finite", measure());
    if (s.dos.ljw_dos) {
      const cplx r = r1 + std::conj(t2);
      rep.f(row, t, r.real(), r.imag(), r1.real(), r1.imag(), t2.real(), -t2.imag());
      out.f(row, t, r.real(), r.imag(), r1.real(), r1.imag(), t2.real(), -t2.imag());
    } else {
      rep.f(row, t, r1.real(), r1.imag());
      out.f(row, t, r1.real(), r1.imag());
    }
    out.flush();
    step(p1h, p1a);
    if (s.dos.ljw_dos) step(p2h, p2a);
    t += s.dos.dt_dos;
    ++nstep;
    check_step();
    // A tape stands for the rows before its time: they reach the disk first.
    if (s.resumedos.lresume_cf && nstep % s.resumedos.nresume_cf == 0) {
      out.sync();
      resume_cf(s, t, 2);
    }
    if (stop_file_found("stopcf")) {
      out.sync();
      resume_cf(s, t, 2);
      rep.blank();
      rep.w("corrfunc: STOPCF detected. calculation terminates ");
      stop_file_honoured("stopcf", "corrfunc");
      break;
    }
  } while (s.dos.tmax_dos > t);
  out.close();
}

void corrfunc(State& s) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  rep.blank();
  rep.w("corrfunc: entering subroutine");
  rep.flush();
  if (s.dos.iorbs_dos < 1 || s.dos.iorbs_dos > s.info1.norbs) {
    rep.w("corrfunc: error! invalid value of iorbs_dos ", s.dos.iorbs_dos);
    stop_run();
  }
  if (s.dos.ispin_dos < 1 || s.dos.ispin_dos > s.info1.nspin) {
    rep.w("corrfunc: error! invalid value of ispin_dos ", s.dos.ispin_dos);
    stop_run();
  }
  rep.w("corrfunc: parameters used ");
  rep.w("corrfunc: iorbs_dos = ", s.dos.iorbs_dos);
  rep.w("corrfunc: ispin_dos = ", s.dos.ispin_dos);
  rep.w("corrfunc: ljw_dos   = ", s.dos.ljw_dos);
  rep.w("corrfunc: lfreq_dos = ", s.dos.lfreq_dos);
  s.matmod.lfreq = s.dos.lfreq_dos;
  if (s.dos.lfreq_dos) {
    s.dos.freq_dos /= hbar;
    s.matmod.dfreq = s.dos.freq_dos;
    rep.w("corrfunc: freq_dos  = ", hbar * s.dos.freq_dos, " eV");
    rep.w("corrfunc: maxit_dos = ", s.dos.maxit_dos);
    rep.w("corrfunc: crit_dos  = ", s.dos.crit_dos);
  } else {
    rep.w("corrfunc: dt_dos    = ", s.dos.dt_dos);
    rep.w("corrfunc: tmax_dos  = ", s.dos.tmax_dos);
  }
  rep.flush();
  // The adiabatic hierarchy serves the frequency mode only.
  if (s.adiabatic.lad && !s.dos.lfreq_dos) {
    rep.blank();
    rep.w("corrfunc: lad=T and lfreq_dos=F found ");
    rep.w("corrfunc: code unavailable yet        ");
    stop_run();
  }

  const int32_t nrho = s.info1.nrho;
  Z2 xh, xa;
  xh.allocate(nrho, nrho);
  xa.allocate(nrho, nrho);
  if (!s.dos.lfreq_dos) read_resumedos(s);
  if (s.jobinfo.lsparse) prelude_cf_spa(s);
  allocate_cf(s);
  c.a_ams_iorbs = c.b_ams_iorbs = s.dos.iorbs_dos;
  c.a_ams_ispin = c.b_ams_ispin = s.dos.ispin_dos;
  c.a_ams_isgn = 1;
  c.b_ams_isgn = 2;
  const int32_t io = s.dos.iorbs_dos, is = s.dos.ispin_dos;
  const double w = s.dos.freq_dos, e = hbar * w;
  const int32_t nalf = s.info1.nalf;
  auto combined = [&]() {
    std::vector<cplx> x(static_cast<size_t>(nrho) * nrho);
    for (size_t k = 0; k < x.size(); ++k) x[k] = cplx(0.5, 0.0) * xh.data()[k] + cplx(0.0, 0.5) * xa.data()[k];
    return x;
  };

  if (!s.dos.lfreq_dos) {
    corrfunc_time(s);
    final_checks(s, 2);
    free_cf(s);
    rep.w("corrfunc: leaving subroutine");
    rep.flush();
    return;
  }
  rep.blank();
  rep.w("corrfunc: frequency-domain approach for system dynamic properties");
  rep.flush();
  if (s.dos.ljw_dos) {
    conclude_cf(s, solve_cf_tfqmr(s, 2, 2, xh, xa));
    const cplx t1 = trace_op(s, 'c', io, is, combined().data());
    const double a1 = t1.real() / kPi / hbar;
    conclude_cf(s, solve_cf_tfqmr(s, 1, 1, xh, xa));
    const cplx t2 = trace_op(s, 'n', io, is, combined().data());
    const double a2 = t2.real() / kPi / hbar;
    rep.blank();
    rep.f("('CORRFUNC_ AW   ', 2x, e15.6e3, 4(2x, e15.6e3))", e, a1 + a2, a1, a2);
    // Retarded Green's function g = -i S / hbar, S = conj(T1) + T2.
    const cplx sum(t1.real() + t2.real(), t2.imag() - t1.imag());
    const cplx g(sum.imag() / hbar, -sum.real() / hbar);
    const cplx ginv = smith(cplx(1.0, 0.0), g);
    rep.blank();
    rep.f("('CORRFUNC_ GRW  ', 2x, e15.6e3, 4(2x, e15.6e3))", e, g.real(), g.imag(), ginv.real(),
          ginv.imag());
    // Lead self-energies (internal units).
    std::vector<cplx> sig(static_cast<size_t>(nalf));
    std::vector<double> mu(static_cast<size_t>(nalf));
    cplx sigl(0.0, 0.0);
    for (int32_t a = 1; a <= nalf; ++a) {
      const double m = lead_shift(s, a, is);
      mu[static_cast<size_t>(a - 1)] = m;
      const double gam = s.matmod.lequileads ? s.matmod.dlwidth(io, is) : s.pararead.linewidth(a, io);
      cplx sa(0.0, 0.0);
      if (s.matmod.lband) {
        for (int32_t j = 1; j <= s.matmod.nband; ++j) {
          const double wj = s.matmod.band_width(j, is, a);
          const double u = s.matmod.band_coef(j, is, a) * gam * wj * 0.5 / hbar;
          sa += smith(cplx(u, 0.0), cplx(w - m - s.matmod.band_cent(j, is, a), wj));
        }
      } else {
        const double u = s.pararead.bandwidth[static_cast<size_t>(a - 1)] * gam * 0.5 / kHbar2;
        sa = smith(cplx(u, 0.0), cplx(w - m - s.pararead.bcenter(a, is) / hbar,
                                      s.pararead.bandwidth[static_cast<size_t>(a - 1)] / hbar));
      }
      sig[static_cast<size_t>(a - 1)] = sa;
      sigl += sa;
    }
    const cplx h = ginv / hbar;
    rep.blank();
    rep.f("('CORRFUNC_ SELFW', 2x, e15.6e3, 4(2x, e15.6e3))", e, hbar * (w - h.real() - sigl.real()),
          hbar * (-h.imag() - sigl.imag()), hbar * sigl.real(), hbar * sigl.imag());
    const cplx glw = cplx(0.0, 1.0) * cplx(2.0 * t1.real() / hbar, 0.0);
    rep.blank();
    rep.f("('CORRFUNC_ GLW  ', 2x, e15.6e3, 4(2x, e15.6e3))", e, glw.real(), glw.imag());
    std::vector<double> iw, jh, je;
    for (int32_t a = 1; a <= nalf; ++a) {
      const size_t k = static_cast<size_t>(a - 1);
      const double f = fermi(w, mu[k], s.pararead.dinvbeta[k] / hbar);
      const double ia = (2.0 * f * sum.real() - 2.0 * t1.real()) * (-2.0 * sig[k].imag());
      iw.push_back(38.7405 * ia);
      jh.push_back(38.7405 * (-hbar * (w - mu[k]) * ia));
      je.push_back(38.7405 * (-hbar * w * ia));
    }
    rep.blank();
    rep.f("('CORRFUNC_ IW   ', 2x, e15.6e3, 6(2x, e15.6e3))", e, iw);
    rep.f("('CORRFUNC_ JHW  ', 2x, e15.6e3, 6(2x, e15.6e3))", e, jh);
    rep.f("('CORRFUNC_ JEW  ', 2x, e15.6e3, 6(2x, e15.6e3))", e, je);
    rep.flush();
  } else {
    conclude_cf(s, solve_cf_tfqmr(s, 2, 1, xh, xa));
    const cplx t = trace_op(s, 'c', io, is, combined().data());
    rep.blank();
    rep.f("('CORRFUNC_ CW   ', 2x, e15.6e3, 4(2x, e15.6e3))", e, 2.0 * t.real() / kPi / hbar);
    rep.flush();
  }
  final_checks(s, s.dos.ljw_dos ? 1 : 2);
  free_cf(s);
  rep.w("corrfunc: leaving subroutine");
  rep.flush();
}

}  // namespace tirk
