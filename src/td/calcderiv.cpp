#include "td/calcderiv.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "reservoir/engyshift.hpp"
#include "reservoir/numbering.hpp"
#include "system/calcdhs.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "td/kernels.hpp"
#include "td/trun.hpp"

namespace tirk {

namespace {

constexpr cplx ci(0.0, 1.0);

// Refusals of the storage modes whose right-hand side is not built yet.
void refuse_modes(const State& s, const char* who) {
  if (s.jobtype.lsparse) {
    report().blank();
    report().w(std::string(who) + ": sparse storage (lsparse) not available yet ");
    stop_run();
  }
  if (s.adiabatic0.lad) {
    report().blank();
    report().w(std::string(who) + ": adiabatic mode (lad) not available yet ");
    stop_run();
  }
}

int64_t nn_of(const State& s) {
  return static_cast<int64_t>(s.info1.nrho) * s.info1.nrho;
}

// Tier of ADO i (tiers 1..ntot by nfirst/nlast).
int32_t tier_of(const State& s, int64_t i) {
  const auto& m = s.matmod;
  const int32_t ntot = static_cast<int32_t>(m.nfirst.extent(1));
  for (int32_t t = 1; t <= ntot; ++t)
    if (i >= m.nfirst(t) && i <= m.nlast(t)) return t;
  return ntot + 1;
}

// Cost of ADO i in units of one coupling entry (an entry is two operator
// products or one accumulation of a partner).
double ado_cost(const State& s, int64_t i, int32_t t) {
  const auto& m = s.matmod;
  const int64_t nunk = s.info3.nunk;
  const double base = 2.0 + static_cast<double>(s.tdwork.nnzh) / std::max(1, s.info1.nrho);
  if (t == 1) {
    return base + (s.info1.ntier >= 2 ? static_cast<double>(m.nlast(2) - m.nfirst(2) + 1) : 0.0);
  }
  if (t > s.info1.ntier || !m.index_coef_ref.allocated()) return base;
  int64_t next;
  if (i < nunk)
    next = m.index_coef_ref(i + 1);
  else
    next = m.indexcoef.extent(1) + 1;
  const double ne = static_cast<double>(std::max<int64_t>(0, next - m.index_coef_ref(i)));
  // truncation entries cost an eigen-solve each
  const double mult = (s.jobtype.ltrun_der && t == s.info1.ntier) ? 1.0 + s.matmod.nnzeig / 4.0 : 1.0;
  return base + ne * mult;
}

// The higher-tier partners of one ADO within the ADOs lo..hi.
struct HigherPartners : CoefVisitor {
  std::vector<int64_t>& out;
  int64_t lo, hi;
  HigherPartners(std::vector<int64_t>& o, int64_t l, int64_t h) : out(o), lo(l), hi(h) {}
  void higher(int, int, int, int, int, int32_t, const CoefEntry& e) {
    if (e.partner >= lo && e.partner <= hi) out.push_back(e.partner);
  }
};

// The order the ADOs are worked on.  Each derivative depends only on the
// argument, so the order changes no result; it decides what is still in
// cache.  The top tier is the bulk of the store and is read once as a
// partner by each ADO of the tier below it; an ADO of the top tier is
// therefore worked on right after the first ADO below it that reads it,
// while its data is still in that thread's cache, instead of in a sweep of
// its own from memory.  Every other ADO keeps its place.
void build_order(State& s) {
  auto& w = s.tdwork;
  const auto& m = s.matmod;
  const int64_t nunk = s.info3.nunk;
  const int32_t nt = s.info1.ntier;
  w.order.deallocate();
  w.order.allocate(nunk);
  w.otier.deallocate();
  w.otier.allocate(nunk);
  std::vector<char> done(static_cast<size_t>(nunk) + 1, 0);
  int64_t p = 0;
  auto put = [&](int64_t i) {
    done[static_cast<size_t>(i)] = 1;
    ++p;
    w.order(p) = i;
    w.otier(p) = tier_of(s, i);
  };
  const bool interleave = nt >= 3 && m.index_coef_ref.allocated() &&
                          static_cast<int32_t>(m.nfirst.extent(1)) >= nt &&
                          m.nlast(nt) >= m.nfirst(nt) && m.nlast(nt - 1) >= m.nfirst(nt - 1);
  if (interleave) {
    const int64_t top0 = m.nfirst(nt), top1 = m.nlast(nt);
    for (int64_t i = 1; i < m.nfirst(nt - 1); ++i) put(i);
    std::vector<int64_t> hp;
    for (int64_t i = m.nfirst(nt - 1); i <= m.nlast(nt - 1); ++i) {
      put(i);
      hp.clear();
      HigherPartners v(hp, top0, top1);
      walk_coef(s, i, nt - 1, v);
      for (const int64_t j : hp)
        if (!done[static_cast<size_t>(j)]) put(j);
    }
  }
  for (int64_t i = 1; i <= nunk; ++i)
    if (!done[static_cast<size_t>(i)]) put(i);
}

// A fingerprint of the hierarchy the partition was built for: its tiers and
// the size of its coupling table.
uint64_t hierarchy_key(const State& s) {
  const auto& m = s.matmod;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](int64_t v) {
    h ^= static_cast<uint64_t>(v);
    h *= 1099511628211ull;
  };
  mix(s.info3.nunk);
  mix(s.info1.ntier);
  if (m.nfirst.allocated())
    for (int64_t t = 1; t <= m.nfirst.extent(1); ++t) {
      mix(m.nfirst(t));
      mix(m.nlast(t));
    }
  mix(m.index_coef_ref.allocated() ? m.indexcoef.extent(1) : -1);
  return h;
}

// Contiguous runs of the work order of about equal cost, several per thread
// so that a dynamic hand-out can balance a shared machine: with 16 per
// thread the last chunk handed out leaves the others idle for about 1/16 of
// a share.
void build_chunks(State& s, int32_t nt) {
  auto& w = s.tdwork;
  const int64_t nunk = s.info3.nunk;
  const uint64_t key = hierarchy_key(s);
  if (w.chunk.allocated() && w.nthreads == nt && w.nunk == nunk && w.hkey == key) return;
  w.hkey = key;
  build_order(s);
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(nunk, std::max(1, nt) * 16));
  double total = 0.0;
  for (int64_t p = 1; p <= nunk; ++p) total += ado_cost(s, w.order(p), w.otier(p));
  w.chunk.deallocate();
  w.chunk.allocate(want + 1);
  int32_t c = 1;
  w.chunk(1) = 1;
  double acc = 0.0;
  for (int64_t p = 1; p <= nunk; ++p) {
    acc += ado_cost(s, w.order(p), w.otier(p));
    if (c < want && acc >= total * c / want && p < nunk) {
      ++c;
      w.chunk(c) = p + 1;
    }
  }
  w.nchunk = c;
  w.chunk(c + 1) = nunk + 1;
  w.nthreads = nt;
  w.nunk = nunk;
  // A hierarchy too small to keep the threads busy runs on fewer of them:
  // waking a thread costs more than a few thousand small products, and far
  // more on a shared machine.  (Which thread computes an ADO never changes
  // its result.)
  const double work = total * static_cast<double>(s.info1.nrho) * s.info1.nrho;
  constexpr double grain = 3.0e4;
  w.nthreads_run = static_cast<int32_t>(std::clamp(work / grain, 1.0, static_cast<double>(nt)));
}

// The per-thread buffers: slices tid+1 of cmtmp1_omp..cmtmp6_omp (the
// third is not used here).
struct Buffers {
  cplx* y;   // Y_L (and the tier-2 sums of ADO 1)
  cplx* z;   // Y_R where it differs from +-Y_L
  cplx* sm;  // S of a virtual ADO, G of ADO 1
  cplx* x;   // virtual ADO
  cplx* yv;  // eigen-coefficients (nnzeig)
};

Buffers buffers(State& s, int tid) {
  auto& a = s.tmpmatmod_omp.cmtmp_omp;
  return {&a[0](1, 1, tid + 1), &a[1](1, 1, tid + 1), &a[3](1, 1, tid + 1), &a[4](1, 1, tid + 1),
          &a[5](1, 1, tid + 1)};
}

// One ADO's derivative.  Also the visitor of its coupling entries.
template <int N, class V>
struct AdoRhs : CoefVisitor {
  const State& s;
  const Matmod& m;
  int n;
  int64_t nn;
  const cplx* src;
  cplx* out;
  Buffers b;
  tdk::Ham ham;
  const cplx* hdense;
  bool lscale, offcor;
  cplx gamma{};
  // higher-tier group
  int ngrp = 0;
  double sigma = 1.0;
  bool zused = false;
  // position of the next coupling entry of the ADO (for prefetching the
  // partner after the one being worked on) and the end of its entries
  int64_t epos = 0, eend = 0;
  // truncation
  cplx gq{};
  double fq = 0, rq = 0;
  bool trunc_any = false;

  AdoRhs(const State& st, const cplx* src_, Buffers bf)
      : s(st), m(st.matmod), n(st.info1.nrho), nn(nn_of(st)), src(src_), out(nullptr), b(bf),
        lscale(st.jobtype.lscale), offcor(st.bathcorr0.offcor) {
    const auto& w = st.tdwork;
    ham = {w.hdiag.data(), w.hrow.data(), w.hcol.data(), w.hval.data(), w.nnzh};
    hdense = w.hdense ? st.tmpmatmod.cmtmp[2].data() : nullptr;
  }

  const cplx* ado(int64_t p) const { return src + (p - 1) * nn; }

  // Called as each entry is taken: starts loading the partner of the next
  // one, which is in general far away in the store.  The entries of
  // consecutive ADOs follow each other in the table, so at the last entry
  // of an ADO the look-ahead runs on into the next ADO (a prefetch is only
  // a hint: a table slot that holds no partner is skipped).
  void advance() {
    ++epos;
    prefetch_entry(epos);
  }

  void prefetch_entry(int64_t k) const {
    if (k < 0 || k >= eend) return;
    const int64_t p = m.indexcoef.data()[k];
    if (p < 1 || p > s.info3.nunk) return;
    const char* a = reinterpret_cast<const char*>(ado(p));
    const int64_t bytes = std::min<int64_t>(nn * 16, 8192);
    for (int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(a + b);
  }

  tdk::Op op(int32_t iorbs, int32_t ispin) const {
    const auto& w = s.tdwork;
    const int32_t col = iorbs + s.info1.norbs * (ispin - 1);
    return {&w.oprow(1, col), &w.opcol(1, col), &w.opsgn(1, col), s.info4.nams};
  }

  double scale(int32_t iorbs, int32_t ispin, int32_t icor, int32_t ialf, int32_t isgn) const {
    return lscale ? m.dbsqrt(iorbs, ispin, icor, ialf, isgn) : 1.0;
  }

  cplx shift_term(int32_t d) const {
    return m.cgamma(d) +
           ci * (m.dipm(d) * s.tdwork.eshift[(m.ilead(d) - 1) + maxalf * (m.mspin(d) - 1)]);
  }

  // out := -i[H, x] + g x
  void commutator(cplx g, const cplx* x) {
    if (!hdense) {
      tdk::commutator_damped<N, V>(n, ham, g, x, out);
      return;
    }
    // M = H x - x H (Hermitian products on the upper triangle of H)
    blas::zhemm('L', 'U', n, n, cplx(0.0, -1.0), hdense, n, x, n, cplx(0.0, 0.0), out, n);
    blas::zhemm('R', 'U', n, n, cplx(0.0, 1.0), hdense, n, x, n, cplx(1.0, 0.0), out, n);
    if (g != cplx(0.0, 0.0)) tdk::axpy<N, V>(n, g, x, out);
  }

  void op_partner(const tdk::Op& a, bool trans, cplx aL, cplx aR, const cplx* x, bool ct,
                  cplx* o) const {
    if (ct)
      tdk::op_lr_ct<N, V>(n, a, trans, aL, aR, x, o);
    else
      tdk::op_lr<N, V>(n, a, trans, aL, aR, x, o);
  }

  // -i f cb A_d X + i r cd X A_d into o, offcor form included.
  void lower_term(int32_t d, const CoefEntry& e, cplx* o) {
    const cplx* x = ado(e.partner);  // or its conjugate transpose (e.conj)
    const int32_t mo = m.morbs(d), ms = m.mspin(d), mc = m.mcor(d), ma = m.ilead(d),
                  mp = m.mpm(d);
    const bool trans = (mp == 1);  // a^dagger for sign 1
    if (!offcor) {
      const cplx aL = -ci * (e.f * m.cb(mo, ms, mc, ma, mp));
      const cplx aR = ci * (e.r * m.cd(mo, ms, mc, ma, mp));
      op_partner(op(mo, ms), trans, aL, aR, x, e.conj, o);
      return;
    }
    const int32_t norbs = s.info1.norbs;
    for (int32_t k = 1; k <= norbs; ++k) {
      const int32_t ix = mo + norbs * (k - 1);
      const cplx aL = -ci * (e.f * m.cb(ix, ms, mc, ma, mp));
      const cplx aR = ci * (e.r * m.cd(ix, ms, mc, ma, mp));
      op_partner(op(k, ms), trans, aL, aR, x, e.conj, o);
    }
  }

  // ---- walker hooks
  void lower(int, int32_t d, const CoefEntry& e) {
    advance();
    lower_term(d, e, out);
  }

  void same(int, int32_t d, const CoefEntry& e) {
    advance();
    if (e.conj) {
      // the builder never stores a same-tier partner in conjugate form
      report().blank();
      report().w("calcderiv_omp: unexpected itype ", 1);
      stop_run();
    }
    const cplx th = m.ctheta(m.mspin(d), m.mcor(d), m.ilead(d), m.mpm(d));
    tdk::axpy<N, V>(n, e.f * th, ado(e.partner), out);
  }

  // acc := w*p or acc += w*p (first), p or its conjugate transpose (ct).
  void accumulate(double w, const cplx* p, bool ct, bool first, cplx* acc) const {
    if (!ct) {
      if (first)
        tdk::assign_real<N, V>(n, w, p, acc);
      else
        tdk::axpy_real<N, V>(n, w, p, acc);
    } else if (first) {
      tdk::assign_real_ct<N>(n, w, p, acc);
    } else {
      tdk::axpy_real_ct<N>(n, w, p, acc);
    }
  }

  void group_begin(int, int, int) {
    ngrp = 0;
    zused = false;
  }

  void higher(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t, const CoefEntry& e) {
    advance();
    const double sc = scale(iorbs, ispin, icor, ialf, isgn);
    const double wl = sc * e.f;
    if (ngrp == 0) sigma = (e.r == e.f) ? 1.0 : -1.0;
    // Y_R = sigma Y_L + Z, Z collecting the entries whose r/f differs
    // (a partner stored in conjugate form enters as its conjugate transpose)
    const cplx* p = ado(e.partner);
    accumulate(wl, p, e.conj, ngrp == 0, b.y);
    const double dz = sc * (e.r - sigma * e.f);
    if (dz != 0.0) {
      accumulate(dz, p, e.conj, !zused, b.z);
      zused = true;
    }
    ++ngrp;
  }

  void group_end(int isgn, int ispin, int iorbs) {
    if (ngrp == 0) return;
    const bool trans = (isgn == 2);
    const tdk::Op a = op(iorbs, ispin);
    tdk::op_lr<N, V>(n, a, trans, -ci, ci * sigma, b.y, out);
    if (zused) tdk::op_lr<N, V>(n, a, trans, cplx(0.0, 0.0), ci, b.z, out);
  }

  void trunc_group_begin(int, int, int) { trunc_any = false; }

  void trunc_head(int isgn, int ispin, int iorbs, int ialf, int icor, int32_t q, double f,
                  double r) {
    advance();
    const double sc = scale(iorbs, ispin, icor, ialf, isgn);
    fq = f * sc;
    rq = r * sc;
    gq = gamma + shift_term(q);
    std::fill(b.sm, b.sm + nn, cplx(0.0, 0.0));
  }

  void trunc_lower(int, int32_t w, const CoefEntry& e) {
    advance();
    lower_term(w, e, b.sm);
  }

  void trunc_end(int, int, int, int, int, int32_t) {
    // X = -(gq - i L)^-1 S through the nonzero eigenpairs of L
    const int32_t ne = m.nnzeig;
    const int n2 = static_cast<int>(nn);
    const bool big = std::abs(gq) > 1e-12;
    if (big)
      tdk::assign_scaled<N>(n, -1.0 / gq, b.sm, b.x);
    else
      std::fill(b.x, b.x + nn, cplx(0.0, 0.0));
    if (ne > 0) {
      const cplx* z = m.zmatder.data();
      blas::zgemv('C', n2, ne, cplx(1.0, 0.0), z, n2, b.sm, 1, cplx(0.0, 0.0), b.yv, 1);
      for (int32_t k = 0; k < ne; ++k) {
        const double lam = m.dvalder(k + 1);
        const cplx c = big ? 1.0 / gq - 1.0 / (gq - ci * lam) : cplx(0.0, -1.0 / lam);
        b.yv[k] *= c;
      }
      blas::zgemv('N', n2, ne, cplx(1.0, 0.0), z, n2, b.yv, 1, cplx(1.0, 0.0), b.x, 1);
    }
    if (!trunc_any) {
      tdk::assign_real<N, V>(n, fq, b.x, b.y);
      tdk::assign_real<N, V>(n, rq, b.x, b.z);
    } else {
      tdk::axpy_real<N, V>(n, fq, b.x, b.y);
      tdk::axpy_real<N, V>(n, rq, b.x, b.z);
    }
    trunc_any = true;
  }

  void trunc_group_end(int isgn, int ispin, int iorbs) {
    if (!trunc_any) return;
    const bool trans = (isgn == 2);
    const tdk::Op a = op(iorbs, ispin);
    tdk::op_lr<N, V>(n, a, trans, -ci, cplx(0.0, 0.0), b.y, out);
    tdk::op_lr<N, V>(n, a, trans, cplx(0.0, 0.0), ci, b.z, out);
  }

  // ---- the ADOs

  // ADO 1: -i[H, rho_1] plus the coupling to tier 2, G + G^H.
  void ado1() {
    commutator(cplx(0.0, 0.0), ado(1));
    const Info1& i1 = s.info1;
    if (i1.ntier < 2) return;
    std::fill(b.sm, b.sm + nn, cplx(0.0, 0.0));
    const int64_t n2first = m.nfirst(2);
    for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
        int cnt = 0;
        for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf) {
          const int32_t iopr = look4operator(s, 1, iorbs, ispin, ialf);
          if (s.jobiop0.lscreen && m.jomit(iopr) == 1) continue;
          for (int32_t icor = 1; icor <= i1.ncor; ++icor) {
            const int32_t d = look4drawer(s, 1, ialf, iorbs, ispin, icor);
            if (m.indexdraw(d) <= 0) continue;
            const double sc = scale(iorbs, ispin, icor, ialf, 1);
            const cplx* p = ado(n2first + m.indexdraw(d) - 1);
            if (cnt == 0)
              tdk::assign_real<N, V>(n, sc, p, b.y);
            else
              tdk::axpy_real<N, V>(n, sc, p, b.y);
            ++cnt;
          }
        }
        if (cnt == 0) continue;
        tdk::op_lr<N, V>(n, op(iorbs, ispin), false, -ci, ci, b.y, b.sm);
      }
    // out += G + G^H
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        out[i + static_cast<ptrdiff_t>(j) * n] +=
            b.sm[i + static_cast<ptrdiff_t>(j) * n] + std::conj(b.sm[j + static_cast<ptrdiff_t>(i) * n]);
  }

  void ado_t(int64_t i, int32_t t) {
    const int32_t* dr = ado_drawers(s, i, t);
    gamma = cplx(0.0, 0.0);
    for (int32_t k = 0; k < t - 1; ++k) gamma += shift_term(dr[k]);
    epos = m.index_coef_ref(i) - 2;
    eend = m.indexcoef.extent(1);
    advance();  // the first partner
    commutator(gamma, ado(i));
    AdoRhs& self = *this;
    walk_coef(s, i, t, self);
  }

  void run(int64_t i, int32_t t, cplx* o) {
    out = o;
    if (t == 1)
      ado1();
    else if (t <= s.info1.ntier)
      ado_t(i, t);
    else
      std::fill(out, out + nn, cplx(0.0, 0.0));
  }
};

// One thread's share of an evaluation (called inside the parallel region;
// its loops are shared among the region's threads).
template <int N, class V>
inline void rhs_thread(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse) {
  const int64_t nn = nn_of(s);
  const auto& w = s.tdwork;
  const int32_t nchunk = w.nchunk;
  const bool acc = fuse && fuse->acc;
  const bool nxt = fuse && fuse->next;
  AdoRhs<N, V> r(s, src, buffers(s, omp_get_thread_num()));
#pragma omp for schedule(dynamic, 1)
  for (int32_t c = 1; c <= nchunk; ++c) {
    for (int64_t p = w.chunk(c); p < w.chunk(c + 1); ++p) {
      const int64_t i = w.order(p);
      cplx* o = dst + (i - 1) * nn;
      r.run(i, w.otier(p), o);
      if (acc) {
        cplx* a = fuse->acc + (i - 1) * nn;
        tdk::axpy_real<N, V>(s.info1.nrho, fuse->wacc, o, a);
        if (fuse->acc2)
          tdk::axpy_real<N, V>(s.info1.nrho, fuse->wacc2, a, fuse->acc2 + (i - 1) * nn);
      }
    }
  }
  if (nxt) {
    // implicit barrier of the loop above: every derivative is done
    const int64_t total = static_cast<int64_t>(s.info3.nunk) * nn;
    const double wn = fuse->wnext;
#pragma omp for schedule(static)
    for (int64_t k = 0; k < total; ++k)
      fuse->next[k] = fuse->base[k] + cplx(wn * dst[k].real(), wn * dst[k].imag());
  }
}

// The AVX form: this function is compiled for AVX and everything it calls
// is inlined into it (the walker, the ADO code, the kernels), so all of it
// runs in the wider registers.  It pays where the matrices fill the
// registers (nrho 16 and the sizes taken at run time).  The sanitizer
// build, which checks memory use and not arithmetic, takes the baseline
// form only: a second instrumented copy of this code doubles its compile
// time.
#if defined(TIRK_TDK_AVX) && !defined(__SANITIZE_ADDRESS__)
#define TIRK_RHS_AVX 1
#endif
template <int N>
constexpr bool rhs_has_avx() {
#if defined(TIRK_RHS_AVX)
  return N == 16 || N == 0;
#else
  return false;
#endif
}

#if defined(TIRK_RHS_AVX)
template <int N>
__attribute__((target("avx"), flatten)) void rhs_thread_avx(State& s, const cplx* src, cplx* dst,
                                                             const RhsFuse* fuse) {
  rhs_thread<N, tdk::Avx>(s, src, dst, fuse);
}
#endif

template <int N>
void apply_n(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse, int32_t nt,
             [[maybe_unused]] bool avx) {
#if defined(TIRK_RHS_AVX)
  if constexpr (rhs_has_avx<N>()) {
    if (avx) {
#pragma omp parallel num_threads(nt)
      rhs_thread_avx<N>(s, src, dst, fuse);
      return;
    }
  }
#endif
#pragma omp parallel num_threads(nt)
  rhs_thread<N, tdk::Sse2>(s, src, dst, fuse);
}

void ensure_buffers(State& s, int32_t nt) {
  const int n = s.info1.nrho;
  auto& a = s.tmpmatmod_omp.cmtmp_omp;
  for (int k = 0; k < 6; ++k) {
    if (a[k].allocated() && a[k].extent(1) == n && a[k].extent(3) >= nt) continue;
    a[k].deallocate();
    request(a[k], "cmtmp_omp", n, n, nt);
  }
}

}  // namespace

int32_t rhs_threads(State& s) {
  int32_t nt = s.matmod_omp.nthreads_omp;
  if (nt <= 0) nt = omp_get_max_threads();
  nt = std::clamp(nt, 1, 128);
  ensure_buffers(s, nt);
  return nt;
}

void rhs_prepare(State& s, double t, const cplx* src) {
  refuse_modes(s, "calcderiv_omp");
  if (s.info1.ntier > max_ntier) {
    // drawer lists (the ADO's and the extended one of the truncation) hold
    // max_ntier drawers
    report().blank();
    report().w("calcderiv_omp: error! ntier above the largest supported tier ", s.info1.ntier,
               max_ntier);
    stop_run();
  }
  auto& m = s.matmod;
  auto& w = s.tdwork;
  const int n = s.info1.nrho;
  const int64_t nn = nn_of(s);
  if (w.ncall_deriv == 0) report().w("calcderiv_omp: first entry ");
  ++w.ncall_deriv;

  if (s.jobtype.ltrun_der || m.lhf) {
    if (!w.rho1.allocated() || w.rho1.extent(1) != n) w.rho1.allocate(n, n);
    std::copy(src, src + nn, w.rho1.data());
  }
  if (s.jobtype.ltrun_der) refresh_trun(s, t, w.rho1);
  if (m.lhf) calchs(s, w.rho1);
  calcdhs(s, t);

  // H = hs + dhs in cmtmp3, and its coordinate form from the upper triangle
  // (H is Hermitian; its lower triangle is never read).
  Z2& h = s.tmpmatmod.cmtmp[2];
  if (!h.allocated() || h.extent(1) != n) h.allocate(n, n);
  for (int64_t k = 0; k < nn; ++k) h.data()[k] = m.hs.data()[k] + m.dhs.data()[k];
  if (!w.hdiag.allocated() || w.hdiag.extent(1) != n) {
    w.hdiag.deallocate();
    w.hdiag.allocate(n);
    w.hrow.deallocate();
    w.hrow.allocate(nn);
    w.hcol.deallocate();
    w.hcol.allocate(nn);
    w.hval.deallocate();
    w.hval.allocate(nn);
  }
  int64_t cnt = 0;
  for (int j = 1; j <= n; ++j) {
    w.hdiag(j) = h(j, j).real();
    for (int i = 1; i < j; ++i) {
      const cplx v = h(i, j);
      if (v == cplx(0.0, 0.0)) continue;
      ++cnt;
      w.hrow(cnt) = i - 1;
      w.hcol(cnt) = j - 1;
      w.hval(cnt) = v;
      ++cnt;
      w.hrow(cnt) = j - 1;
      w.hcol(cnt) = i - 1;
      w.hval(cnt) = std::conj(v);
    }
  }
  w.nnzh = cnt;
  // The coordinate commutator costs 2 n per entry, the dense one 4 n^3.
  w.hdense = cnt > static_cast<int64_t>(n) * n / 2;

  // Operators a(iorbs, ispin) decoded once: 0-based, signs as reals.
  const int32_t nams = s.info4.nams, nso = s.info1.norbs * s.info1.nspin;
  if (!w.oprow.allocated() || w.oprow.extent(1) != nams || w.oprow.extent(2) != nso) {
    w.oprow.deallocate();
    w.oprow.allocate(nams, nso);
    w.opcol.deallocate();
    w.opcol.allocate(nams, nso);
    w.opsgn.deallocate();
    w.opsgn.allocate(nams, nso);
  }
  for (int32_t ispin = 1; ispin <= s.info1.nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= s.info1.norbs; ++iorbs) {
      const int32_t c = iorbs + s.info1.norbs * (ispin - 1);
      for (int32_t k = 1; k <= nams; ++k) {
        w.oprow(k, c) = m.rowams(k, iorbs, ispin) - 1;
        w.opcol(k, c) = m.colams(k, iorbs, ispin) - 1;
        w.opsgn(k, c) = m.sgnams(k, iorbs, ispin) != 0 ? -1.0 : 1.0;
      }
    }

  for (int32_t ialf = 1; ialf <= s.info1.nalf; ++ialf)
    for (int32_t ispin = 1; ispin <= s.info1.nspin; ++ispin)
      w.eshift[(ialf - 1) + maxalf * (ispin - 1)] = getengyshift(s, t, ialf, ispin);
}

void rhs_apply(State& s, const cplx* src, cplx* dst, const RhsFuse* fuse) {
  build_chunks(s, rhs_threads(s));
  const int32_t nt = s.tdwork.nthreads_run;
  const bool avx = s.tdwork.simd != 1 && tdk::avx_available();
  switch (s.info1.nrho) {
    case 2:
      apply_n<2>(s, src, dst, fuse, nt, false);
      break;
    case 4:
      apply_n<4>(s, src, dst, fuse, nt, false);
      break;
    case 16:
      apply_n<16>(s, src, dst, fuse, nt, avx);
      break;
    default:
      apply_n<0>(s, src, dst, fuse, nt, avx);
  }
}

void calcderiv_omp(State& s, double t) {
  auto& m = s.matmod;
  rhs_prepare(s, t, m.rhotmp.data());
  rhs_apply(s, m.rhotmp.data(), m.rhorhs.data());
}

void store_combine(State& s, cplx* dst, double a, const cplx* x, double b, const cplx* y) {
  build_chunks(s, rhs_threads(s));
  const int32_t nt = s.tdwork.nthreads_run;
  const int64_t nn = nn_of(s);
  const int64_t total = static_cast<int64_t>(s.info3.nunk) * nn;
  if (y) {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t k = 0; k < total; ++k)
      dst[k] = cplx(a * x[k].real() + b * y[k].real(), a * x[k].imag() + b * y[k].imag());
  } else {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t k = 0; k < total; ++k) dst[k] = cplx(a * x[k].real(), a * x[k].imag());
  }
}

}  // namespace tirk
