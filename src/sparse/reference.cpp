#include "sparse/reference.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/initialize.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"
#include "reservoir/linewidth_read.hpp"
#include "sparse/checks.hpp"
#include "sparse/store.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "utility/amsmm.hpp"
#include "utility/coo.hpp"
#include "utility/expm.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Scale of the reference exponential: small enough for a Taylor sum of ten
// powers to settle at the sizes of impurity Hamiltonians.
constexpr double kAlpha = 0.31415926;

[[noreturn]] void fail(const std::string& line) {
  report().blank();
  report().w(line);
  stop_run();
}

// E of a Hermitian H, with the check that one more power changes no
// element's presence (the series has settled where it matters).  For a
// time evolution `h` is the moduli matrix and `hp` the Hamiltonian itself,
// whose eigenstates the projector takes; the moduli add their connectivity
// (the series without its unit term, which would reach outside the
// projected space).
void reference_of(State& s, const Z2& h, const Z2* hp, Z2& e, const std::string& failure) {
  const int32_t n = s.info1.nrho;
  if (s.project.lproj) {
    // istate_proj numbers the kept eigenstates among all eigenstates of the
    // unprojected Hamiltonian; P A P has other numbers (its dropped states
    // sit at 0, between or tied with kept ones).  Lift the dropped space
    // above the whole spectrum: the kept eigenstates are then the lowest
    // nstate_proj, in the projector's order.
    const Z2& a = hp ? *hp : h;
    Z2 lifted, w;
    lifted.allocate(n, n);
    w.allocate(n, n);
    const cplx* p = s.matmod.cproj.data();
    blas::zhemm('R', 'U', n, n, 1.0, p, n, a.data(), n, 0.0, w.data(), n);
    blas::zhemm('L', 'U', n, n, 1.0, p, n, w.data(), n, 0.0, lifted.data(), n);
    double norm = 0.0;
    for (const cplx& x : a) norm += std::norm(x);
    const double lift = 2.0 * std::sqrt(norm) + 1.0;
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= n; ++r) lifted(r, c) += lift * ((r == c ? 1.0 : 0.0) - p[(r - 1) + (c - 1) * n]);
    // Exactly Hermitian for the check of the mixture (the products leave roundoff).
    for (int32_t c = 1; c <= n; ++c)
      for (int32_t r = 1; r <= c; ++r) {
        const cplx v = 0.5 * (lifted(r, c) + std::conj(lifted(c, r)));
        lifted(r, c) = v;
        lifted(c, r) = std::conj(v);
      }
    std::vector<int32_t> kept(static_cast<size_t>(s.matmod.nstate_proj));
    for (size_t j = 0; j < kept.size(); ++j) kept[j] = static_cast<int32_t>(j + 1);
    calc_exp_hmat_proj(n, lifted.data(), n, hbar * s.matmod.dbeta(1), e.data(), s.matmod.nstate_proj, kept.data());
    if (hp) {
      Z2 c;
      c.allocate(n, n);
      calc_exp_hmat(n, h.data(), n, kAlpha, 10, c.data());
      for (int32_t k = 1; k <= n; ++k) c(k, k) -= 1.0;
      for (int64_t k = 0; k < e.size(); ++k) e.data()[k] = std::abs(e.data()[k]) + std::abs(c.data()[k]);
    }
    return;
  }
  calc_exp_hmat(n, h.data(), n, kAlpha, 10, e.data());
  Z2 e11;
  e11.allocate(n, n);
  calc_exp_hmat(n, h.data(), n, kAlpha, 11, e11.data());
  int32_t same = 0, ndiff = 0;
  checksparsity(e.data(), e11.data(), n, n, 1e-32, same, ndiff);
  if (ndiff != 0) {
    report().w(failure, ndiff);
    stop_run();
  }
}

void hermitian_or_stop(const Z2& h, int32_t n, const std::string& line) {
  Z2 w;
  w.allocate(n, n);
  int32_t lherm = 0;
  double dev = 0.0;
  checkhermicity(h.data(), n, w.data(), n, lherm, dev);
  if (lherm != 1) fail(line);
}

}  // namespace

double Reference::magnitude(const State& s, int32_t iorbs, int32_t ialf) const {
  if (!s.bathcorr.offcor) return std::abs(gamma(iorbs, iorbs, ialf));
  double g = 0.0;
  for (int32_t o = 1; o <= s.info1.norbs; ++o) {
    g += std::abs(gamma(iorbs, o, ialf));
  }
  return g;
}

bool Reference::probes(const State& s, int32_t iorbs, int32_t o, int32_t ialf) const {
  if (!s.bathcorr.offcor) return o == iorbs && std::abs(gamma(iorbs, iorbs, ialf)) >= thr;
  return std::abs(gamma(iorbs, o, ialf)) >= thr;
}

void build_reference(State& s, Reference& ref, const ReferenceJob& job) {
  auto& rep = report();
  Matmod& m = s.matmod;
  const int32_t n = s.info1.nrho, norbs = s.info1.norbs;
  const std::string who = std::string(job.who) + ": ";
  ref.thr = pattern_threshold(s);

  // H: the static Hamiltonian, and under lspdhs the increments of a late
  // and an early time, whose elements the stationary state may also reach.
  Z2 rho, h;
  rho.allocate(n, n);
  h.allocate(n, n);
  m.lprths = false;
  if (job.td || job.present_rho) {
    // The mean-field terms of hs see the state the job starts from.
    refresh_rhosys_spa(s);
    std::copy(m.rhosys.begin(), m.rhosys.end(), rho.begin());
    if (job.td && s.project.lproj) s.projector.lprojh = true;
  } else {
    // Before the start is set (the pattern of the set-up): the model start,
    // whose mean field is also the one lfixhs freezes (the builder takes it
    // for the run's one build, whichever caller makes it).
    model_start(s, rho.data());
  }
  calchs(s, rho);
  {
    ListReader in(s.deck, 0);
    int32_t skip = 0;
    for (int k = 0; k < 5; ++k) in.read("deck head", skip);
    in.read("nalf", ref.nlead);
  }
  ref.gamma.deallocate();
  ref.gamma.allocate(norbs, norbs, std::max(ref.nlead, 1));
  std::copy(m.hs.begin(), m.hs.end(), h.begin());
  // For a time evolution: hmod = |hs| + the envelope of the driving terms.
  Z2 hmod;
  if (job.td) {
    hmod.allocate(n, n);
    if (!s.eparat.fixdot) {
      dhs_envelope(s, hmod);
      rep.w(who + "td Hamiltonian considered at every time of the run ");
      // dhs as the evolution's set-up leaves it: the long-time increment.
      calcdhs(s, 1.0e10);
    }
    for (int64_t k = 0; k < h.size(); ++k) hmod.data()[k] += std::abs(h.data()[k]);
  }
  if (!job.td && s.flagflow.igroundsteady != 0 && !s.eparat.fixdot && s.jobinfo.lspdhs) {
    for (double t : {1.0e10, 1.0}) {
      calcdhs(s, t);
      for (int64_t k = 0; k < h.size(); ++k) h.data()[k] += m.dhs.data()[k];
      rep.w(who + "consider the sparsity of dhs at time ", t);
    }
  }

  hermitian_or_stop(h, n, who + "error, H is not hermitian ");
  rep.w(who + (s.project.lproj ? "projected system Hamiltonian " : "system Hamiltonian "));
  {
    Z2 hp;
    hp.allocate(n, n);
    for (int64_t k = 0; k < h.size(); ++k) hp.data()[k] = h.data()[k] * hbar;
    std::vector<double> work(static_cast<size_t>(n) * n);
    cmatout(n, n, hp.data(), work.data());
  }

  ref.e.deallocate();
  ref.e.allocate(n, n);
  if (job.td)
    reference_of(s, hmod, &h, ref.e, who + "error! sparsity analysis failed 1 ");
  else
    reference_of(s, h, nullptr, ref.e, who + "error! sparsity analysis failed 1 ");

  // Linewidths Gamma(i, j, lead) in internal units.
  Z3& g = ref.gamma;
  const int32_t nl = ref.nlead;
  auto diagonal = [&] {
    g.fill(cplx(0.0, 0.0));
    for (int32_t a = 1; a <= nl; ++a)
      for (int32_t i = 1; i <= norbs; ++i) g(i, i, a) = s.pararead.linewidth(a, i) / hbar;
  };
  auto combine = [&] {
    if (m.lequileads)
      for (int32_t a = 2; a <= nl; ++a)
        for (int32_t i = 1; i <= norbs; ++i) g(i, i, 1) += g(i, i, a);
  };
  diagonal();
  if (s.bathcorr.lspcor && m.dlw_sp.allocated())
    for (int32_t a = 1; a <= std::min<int64_t>(nl, m.dlw_sp.extent(3)); ++a)
      for (int32_t i = 1; i <= norbs; ++i)
        for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) g(i, i, a) += m.dlw_sp(i, sp, a) / hbar;
  if (!s.bathcorr.offcor) {
    combine();
    return;
  }

  // Off-diagonal lead couplings: the lead-summed coupling between orbitals
  // enters an effective Hamiltonian, whose reference replaces E.
  Z2 gsum;
  gsum.allocate(norbs, norbs);
  if (s.flux0.megaflux) {
    double sum = 0.0;
    g.fill(cplx(0.0, 0.0));
    for (int32_t a = 1; a <= nl; ++a) {
      for (int32_t j = 1; j <= std::min(norbs, 2); ++j)
        for (int32_t i = 1; i <= std::min(norbs, 2); ++i) g(i, j, a) = s.pararead.linewidth(a, 1) / hbar;
      sum += s.pararead.linewidth(a, 1);
    }
    gsum.fill(cplx(sum, 0.0));
  } else {
    g.fill(cplx(0.0, 0.0));
    const size_t first = read_coupling_group(s);
    if (s.coupling.readcp) {
      ListReader in(s.deck, first);
      D2 re, im;
      re.allocate(norbs, norbs);
      im.allocate(norbs, norbs);
      for (int32_t a = 1; a <= nl; ++a) {
        im.fill(0.0);
        const int bad = read_linewidth_matrix(in, norbs, s.coupling.readmat, s.coupling.lrcmplx, re, im);
        if (bad > 0) {
          rep.w(who + "error reading linewidth, ialf = ", a, " iorbs = ", bad);
          stop_run();
        }
        if (bad < 0) {
          rep.w(who + "error reading linewidth matrix for ialf = ", a);
          stop_run();
        }
        for (int32_t j = 1; j <= norbs; ++j)
          for (int32_t i = 1; i <= norbs; ++i) {
            const cplx v = cplx(re(i, j), im(i, j)) / hbar;
            g(i, j, a) = v;
            gsum(i, j) += v;
          }
      }
    } else {
      diagonal();
    }
  }
  combine();

  // X: the Hermitian coupling of orbitals from the lower triangle of the
  // lead sum; D = sum X(i, j) a^+(i, s) a(j, s).
  Z2 x;
  x.allocate(norbs, norbs);
  for (int32_t q = 1; q <= norbs; ++q)
    for (int32_t p = q + 1; p <= norbs; ++p)
      if (std::abs(gsum(p, q)) > ref.thr) {
        x(p, q) = cplx(0.0, 1.0) * gsum(p, q);
        x(q, p) = std::conj(x(p, q));
      }
  Z2 d, a;
  d.allocate(n, n);
  a.allocate(n, n);
  for (int32_t i = 1; i <= norbs; ++i)
    for (int32_t j = 1; j <= norbs; ++j) {
      if (std::abs(x(i, j)) <= ref.thr) continue;
      for (int32_t sp = 1; sp <= s.info1.nspin; ++sp) {
        const double* op = m.amsori.ptr(1, 1, j, sp);
        for (int64_t k = 0; k < a.size(); ++k) a.data()[k] = op[k];
        zamsmm1(s, 'L', 'C', 'N', i, sp, x(i, j), a.data(), n, 1.0, d.data(), n);
      }
    }
  if (s.project.lproj) {
    Z2 w;
    w.allocate(n, n);
    blas::zhemm('L', 'U', n, n, 1.0, m.cproj.data(), n, d.data(), n, 0.0, w.data(), n);
    blas::zhemm('R', 'U', n, n, 1.0, m.cproj.data(), n, w.data(), n, 0.0, d.data(), n);
  }
  for (int64_t k = 0; k < h.size(); ++k) h.data()[k] += d.data()[k];
  hermitian_or_stop(h, n, who + "error, effective H is not hermitian ");
  Z2 eeff;
  eeff.allocate(n, n);
  if (job.td) {
    for (int64_t k = 0; k < h.size(); ++k) hmod.data()[k] += std::abs(d.data()[k]);
    reference_of(s, hmod, &h, eeff, who + "error! sparsity analysis failed 2 ");
  } else {
    reference_of(s, h, nullptr, eeff, who + "error! sparsity analysis failed 2 ");
  }
  Z2 diff;
  diff.allocate(n, n);
  for (int64_t k = 0; k < diff.size(); ++k) diff.data()[k] = ref.e.data()[k] - eeff.data()[k];
  double dmax = 0.0;
  cmaxmat(n, n, diff.data(), n, dmax);
  rep.blank();
  rep.w(who + (dmax < ref.thr ? "Heff is same as H " : "Heff is different from H "));
  std::copy(eeff.begin(), eeff.end(), ref.e.begin());
}

void reference_to_coo(const Reference& ref, int32_t n, int32_t& nnz, I1& row, I1& col, Z1& val) {
  const int64_t n2 = static_cast<int64_t>(n) * n;
  for (I1* a : {&row, &col}) {
    a->deallocate();
    a->allocate(n2);
  }
  val.deallocate();
  val.allocate(n2);
  zmat_dns2coo(nnz, row.data(), col.data(), val.data(), ref.e.data(), n, n, n, ref.thr);
}

}  // namespace tirk
