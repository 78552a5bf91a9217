#include "stationary/calc_ax_dense.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "base/omp_env.hpp"
#include "reservoir/numbering.hpp"
#include "stationary/ado_kernels.hpp"
#include "system/calcdhs.hpp"
#include "td/trun.hpp"
#include "system/hamiltonian.hpp"

namespace tirk {

namespace {

constexpr cplx mi(0.0, -1.0);  // -i
constexpr cplx pi_(0.0, 1.0);  // +i

// What every thread of one product reads.
struct Shared {
  const State* s;
  int32_t n;
  int64_t nn;
  const cplx* x;
  cplx* y;
  const cplx* hf;  // stationary Hamiltonian, full Hermitian matrix
  adok::SparseH hsp;  // its nonzero elements
  bool hsparse;       // commutator from the nonzero elements
  bool steady;     // igroundsteady = 1: lead energy shifts at infinite time
  bool offcor, lscale;
  int32_t norbs;
  int32_t nnzeig;
  const cplx* zmat;       // truncation eigenvectors (nn x nn), first nnzeig used
  const double* dval;     // their eigenvalues
  const cplx* cbd;        // cb and cd of every drawer (without offcor)
  const cplx* cdd;
};

adok::SignTable sign_table(const State& s, int32_t iorbs, int32_t ispin) {
  const Matmod& m = s.matmod;
  return {m.rowams.ptr(1, iorbs, ispin), m.colams.ptr(1, iorbs, ispin),
          m.sgnams.ptr(1, iorbs, ispin), s.info4.nams};
}

// Scale factor of a term: dbsqrt with lscale, else 1.
double wscale(const Shared& c, int32_t iorbs, int32_t ispin, int32_t icor, int32_t ialf,
              int32_t isgn) {
  return c.lscale ? c.s->matmod.dbsqrt(iorbs, ispin, icor, ialf, isgn) : 1.0;
}

// Damping of drawer d: its exponent plus, in the steady state, the lead's
// energy shift at infinite time.
cplx drawer_damping(const Shared& c, int32_t d) {
  const Matmod& m = c.s->matmod;
  cplx g = m.cgamma(d);
  if (c.steady) g += cplx(0.0, m.dipm(d) * m.eleadinfty(m.ilead(d), m.mspin(d)));
  return g;
}

// The per-thread buffers: slices of the per-thread work matrices.
struct Buffers {
  cplx *s5, *s6, *s7, *s8, *kp, *h, *rr;
};

// The weighted sum of the higher-tier partners of one group, once for the
// left factor (l, weights f u) and once for the right one (r, weights r u).
// Within most groups r u = sigma f u with one sign sigma for every partner;
// then r = sigma l exactly (negation commutes with every rounding), so r is
// only formed, as sigma l, from the first partner that breaks the pattern on.
// N > 0: the order n known at compile time.
template <int N>
struct GroupSum {
  cplx* l;
  cplx* r;
  bool used = false, split = false;
  double sigma = 1.0;

  void begin() { used = split = false; }
  void add(double wl, double wr, const cplx* x, int64_t nn) {
    if (!used) {
      used = true;
      adok::zero<N>(l, nn);
      sigma = wr == -wl && wr != wl ? -1.0 : 1.0;
      if (wr != sigma * wl) {
        adok::zero<N>(r, nn);
        split = true;
      }
    } else if (!split && wr != sigma * wl) {
      adok::copy_signed<N>(sigma, l, r, nn);
      split = true;
    }
    if (split)
      adok::axpy2<N>(wl, wr, x, l, r, nn);
    else
      adok::axpy1<N>(wl, x, l, nn);
  }
  // C += mi op(a) op(l) + pi op(r) op(a)
  void apply(const adok::SignTable& a, bool tc, cplx mi, cplx pi, bool conjx, cplx* c,
             int32_t n) const {
    if (split) {
      adok::left_n<N>(a, tc, mi, l, conjx, c, n);
      adok::right_n<N>(a, tc, pi, r, conjx, c, n);
    } else {
      adok::left_right_n<N>(a, tc, mi, sigma * pi, l, conjx, c, n);
    }
  }
};

// The product for one ADO of tier t >= 2, fed by the walker; N > 0: the
// order n known at compile time.
template <int N>
class AdoProduct : public CoefVisitor {
 public:
  AdoProduct(const Shared& c, const Buffers& b)
      : c_(c), b_(b), plain_{b.s5, b.s6}, conj_{b.s7, b.s8} {
    const Matmod& m = c.s->matmod;
    coef_ = m.indexcoef.data();
    ncoef_ = m.indexcoef.extent(1);
    nunk_ = c.s->info3.nunk;
    const int64_t bytes = c.nn * static_cast<int64_t>(sizeof(cplx));
    pfbytes_ = std::min<int64_t>(bytes, 8192);
    small_ = bytes <= 4096;
    // about 8 KiB of partners in flight
    ahead_ = std::clamp<int64_t>(8192 / bytes, 1, 4);
  }

  // The ADOs lo..hi of one tier are handed out in chunks of `chunk`.
  void schedule(int64_t lo, int64_t hi, int chunk) {
    lo_ = lo;
    hi_ = hi;
    chunk_ = chunk;
  }

  void run(int64_t i, int32_t t) {
    const State& s = *c_.s;
    t_ = t;
    // Small ADOs are too short for the hardware to see the streams of x
    // and y: the next ADO's own matrices are loaded ahead as well, when this
    // thread takes it too (same chunk of the schedule).
    if (small_ && i < hi_ && (i + 1 - lo_) % chunk_ != 0) {
      const char* a = reinterpret_cast<const char*>(c_.x + i * c_.nn);
      const char* b = reinterpret_cast<const char*>(c_.y + i * c_.nn);
      for (int64_t q = 0; q < pf_bytes(); q += 64) {
        __builtin_prefetch(a + q);
        __builtin_prefetch(b + q, 1);
      }
    }
    // The partners lie anywhere in x: their loads are started a few entries
    // ahead of their use (the entries of consecutive ADOs follow each other
    // in the table, so the look-ahead runs on into the next ADO).
    epos_ = s.matmod.index_coef_ref(i) - 1;
    if (!primed_ || epos_ != pfnext_ - ahead_) {
      for (int64_t k = 0; k < ahead_; ++k) prefetch_entry(epos_ + k);
      primed_ = true;
    }
    yi_ = c_.y + (i - 1) * c_.nn;
    const int32_t* dr = ado_drawers(s, i, t);
    gam_ = cplx(0.0, 0.0);
    for (int32_t k = 0; k < t - 1; ++k) gam_ += drawer_damping(c_, dr[k]);
    if (c_.hsparse)
      adok::liouville_sparse_n<N>(c_.hsp, gam_, c_.x + (i - 1) * c_.nn, yi_, c_.n);
    else
      adok::liouville_n<N>(c_.hf, gam_, c_.x + (i - 1) * c_.nn, yi_, c_.n);
    walk_coef(s, i, t, *this);
  }

  // Lower tier: the partner without drawer d.
  void lower(int, int32_t d, const CoefEntry& e) {
    advance();
    drawer_terms(d, e, yi_);
  }

  // Same tier, FFF mode: a plain multiple of the partner.
  void same(int, int32_t d, const CoefEntry& e) {
    advance();
    if (e.conj) {
      report().blank();
      report().w("calc_ax_tfqmr_omp: unexpected itype ", 1);
      stop_run();
    }
    const Matmod& m = c_.s->matmod;
    const cplx th = e.f * m.ctheta(m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d));
    tdk::axpy<N>(c_.n, th, partner(e), yi_);
  }

  // Higher tier: partners summed per (sign, spin, orbital), split by the
  // left and right sign factors and by stored form; the operator is applied
  // once per group.
  void group_begin(int, int, int) {
    plain_.begin();
    conj_.begin();
  }
  void higher(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t, const CoefEntry& e) {
    advance();
    const double u = wscale(c_, iorbs, ispin, icor, ialf, isgn);
    (e.conj ? conj_ : plain_).add(e.f * u, e.r * u, partner(e), c_.nn);
  }
  void group_end(int isgn, int ispin, int iorbs) {
    if (!plain_.used && !conj_.used) return;
    const adok::SignTable a = sign_table(*c_.s, iorbs, ispin);
    const bool tc = isgn == 2;
    if (plain_.used) plain_.apply(a, tc, mi, pi_, false, yi_, c_.n);
    if (conj_.used) conj_.apply(a, tc, mi, pi_, true, yi_, c_.n);
  }

  // Terminal tier: each virtual ADO (this one plus drawer q) is taken
  // stationary with its own higher tier dropped, (i L - z) rho_v = -K',
  // solved in the eigenbasis of the commutator L = [H', .].
  void trunc_group_begin(int, int, int) { any_plain_ = false; }
  void trunc_head(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t q, double fq,
                  double rq) {
    advance();
    const double u = wscale(c_, iorbs, ispin, icor, ialf, isgn);
    fp_ = fq * u;
    rp_ = rq * u;
    z_ = gam_ + drawer_damping(c_, q);
    adok::zero<N>(b_.kp, c_.nn);
    if (!any_plain_) {
      adok::zero<N>(b_.s5, c_.nn);
      adok::zero<N>(b_.s6, c_.nn);
      any_plain_ = true;
    }
  }
  void trunc_lower(int, int32_t w, const CoefEntry& e) {
    advance();
    drawer_terms(w, e, b_.kp);
  }
  void trunc_end(int, int, int, int, int, int32_t) {
    const int64_t nn = c_.nn;
    const bool zok = std::abs(z_) > 1e-12;
    if (zok) {
      const cplx zi = 1.0 / z_;
      const cplx a5 = -fp_ * zi, a6 = -rp_ * zi;
      tdk::axpy<N>(c_.n, a5, b_.kp, b_.s5);
      tdk::axpy<N>(c_.n, a6, b_.kp, b_.s6);
    }
    const int32_t ne = c_.nnzeig;
    if (ne > 0) {
      const int ni = static_cast<int>(nn);
      blas::zgemv('C', ni, ne, cplx(1.0), c_.zmat, ni, b_.kp, 1, cplx(0.0), b_.h, 1);
      for (int32_t k = 0; k < ne; ++k) {
        const cplx il(0.0, c_.dval[k]);
        const cplx phi = zok ? 1.0 / (il - z_) + 1.0 / z_ : 1.0 / il;
        b_.h[k] *= phi;
      }
      blas::zgemv('N', ni, ne, cplx(1.0), c_.zmat, ni, b_.h, 1, cplx(0.0), b_.rr, 1);
      adok::axpy2<N>(fp_, rp_, b_.rr, b_.s5, b_.s6, nn);
    }
  }
  void trunc_group_end(int isgn, int ispin, int iorbs) {
    if (!any_plain_) return;
    const adok::SignTable a = sign_table(*c_.s, iorbs, ispin);
    const bool tc = isgn == 2;
    adok::left_n<N>(a, tc, mi, b_.s5, false, yi_, c_.n);
    adok::right_n<N>(a, tc, pi_, b_.s6, false, yi_, c_.n);
  }

 private:
  const cplx* partner(const CoefEntry& e) const { return c_.x + (e.partner - 1) * c_.nn; }

  // Bytes of an ADO loaded ahead (at most 8 KiB).
  int64_t pf_bytes() const {
    if constexpr (N > 0)
      return std::min<int64_t>(int64_t{N} * N * static_cast<int64_t>(sizeof(cplx)), 8192);
    else
      return pfbytes_;
  }

  // Called as each entry is taken: starts loading the partner ahead_
  // entries on.
  void advance() {
    prefetch_entry(epos_ + ahead_);
    ++epos_;
  }
  // A prefetch is only a hint: a slot that holds no partner (a truncation
  // head holds a drawer) costs a useless load at most.
  void prefetch_entry(int64_t k) {
    pfnext_ = k + 1;
    if (k >= ncoef_) return;
    const int64_t p = coef_[k];
    if (p < 1 || p > nunk_) return;
    const char* a = reinterpret_cast<const char*>(c_.x + (p - 1) * c_.nn);
    for (int64_t b = 0; b < pf_bytes(); b += 64) __builtin_prefetch(a + b);
  }

  // The two terms of one drawer d coupling to partner e, added to target:
  // -i f cb(d) op(a) op(x_j) + i r cd(d) op(x_j) op(a), op(a) = a^T for a
  // drawer of sign 1, a for sign 2; with offcor summed over the orbitals.
  void drawer_terms(int32_t d, const CoefEntry& e, cplx* target) const {
    const State& s = *c_.s;
    const Matmod& m = s.matmod;
    const cplx* xj = partner(e);
    const bool tc = m.mpm(d) == 1;
    const int32_t o = m.morbs(d), sp = m.mspin(d), ic = m.mcor(d), al = m.ilead(d), pm = m.mpm(d);
    if (!c_.offcor) {
      const adok::SignTable a = sign_table(s, o, sp);
      const cplx cb = c_.cbd[d - 1], cd = c_.cdd[d - 1];
      adok::left_right_n<N>(a, tc, cplx(e.f * cb.imag(), -e.f * cb.real()),
                            cplx(-e.r * cd.imag(), e.r * cd.real()), xj, e.conj, target, c_.n);
      return;
    }
    for (int32_t k = 1; k <= c_.norbs; ++k) {
      const int32_t ok = o + c_.norbs * (k - 1);
      const adok::SignTable a = sign_table(s, k, sp);
      adok::left_right_n<N>(a, tc, mi * e.f * m.cb(ok, sp, ic, al, pm),
                            pi_ * e.r * m.cd(ok, sp, ic, al, pm), xj, e.conj, target, c_.n);
    }
  }

  const Shared& c_;
  Buffers b_;
  GroupSum<N> plain_, conj_;
  const int64_t* coef_ = nullptr;
  int64_t ncoef_ = 0, nunk_ = 0, pfbytes_ = 0, ahead_ = 1;
  int64_t lo_ = 1, hi_ = 0, chunk_ = 1;
  bool small_ = false;
  int64_t epos_ = 0, pfnext_ = 0;  // entry in use; next entry to prefetch
  bool primed_ = false;
  int32_t t_ = 0;
  cplx* yi_ = nullptr;
  cplx gam_;
  bool any_plain_ = false;
  double fp_ = 0, rp_ = 0;
  cplx z_;
};

// ADO 1: the commutator and the coupling to the tier-2 ADOs of sign 1,
// K = sum over (spin, orbital) of -i a S + i S a with S the weighted sum of
// the tier-2 partners; y_1 gains K + K^H.  Then the trace row.
void ado1_product(const Shared& c, const Buffers& b) {
  const State& s = *c.s;
  const Matmod& m = s.matmod;
  const Info1& i1 = s.info1;
  const int32_t n = c.n;
  const int64_t nn = c.nn;
  cplx* y1 = c.y;
  if (c.hsparse)
    adok::liouville_sparse(c.hsp, cplx(0.0, 0.0), c.x, y1, n);
  else
    adok::liouville(c.hf, cplx(0.0, 0.0), c.x, y1, n);
  if (i1.ntier >= 2) {
    cplx* k1 = b.kp;
    cplx* sum = b.s5;
    adok::zero(k1, nn);
    const int64_t q0 = m.nfirst(2) - 1;
    for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
        bool any = false;
        for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
          const int32_t iopr = look4operator(s, 1, iorbs, ispin, ialf);
          if (s.jobiop0.lscreen && m.jomit(iopr) == 1) continue;
          for (int32_t icor = 1; icor <= i1.ncor; ++icor) {
            const int32_t d = look4drawer(s, 1, ialf, iorbs, ispin, icor);
            const double w = wscale(c, iorbs, ispin, icor, ialf, 1);
            const cplx* xq = c.x + (q0 + m.indexdraw(d) - 1) * nn;
            if (!any) {
              tdk::assign_real<0>(n, w, xq, sum);
              any = true;
            } else {
              tdk::axpy_real<0>(n, w, xq, sum);
            }
          }
        }
        if (!any) continue;
        const adok::SignTable a = sign_table(s, iorbs, ispin);
        adok::left(a, false, mi, sum, false, k1, n);
        adok::right(a, false, pi_, sum, false, k1, n);
      }
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i)
        y1[i + static_cast<int64_t>(j) * n] +=
            k1[i + static_cast<int64_t>(j) * n] + std::conj(k1[j + static_cast<int64_t>(i) * n]);
  }
  cplx tr(0.0, 0.0);
  for (int32_t k = 0; k < n; ++k) tr += c.x[k + static_cast<int64_t>(k) * n];
  y1[0] = tr;
}

// The ADOs of tier 2 and above, shared out among the threads of the
// enclosing parallel region, tier by tier, without a barrier.
template <int N>
void higher_tiers(const Shared& c, const Buffers& b, int chunk) {
  const State& s = *c.s;
  AdoProduct<N> ado(c, b);
  for (int32_t t = 2; t <= s.info1.ntier; ++t) {
    const int64_t lo = s.matmod.nfirst(t), hi = s.matmod.nlast(t);
    ado.schedule(lo, hi, chunk);
#pragma omp for schedule(dynamic, chunk) nowait
    for (int64_t i = lo; i <= hi; ++i) ado.run(i, t);
  }
}

// Per-thread work matrices for nt threads.
void ensure_thread_work(State& s, int32_t nt) {
  auto& w = s.tmpmatmod_omp.cmtmp_omp[0];
  if (w.allocated() && w.extent(1) == s.info1.nrho && w.extent(3) >= nt) return;
  const int32_t keep = s.matmod_omp.nthreads_omp;
  s.matmod_omp.nthreads_omp = nt;
  free_tmpmem_omp(s);
  allocate_tmpmem_omp(s);
  s.matmod_omp.nthreads_omp = keep;
}

}  // namespace

void calc_ax_tfqmr_omp(State& s, int32_t dim0, const cplx* x, cplx* y) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  const int32_t n = i1.nrho;
  const bool first = s.statmod.ncall_ax == 0;
  if (first) rep.w("calc_ax_tfqmr_omp: first entry");
  ++s.statmod.ncall_ax;
  if (dim0 != n) {
    rep.blank();
    rep.w(" error! dim0 != nrho in calc_ax_tfqmr_omp ", dim0, n);
    stop_run();
  }
  const int64_t nn = static_cast<int64_t>(n) * n;

  // ADO 1 of x as a matrix of its own, for the mean field and the
  // truncation set-up.
  auto& x1 = s.tmpmatmod.cmtmp[16];
  if (s.matmod.lhf || (first && s.jobtype.ltrun_der)) {
    request(x1, "cmtmp17", n, n);
    std::copy(x, x + nn, x1.data());
  }
  if (s.matmod.lhf) calchs(s, x1);
  if (first && s.jobtype.ltrun_der) prelude_trun(s, x1);

  // The stationary Hamiltonian H' (upper triangle read), in full.
  auto& hf = s.tmpmatmod.cmtmp[17];
  request(hf, "cmtmp18", n, n);
  const int32_t igs = s.flagflow.igroundsteady;
  if (igs != 0 && igs != 1) {
    rep.w("calc_ax_tfqmr_omp: error! unknown igroundsteady ", igs);
    stop_run();
  }
  if (igs == 1) calcdhs(s, 1e20);
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      cplx h = s.matmod.hs(i, j);
      if (igs == 1) h += s.matmod.dhs(i, j);
      if (i == j) h = cplx(h.real(), 0.0);
      hf(i, j) = h;
      hf(j, i) = std::conj(h);
    }

  // Its nonzero elements: the commutator costs 4 n nnz instead of 4 n^3
  // when the Hamiltonian is sparse in the occupation basis.
  auto& sm = s.statmod;
  request(sm.hrow, "hrow", nn);
  request(sm.hcol, "hcol", nn);
  request(sm.hval, "hval", nn);
  sm.hnnz = 0;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i)
      if (hf(i, j) != cplx(0.0, 0.0)) {
        ++sm.hnnz;
        sm.hrow(sm.hnnz) = i - 1;
        sm.hcol(sm.hnnz) = j - 1;
        sm.hval(sm.hnnz) = hf(i, j);
      }

  const int32_t nt = std::max<int32_t>(1, s.matmod_omp.nthreads_omp);
  ensure_thread_work(s, nt);

  Shared c{};
  c.s = &s;
  c.n = n;
  c.nn = nn;
  c.x = x;
  c.y = y;
  c.hf = hf.data();
  c.hsp = {sm.hrow.data(), sm.hcol.data(), sm.hval.data(), sm.hnnz};
  c.hsparse = 2 * static_cast<int64_t>(sm.hnnz) <= nn;
  c.steady = igs == 1;
  c.offcor = s.bathcorr0.offcor;
  c.lscale = s.jobtype.lscale;
  c.norbs = i1.norbs;
  c.nnzeig = 0;
  // cb and cd of every drawer, gathered once per call.
  {
    auto& sm = s.statmod;
    const Matmod& m = s.matmod;
    const int32_t nd = i1.ndrawer;
    if (!sm.cb_drawer.allocated() || sm.cb_drawer.extent(1) != nd) {
      sm.cb_drawer.deallocate();
      sm.cd_drawer.deallocate();
      request(sm.cb_drawer, "cb_drawer", nd);
      request(sm.cd_drawer, "cd_drawer", nd);
    }
    if (!c.offcor)
      for (int32_t d = 1; d <= nd; ++d) {
        const int32_t o = m.morbs(d), sp = m.mspin(d), ic = m.mcor(d), al = m.ilead(d), pm = m.mpm(d);
        sm.cb_drawer(d) = m.cb(o, sp, ic, al, pm);
        sm.cd_drawer(d) = m.cd(o, sp, ic, al, pm);
      }
    c.cbd = sm.cb_drawer.data();
    c.cdd = sm.cd_drawer.data();
  }
  if (s.jobtype.ltrun_der && s.matmod.zmatder.allocated()) {
    c.nnzeig = s.matmod.nnzeig;
    c.zmat = s.matmod.zmatder.data();
    c.dval = s.matmod.dvalder.data();
  }

  // Small ADOs are handed out a few at a time; the result does not depend
  // on the schedule (each ADO is one thread's work, in a fixed order).
  const int chunk = n <= 4 ? 16 : n <= 16 ? 4 : 1;
  auto& tw = s.tmpmatmod_omp;

#pragma omp parallel num_threads(nt)
  {
    const int32_t tid = omp_get_thread_num() + 1;
    Buffers b{tw.cmtmp_omp[0].ptr(1, 1, tid), tw.cmtmp_omp[1].ptr(1, 1, tid),
              tw.cmtmp_omp[2].ptr(1, 1, tid), tw.cmtmp_omp[3].ptr(1, 1, tid),
              tw.cmtmp_omp[4].ptr(1, 1, tid), tw.cmtmp_omp[5].ptr(1, 1, tid),
              tw.cmtmp_omp[6].ptr(1, 1, tid)};
#pragma omp single nowait
    ado1_product(c, b);
    switch (n) {
      case 2:
        higher_tiers<2>(c, b, chunk);
        break;
      case 4:
        higher_tiers<4>(c, b, chunk);
        break;
      case 16:
        higher_tiers<16>(c, b, chunk);
        break;
      default:
        higher_tiers<0>(c, b, chunk);
    }
  }
}

}  // namespace tirk

