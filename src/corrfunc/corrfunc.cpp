#include "corrfunc/corrfunc.hpp"
#include "corrfunc/checkdos.hpp"

#include <algorithm>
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
#include "io/savefile.hpp"
#include "io/report.hpp"
#include "base/omp_env.hpp"
#include "heom/trun.hpp"
#include "reservoir/engyshift.hpp"
#include "reservoir/poles.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "utility/amsmm.hpp"
#include "utility/tfqmr.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHbar2 = 0.43324294216147713;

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

// Tr(op(a) X) with op(a) = a (trans 'n') or a^H ('c') of (iorbs, ispin).
cplx trace_op(const State& s, char trans, int32_t iorbs, int32_t ispin, const cplx* x) {
  const int32_t n = s.info1.nrho;
  cplx t(0.0, 0.0);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = 1; k <= n; ++k) {
      const double a = trans == 'n' ? s.matmod.amsall(i, k, iorbs, ispin) : s.matmod.amsall(k, i, iorbs, ispin);
      if (a != 0.0) t += a * x[(k - 1) + static_cast<int64_t>(i - 1) * n];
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
  const auto& c = s.corrfuncmod;
  const int32_t nrho = s.info1.nrho, io = c.iorbs_dos, is = c.ispin_dos;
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
  if (!s.debug1.lchkdos || s.jobtype.lsparse) return;
  auto& rep = report();
  auto one = [&](const char* name, int32_t sg, const Z3& set) {
    rep.blank();
    rep.w(std::string("corrfunc: check sparsity for final ") + name + " ");
    checkdos(s, sg, c.b_ams_ispin, c.b_ams_iorbs, set);
  };
  one("brhoh", isgnb, c.brhoh);
  one("brhoa", isgnb, c.brhoa);
  if (!c.lfreq_dos && c.ljw_dos) {
    one("bdrhoh", 1, c.bdrhoh);
    one("bdrhoa", 1, c.bdrhoa);
  }
  rep.flush();
}

}  // namespace

void read_resumedos(State& s) {
  auto& c = s.corrfuncmod;
  c.lresume_cf = true;
  c.icont_cf = 0;
  c.nresume_cf = 50;
  Namelist nl("resumedos");
  nl.key("icont_cf", c.icont_cf).key("lresume_cf", c.lresume_cf).key("nresume_cf", c.nresume_cf);
  nl.read(s.deck);
  if (c.lresume_cf && c.nresume_cf <= 0) {
    report().w("corrfunc: error! nresume_cf must be positive with lresume_cf = T, nresume_cf = ",
               c.nresume_cf);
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
  auto& r1 = s.tmpmatmod.cmtmp[16];
  request(r1, "cmtmp17", n, n);
  std::copy(s.matmod.rho.data(), s.matmod.rho.data() + static_cast<int64_t>(n) * n, r1.data());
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

CorrProduct::CorrProduct(State& s, const heom::Generator& g, double wh, double wa)
    : s_(s), g_(g), wh_(wh), wa_(wa),
      nn_(static_cast<int64_t>(s.info1.nrho) * s.info1.nrho), nunk_(s.info3.nunk) {
  heom::heom_operator(s);
  op_ = s.heom_op;
}

void CorrProduct::apply(const double* x, double* y) {
  const int32_t n = s_.info1.nrho;
  const cplx* xc = reinterpret_cast<const cplx*>(x);
  cplx* yc = reinterpret_cast<cplx*>(y);
  const int64_t half = nn_ * nunk_;
  op_->correlation(g_, DenseAdosC(xc, n, nunk_), DenseAdosC(xc + half, n, nunk_),
                   DenseAdos(yc, n, nunk_), DenseAdos(yc + half, n, nunk_), wh_, wa_);
}

void allocate_cf(State& s) {
  auto& c = s.corrfuncmod;
  const int32_t n = s.info1.nrho;
  const int64_t nunk = s.info3.nunk;
  const double N = static_cast<double>(n) * n * static_cast<double>(nunk);
  const double m1 = 16.0 * N / 1048576.0;
  double mem = 0.0;
  if (c.lfreq_dos)
    mem = 2.0 * m1 + 9.0 * (32.0 * N) / 1048576.0;
  else
    mem = 7.0 * m1 + (c.ljw_dos ? 2.0 * m1 : 0.0);
  s.info2.mem_corrfun = mem;
  bool ok = true;
  try {
    for (Z2* a : {&c.a_ams, &c.b_ams, &c.b_ams_dag})
      if (!a->allocated()) a->allocate(n, n);
    std::vector<Z3*> sets{&c.brhoh, &c.brhoa};
    if (!c.lfreq_dos) {
      for (Z3* a : {&c.brho0, &c.brho1, &c.brhorhs, &c.rhoprhs, &c.rhop}) sets.push_back(a);
      if (c.ljw_dos) {
        sets.push_back(&c.bdrhoh);
        sets.push_back(&c.bdrhoa);
      }
    }
    for (Z3* a : sets)
      if (!a->allocated()) a->allocate_uninit(n, n, nunk);
    if (c.lfreq_dos && !c.qmrvecs_cf.allocated())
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
  allocate_tmpmem_omp(s);
}

void free_cf(State& s) {
  auto& c = s.corrfuncmod;
  for (Z2* a : {&c.a_ams, &c.b_ams, &c.b_ams_dag}) a->deallocate();
  for (Z3* a : {&c.brhoh, &c.brhoa, &c.brho0, &c.brho1, &c.brhorhs, &c.rhop, &c.rhoprhs,
                &c.bdrhoh, &c.bdrhoa})
    a->deallocate();
  c.qmrvecs_cf.deallocate();
  free_tmpmem_omp(s);
}

void solve_cf_tfqmr(State& s, int32_t isgnb, int32_t isgnw, Z2& x1h, Z2& x1a) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  const double cpu0 = cpu_time();
  const int32_t nrho = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(nrho) * nrho;
  const int64_t nunk = s.info3.nunk;
  const int64_t n = 4 * nn * nunk;
  rep.blank();
  rep.w("solve_cf_tfqmr: entering solve_cf_tfqmr, nrho ", nrho);
  rep.flush();
  rep.w("solve_cf_tfqmr: length of TFQMR vector ", n);
  int32_t nlim = c.maxit_dos / 2;
  double tol = 0.001 * c.crit_dos;
  if (isgnw != 1 && isgnw != 2) {
    rep.w("solve_cf_tfqmr: error! unknown isgnw = ", isgnw);
    stop_run();
  }
  c.lplus_cf = isgnw == 1;
  s.matmod.lplus = c.lplus_cf;
  corrfunc_hamiltonian(s, "solve_cf_tfqmr");

  auto& q = c.qmrvecs_cf;
  q.fill(0.0);
  const int64_t ld = q.extent(1);
  auto col = [&](int k) { return q.data() + (k - 1) * ld; };
  if (s.matmod.lhf && !s.matmod.lfixhs) {
    rep.w("solve_cf_tfqmr: HF with TFQMR does not work. Abort...");
    stop_run();
  }

  // B: (op_L, op_R) = (a^H, a) for isgnb = 1, (a, a^H) for isgnb = 2.
  if (isgnb != 1 && isgnb != 2) {
    rep.w("solve_cf_tfqmr: error! unknown isgnb ", isgnb);
    stop_run();
  }
  start_pair(s, isgnb == 1 ? 'c' : 'n', c.brhoh, c.brhoa);
  {
    const double* bh = reinterpret_cast<const double*>(c.brhoh.data());
    const double* ba = reinterpret_cast<const double*>(c.brhoa.data());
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
  if (s.jobtype.ltrun_der) prelude_cf_trun(s);
  CorrProduct prod(s, g, -sgn * w, sgn * w);
  auto apply = [&](const double* x, double* y) { prod.apply(x, y); };

  const double r0 = dnrm2_long(n, col(2), 1);
  rep.blank();
  rep.w("solve_cf_tfqmr: initial norm ", r0);
  if (c.crit_dos >= r0) {
    rep.w("solve_cf_tfqmr: initial norm smaller than criterion ", c.crit_dos);
    rep.w("solve_cf_tfqmr: no need to go through TFQMR process ");
  } else {
    TfqmrState kernel;
    int32_t info[4] = {600, 0, 0, 0};
    int32_t k = 0;
    bool by_residual = false;
    for (;;) {
      dutfx(kernel, ld, n, nlim, q.data(), tol, info);
      if (k % 50 == 0) {
        double* r = col(9);
        apply(col(1), r);
        const double* b = col(2);
        for (int64_t e = 0; e < n; ++e) r[e] -= b[e];
        const double res = dnrm2_long(n, r, 1);
        rep.w("iter_tfqmr ", k, res);
        if (res <= c.crit_dos) {
          by_residual = true;
          break;
        }
      }
      if (info[1] != 1) break;
      apply(col(info[2]), col(info[3]));
      ++k;
      rep.flush();
    }
    // Only a solve that converged says so.
    if (by_residual || info[0] == 0)
      rep.w("solve_cf_tfqmr: TFQMR converged after", k, " iterations");
    else
      rep.w("solve_cf_tfqmr: TFQMR stopped   after", k, " iterations");
    if (!by_residual) {
      rep.blank();
      rep.w("solve_cf_tfqmr: ierr = ", info[0]);
      switch (info[0]) {
        case 0:
          rep.w("solve_cf_tfqmr: TFQMR converged succesfully");
          break;
        case 1:
          rep.w("solve_cf_tfqmr: error! invalid reverse communication call");
          break;
        case 2:
          rep.w("solve_cf_tfqmr: error! invalid input for TFQMR");
          break;
        case 4:
          rep.w("solve_cf_tfqmr: TFQMR failed to converge after ", k, " steps");
          break;
        case 8:
          rep.w("solve_cf_tfqmr: TFQMR ran into an exact breakdown");
          break;
        default:
          rep.w("solve_cf_tfqmr: unknown ierr flag, ierr = ", info[0]);
      }
    }
    rep.flush();
    double* r = col(9);
    apply(col(1), r);
    const double* b = col(2);
    for (int64_t e = 0; e < n; ++e) r[e] -= b[e];
    rep.w("solve_cf_tfqmr: final norm ", dnrm2_long(n, r, 1));
  }

  const cplx* x = reinterpret_cast<const cplx*>(col(1));
  std::copy(x, x + nn, x1h.data());
  std::copy(x + n / 4, x + n / 4 + nn, x1a.data());
  // the whole solution pair for the final pattern check
  if (s.debug1.lchkdos) {
    std::copy(x, x + n / 4, c.brhoh.data());
    std::copy(x + n / 4, x + n / 2, c.brhoa.data());
  }
  rep.blank();
  rep.w("solve_cf_tfqmr: leaving solve_cf_tfqmr ", cpu_time() - cpu0);
  rep.flush();
}

void resume_cf(State& s, double& t, int32_t iop) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  const auto& i1 = s.info1;
  const int64_t nunk = s.info3.nunk;
  const size_t nn = static_cast<size_t>(i1.nrho) * static_cast<size_t>(i1.nrho);
  std::vector<Z3*> sets{&c.brhoh, &c.brhoa};
  if (c.ljw_dos) {
    sets.push_back(&c.bdrhoh);
    sets.push_back(&c.bdrhoa);
  }
  const std::string name = "TAPE.resume_cf";
  if (iop == 2) {
    SafeReplace out(name);
    {
      SeqWriter w(out.temp());
      w.record(t, c.dt_dos);
      w.record(i1.ntier, i1.norbs, i1.nspin, i1.ncor, i1.nalf);
      w.record(nunk);
      w.record(c.iorbs_dos, c.ispin_dos);
      w.record(c.ljw_dos);
      for (Z3* a : sets)
        for (int64_t j = 1; j <= nunk; ++j) w.record(std::span<const cplx>(a->ptr(1, 1, j), nn));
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
  if (!std::filesystem::is_regular_file(name)) {
    rep.blank();
    rep.w("resume_cf: error! TAPE.resume_cf does not exist! ");
    stop_run();
  }
  SeqReader r(name);
  double dt_read = 0.0;
  r.record(t, dt_read);
  if (std::abs(dt_read - c.dt_dos) >= 1e-12) {
    rep.w("resume_cf: warning! change in dt_dos identified from TAPE.resume_cf");
    rep.w("resume_cf: dt_read, dt_dos ", dt_read, c.dt_dos);
    rep.w("resume_cf: be careful about fourier transform to frequency domain  ");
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
  if (io != c.iorbs_dos || is != c.ispin_dos) {
    rep.blank();
    rep.w("resume_cf: error reading line 4 of TAPE.resume_cf");
    rep.w(io, is);
    rep.w(c.iorbs_dos, c.ispin_dos);
    stop_run();
  }
  bool jw = false;
  r.record(jw);
  if (jw != c.ljw_dos) {
    rep.blank();
    rep.w("resume_cf: error reading line 5 of TAPE.resume_cf");
    rep.w(jw, c.ljw_dos);
    stop_run();
  }
  for (Z3* a : sets)
    for (int64_t j = 1; j <= nunk; ++j) r.record(std::span<cplx>(a->ptr(1, 1, j), nn));
  r.close();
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
  start_pair(s, 'n', c.brhoh, c.brhoa);
  if (c.ljw_dos) start_pair(s, 'c', c.bdrhoh, c.bdrhoa);
  if (c.lresume_cf && c.icont_cf == 1) {
    rep.w("initialize_cf: resume from a previous td job for dos ");
    resume_cf(s, t, 1);
  }
  const int32_t n = s.info1.nrho;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      const double a = s.matmod.amsall(i, j, c.iorbs_dos, c.ispin_dos);
      c.b_ams(i, j) = a;
      c.b_ams_dag(j, i) = a;
      c.a_ams(j, i) = a;
    }
}

void corrfunc_time(State& s) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  const int32_t n = s.info1.nrho;
  const int64_t nn = static_cast<int64_t>(n) * n, nunk = s.info3.nunk, total = nn * nunk;
  double t = 0.0;
  initialize_cf(s, t);
  heom::Generator g;
  corrfunc_generator(s, g);
  // the truncation's eigen-data for this Hamiltonian (no frequency term)
  if (s.jobtype.ltrun_der) prelude_cf_trun(s);
  heom::heom_operator(s);
  auto op = s.heom_op;
  auto views = [&](Z3& a) { return DenseAdos(a.data(), n, nunk); };
  auto cviews = [&](const Z3& a) { return DenseAdosC(a.data(), n, nunk); };
  // One RK4 step of the pair (h, a): the ADO store serves as the h set of
  // the stage argument.
  auto step = [&](Z3& ph, Z3& pa) {
    auto& q = s.matmod.rho;
    const double dt = c.dt_dos;
    std::copy(ph.data(), ph.data() + total, c.brho0.data());
    std::copy(pa.data(), pa.data() + total, c.brho1.data());
    std::copy(ph.data(), ph.data() + total, q.data());
    std::copy(pa.data(), pa.data() + total, c.rhop.data());
    const double wq[4] = {0.5, 0.5, 1.0, 0.0}, wp[4] = {1.0 / 6.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0};
    for (int k = 0; k < 4; ++k) {
      op->correlation(g, cviews(q), cviews(c.rhop), views(c.brhorhs), views(c.rhoprhs), 0.0, 0.0);
      const cplx fq(wq[k] * dt, 0.0), fp(wp[k] * dt, 0.0);
      for (int64_t e = 0; e < total; ++e) {
        if (k < 3) {
          q.data()[e] = c.brho0.data()[e] + fq * c.brhorhs.data()[e];
          c.rhop.data()[e] = c.brho1.data()[e] + fq * c.rhoprhs.data()[e];
        }
        ph.data()[e] += fp * c.brhorhs.data()[e];
        pa.data()[e] += fp * c.rhoprhs.data()[e];
      }
    }
  };
  TextWriter out("dos.data");
  const char* row = "(f12.6, 2x, 10(e15.6e3, 2x))";
  int32_t nstep = 0;
  do {
    const cplx r1 = trace_op(s, 'c', c.iorbs_dos, c.ispin_dos,
                             combined_block(c.brhoh.data(), c.brhoa.data(), nn).data());
    if (c.ljw_dos) {
      const cplx t2 = trace_op(s, 'n', c.iorbs_dos, c.ispin_dos,
                               combined_block(c.bdrhoh.data(), c.bdrhoa.data(), nn).data());
      const cplx r = r1 + std::conj(t2);
      rep.f(row, t, r.real(), r.imag(), r1.real(), r1.imag(), t2.real(), -t2.imag());
      out.f(row, t, r.real(), r.imag(), r1.real(), r1.imag(), t2.real(), -t2.imag());
    } else {
      rep.f(row, t, r1.real(), r1.imag());
      out.f(row, t, r1.real(), r1.imag());
    }
    step(c.brhoh, c.brhoa);
    if (c.ljw_dos) step(c.bdrhoh, c.bdrhoa);
    t += c.dt_dos;
    ++nstep;
    if (c.lresume_cf && nstep % c.nresume_cf == 0) resume_cf(s, t, 2);
    if (std::filesystem::exists("stopcf")) {
      resume_cf(s, t, 2);
      rep.blank();
      rep.w("corrfunc: STOPCF detected. calculation terminates ");
      rep.flush();
      break;
    }
  } while (c.tmax_dos > t);
  out.close();
}

void corrfunc(State& s) {
  auto& rep = report();
  auto& c = s.corrfuncmod;
  rep.blank();
  rep.w("corrfunc: entering subroutine");
  rep.flush();
  if (c.iorbs_dos < 1 || c.iorbs_dos > s.info1.norbs) {
    rep.w("corrfunc: error! invalid value of iorbs_dos ", c.iorbs_dos);
    stop_run();
  }
  if (c.ispin_dos < 1 || c.ispin_dos > s.info1.nspin) {
    rep.w("corrfunc: error! invalid value of ispin_dos ", c.ispin_dos);
    stop_run();
  }
  rep.w("corrfunc: parameters used ");
  rep.w("corrfunc: iorbs_dos = ", c.iorbs_dos);
  rep.w("corrfunc: ispin_dos = ", c.ispin_dos);
  rep.w("corrfunc: ljw_dos   = ", c.ljw_dos);
  rep.w("corrfunc: lfreq_dos = ", c.lfreq_dos);
  s.matmod.lfreq = c.lfreq_dos;
  if (c.lfreq_dos) {
    c.freq_dos /= hbar;
    s.matmod.dfreq = c.freq_dos;
    rep.w("corrfunc: freq_dos  = ", hbar * c.freq_dos, " eV");
    rep.w("corrfunc: maxit_dos = ", c.maxit_dos);
    rep.w("corrfunc: crit_dos  = ", c.crit_dos);
  } else {
    rep.w("corrfunc: dt_dos    = ", c.dt_dos);
    rep.w("corrfunc: tmax_dos  = ", c.tmax_dos);
  }
  rep.flush();

  const int32_t nrho = s.info1.nrho;
  Z2 xh, xa;
  xh.allocate(nrho, nrho);
  xa.allocate(nrho, nrho);
  if (!c.lfreq_dos) read_resumedos(s);
  allocate_cf(s);
  c.a_ams_iorbs = c.b_ams_iorbs = c.iorbs_dos;
  c.a_ams_ispin = c.b_ams_ispin = c.ispin_dos;
  c.a_ams_isgn = 1;
  c.b_ams_isgn = 2;
  const int32_t io = c.iorbs_dos, is = c.ispin_dos;
  const double w = c.freq_dos, e = hbar * w;
  const int32_t nalf = s.info1.nalf;
  auto combined = [&]() {
    std::vector<cplx> x(static_cast<size_t>(nrho) * nrho);
    for (size_t k = 0; k < x.size(); ++k) x[k] = cplx(0.5, 0.0) * xh.data()[k] + cplx(0.0, 0.5) * xa.data()[k];
    return x;
  };

  if (!c.lfreq_dos) {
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
  if (c.ljw_dos) {
    solve_cf_tfqmr(s, 2, 2, xh, xa);
    const cplx t1 = trace_op(s, 'c', io, is, combined().data());
    const double a1 = t1.real() / kPi / hbar;
    solve_cf_tfqmr(s, 1, 1, xh, xa);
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
    solve_cf_tfqmr(s, 2, 1, xh, xa);
    const cplx t = trace_op(s, 'c', io, is, combined().data());
    rep.blank();
    rep.f("('CORRFUNC_ CW   ', 2x, e15.6e3, 4(2x, e15.6e3))", e, 2.0 * t.real() / kPi / hbar);
    rep.flush();
  }
  final_checks(s, c.ljw_dos ? 1 : 2);
  free_cf(s);
  rep.w("corrfunc: leaving subroutine");
  rep.flush();
}

}  // namespace tirk
