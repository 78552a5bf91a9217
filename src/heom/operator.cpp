#include "heom/operator.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <type_traits>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "heom/heat_bath_policy.hpp"
#include "heom/corrfunc_policy.hpp"
#include "heom/sparse_derivative_policy.hpp"
#include "heom/jacobi_sparse_policy.hpp"
#include "heom/transpose_policy.hpp"
#include "heom/adiabatic_terms.hpp"
#include "io/report.hpp"

namespace tirk::heom {

namespace {

constexpr cplx ci(0.0, 1.0);

// Per-thread work: ten matrices of nn elements (whole cache lines each for
// nrho >= 2, so threads never share a line): five for every product, three
// for the virtual pairs of the correlation functions, and two for the
// sparse store (a partner expanded, an ADO's result before its gather).
constexpr int kSlices = 10;

// Work (coupling entries times nrho^2) that pays for one more thread in a
// dense sweep: waking a thread costs more than a few thousand small
// products, and far more on a shared machine.  A hierarchy too small to
// keep the threads busy runs on fewer of them.
constexpr double kGrain = 3.0e4;

// The buffers of one thread.
struct Buffers {
  cplx* y;   // Y_L of a higher group
  cplx* z;   // Y_R where it differs from +-Y_L
  cplx* g;   // G of ADO 1; S of a virtual ADO
  cplx* x;   // a virtual ADO
  cplx* yv;  // its eigen-coefficients (nnzeig <= nn)
  cplx* v;   // the other set's source of a virtual pair (correlation functions)
  cplx* u;   // scratch of a virtual pair: its complex source
  cplx* w;   // scratch of a virtual pair: one of its two parts
};

// The damping of drawer d under generator g (its rate and the lead shift).
inline cplx drawer_damping(const Context& c, const Generator& g, int32_t d) {
  const size_t k = static_cast<size_t>(d - 1);
  return c.cgam[k] + ci * (c.dipm[k] * g.eshift[static_cast<size_t>(c.sidx[k])]);
}

// A sparse store read by the entry loop.  The couplings of the plain
// operators and the partner sums read a partner's coordinate list (coo);
// the other terms (projected operators, the adiabatic tables, the ADO's own
// block) expand it into the thread's dense matrix (ado).  The loop uses one
// expanded partner at a time, so one matrix serves them all; elements
// outside the pattern read as zero.
struct SparseReader {
  SparseAdosC x;
  cplx* buf;
  const cplx* ado(int64_t p) const {
    x.expand(p, buf);
    return buf;
  }
  CooCView coo(int64_t p) const {
    const int64_t a = x.start(p);
    return {x.val + a, x.irow + a, x.icol + a, x.count(p)};
  }
};

inline DenseAdosC reader(DenseAdosC x, cplx*) { return x; }
inline SparseReader reader(const SparseAdosC& x, cplx* buf) { return {x, buf}; }

// One ADO of the product: its own block and its coupling entries, the
// partners read from a store S (DenseAdosC, or SparseReader).
template <int N, class V, class S = DenseAdosC>
struct AdoEval {
  static constexpr bool kDense = std::is_same_v<S, DenseAdosC>;
  const Context& c;
  const Generator& gen;
  const OperatorTables& m;  // the truncation's eigen-data, the adiabatic tables
  S x;
  // The store the couplings read (x, or the other set of a pair) and the
  // factors of their left and right operator terms (1 for a plain product).
  S xc;
  cplx kl{1.0, 0.0}, kr{1.0, 0.0};
  // Role of the sweep in a pair product (0: a plain product; 1: the h
  // result; 2: the a result) and the frequency term +-w of the pair.
  int role = 0;
  double fw = 0.0;
  // Tiers with an equation in this product (the time derivative of the
  // adiabatic hierarchy evolves tiers up to ntier only).
  int32_t neq;
  Buffers b;
  int n;
  int64_t nn;
  const Entry* all;
  int64_t nentries;
  int64_t ahead;
  int64_t pfbytes;
  kern::Ham ham;

  AdoEval(const Context& cx, const Generator& g, const OperatorTables& mm, S xs, Buffers bf)
      : c(cx), gen(g), m(mm), x(xs), xc(xs), neq(cx.neq), b(bf), n(cx.n), nn(cx.nn), all(cx.entries.data()),
        nentries(static_cast<int64_t>(cx.entries.size())) {
    const int64_t bytes = nn * static_cast<int64_t>(sizeof(cplx));
    pfbytes = std::min<int64_t>(bytes, 8192);
    // about 8 KiB of partners in flight
    ahead = std::clamp<int64_t>(8192 / bytes, 1, 4);
    ham = {g.hdiag.data(), g.hrow.data(), g.hcol.data(), g.hval.data(), g.nnzh};
  }

  const cplx* ado(int64_t p) const { return xc.ado(p); }

  // The partners lie anywhere in x: their loads start a few entries ahead
  // of their use (the entries of consecutive ADOs follow each other, so the
  // look-ahead runs on into the next ADO; a prefetch is only a hint).
  void prefetch(int64_t k) const {
    if constexpr (!kDense) return;
    if (k >= nentries) return;
    const Entry& e = all[k];
    if (!has_partner(e.kind)) return;
    const char* a = reinterpret_cast<const char*>(ado(e.partner));
    for (int64_t q = 0; q < pfbytes; q += 64) __builtin_prefetch(a + q);
  }

  cplx damping(int32_t d) const { return drawer_damping(c, gen, d); }

  // out := -i[H, xi] + g xi
  void own(cplx g, const cplx* xi, cplx* out) const {
    if (gen.hdense)
      kern::commutator_dense<N, V>(n, gen.h.data(), g, xi, out);
    else
      kern::commutator_damped<N, V>(n, ham, g, xi, out);
  }

  void op_partner(const kern::Op& a, bool trans, cplx aL, cplx aR, const cplx* p, bool ct,
                  cplx* o) const {
    if (ct)
      kern::op_lr_ct<N, V>(n, a, trans, aL, aR, p, o);
    else
      kern::op_lr<N, V>(n, a, trans, aL, aR, p, o);
  }

  // -i f cb A_d X + i r cd X A_d into o (summed over the row with offcor),
  // the factors kl, kr on the two terms, X ADO e.partner of src (the
  // coupling store, or this sweep's set).  A sparse partner meets the plain
  // operators in its coordinate form.
  void lower_term(const Entry& e, cplx* o) const { lower_term(e, o, xc, kl, kr); }
  void lower_term(const Entry& e, cplx* o, const S& src, cplx kl, cplx kr) const {
    const size_t k0 = static_cast<size_t>(e.d - 1);
    const bool trans = c.lowtrans[k0] != 0;
    const double f = (e.flags & fFNeg) ? -1.0 : 1.0, r = (e.flags & fRNeg) ? -1.0 : 1.0;
    const bool ct = (e.flags & fConj) != 0;
    if constexpr (!kDense) {
      if (c.opmapped) {
        const CooCView p = src.coo(e.partner);
        for (int32_t k = 0; k < c.nk; ++k) {
          const size_t at = k0 * static_cast<size_t>(c.nk) + static_cast<size_t>(k);
          const kern::OpMap a = c.opmap(c.lowop[at]);
          const cplx aL = kl * (f * c.lowl[at]), aR = kr * (r * c.lowr[at]);
          if (ct)
            kern::op_lr_coo<true>(n, a, trans, aL, aR, p, o);
          else
            kern::op_lr_coo<false>(n, a, trans, aL, aR, p, o);
        }
        return;
      }
    }
    const cplx* p = src.ado(e.partner);
    for (int32_t k = 0; k < c.nk; ++k) {
      const size_t at = k0 * static_cast<size_t>(c.nk) + static_cast<size_t>(k);
      op_partner(c.op(c.lowop[at]), trans, kl * (f * c.lowl[at]), kr * (r * c.lowr[at]), p, ct, o);
    }
  }

  // acc := w X or acc += w X (first), X ADO p of the coupling store or its
  // conjugate transpose (ct); a sparse partner adds at its stored elements.
  void accumulate_partner(double w, int64_t p, bool ct, bool first, cplx* acc) const {
    if constexpr (!kDense) {
      const CooCView q = xc.coo(p);
      if (ct)
        kern::accumulate_real_coo<N, true>(n, w, q, first, acc);
      else
        kern::accumulate_real_coo<N, false>(n, w, q, first, acc);
    } else {
      accumulate(w, ado(p), ct, first, acc);
    }
  }

  // acc := w p or acc += w p (first), p or its conjugate transpose (ct).
  void accumulate(double w, const cplx* p, bool ct, bool first, cplx* acc) const {
    if (!ct) {
      if (first)
        kern::assign_real<N, V>(n, w, p, acc);
      else
        kern::axpy_real<N, V>(n, w, p, acc);
    } else if (first) {
      kern::assign_real_ct<N>(n, w, p, acc);
    } else {
      kern::axpy_real_ct<N>(n, w, p, acc);
    }
  }

  // X = -(gq - i L)^-1 S through the nonzero eigenpairs of L (the virtual
  // ADO of the tier above the last, taken stationary).
  void virtual_ado(cplx gq) const { virtual_ado(gq, b.g, b.x); }
  void virtual_ado(cplx gq, const cplx* src, cplx* dst) const {
    const int32_t ne = m.trun.count();
    const int n2 = static_cast<int>(nn);
    const bool big = std::abs(gq) > 1e-12;
    if (big)
      kern::assign_scaled<N>(n, -1.0 / gq, src, dst);
    else
      kern::zero<N>(n, dst);
    if (ne > 0) {
      const cplx* z = m.trun.zmatder->data();
      blas::zgemv('C', n2, ne, cplx(1.0, 0.0), z, n2, src, 1, cplx(0.0, 0.0), b.yv, 1);
      for (int32_t k = 0; k < ne; ++k) {
        b.yv[k] *= kern::virtual_weight(gq, (*m.trun.dvalder)(k + 1), big);
      }
      blas::zgemv('N', n2, ne, cplx(1.0, 0.0), z, n2, b.yv, 1, cplx(1.0, 0.0), dst, 1);
    }
  }

  // The virtual pair of a correlation-function product.  The sources of
  // its two sets, Vs (this sweep's set, in b.g) and Vo (the other, in b.v),
  // describe the ADO Y = (Vh + i Va)/2 and the conjugate partner's Y'^H =
  // (Vh - i Va)/2, which relax with the damping gq and the frequency term
  // +i fw and -i fw; the sweep applies the other set of the result,
  // -i (Y - Y'^H) for the h result, Y + Y'^H for the a result, into b.x.
  void virtual_pair(cplx gq) const {
    const cplx* vh = role == 1 ? b.g : b.v;
    const cplx* va = role == 1 ? b.v : b.g;
    const int64_t m2 = nn;
    for (int64_t k = 0; k < m2; ++k) b.u[k] = 0.5 * (vh[k] + ci * va[k]);
    virtual_ado(gq + ci * fw, b.u, b.w);
    for (int64_t k = 0; k < m2; ++k) b.u[k] = 0.5 * (vh[k] - ci * va[k]);
    virtual_ado(gq - ci * fw, b.u, b.x);
    if (role == 1)
      for (int64_t k = 0; k < m2; ++k) b.x[k] = -ci * (b.w[k] - b.x[k]);
    else
      for (int64_t k = 0; k < m2; ++k) b.x[k] = b.w[k] + b.x[k];
  }

  // A term of a pair product that stays in its own set, -i w (A T + sg T A)
  // for the group's operator A, put into the accumulators so that the
  // group's end (which applies -i kl on the left and i kr on the right,
  // the factors of a set crossing) leaves it as it is.
  void odd_terms(double w, const cplx* t, double sg) const {
    ad::axpy(nn, w / kl, t, b.y);
    ad::axpy(nn, -sg * w / kr, t, b.z);
  }

  // One adiabatic entry at position k into the accumulators b.y (left) and
  // b.z (right); returns the number of entries it read beyond its own.
  int64_t adiabatic(int64_t i, const Entry& e, int64_t k) {
    const double sg = c.sigma;
    const bool ct = (e.flags & fConj) != 0;
    const double fneg = (e.flags & fFNeg) ? -1.0 : 1.0;
    switch (e.kind) {
      case kAdReal: {
        const double r = (e.flags & fRNeg) ? -1.0 : 1.0;
        const cplx* p = ado(e.partner);
        accumulate(fneg, p, ct, false, b.y);
        accumulate(r, p, ct, false, b.z);
        return 0;
      }
      case kAdSingle: {
        // X = sigma bv T(d) op(x_p) - bv op(x_p) T(d), weight 1/k
        const double a = 1.0 / e.op;
        if (role != 0) {
          // B rho is odd: the eliminated ADO's two couplings cross the
          // sets twice (its partner is of this sweep's set) and its right
          // terms change sign
          ad::op_copy(n, x.ado(e.partner), ct, b.u);
          ad::apply_drawer(m.ad, c.lcop, e.d, n, fneg * sg, fneg, b.u, b.g, true);
          odd_terms(a, b.g, sg);
          return 0;
        }
        ad::op_copy(n, ado(e.partner), ct, b.u);
        ad::apply_drawer(m.ad, c.lcop, e.d, n, fneg * sg, -fneg, b.u, b.g, true);
        ad::axpy(nn, a, b.g, b.y);
        ad::axpy(nn, a * sg, b.g, b.z);
        return 0;
      }
      case kAdChain: {
        // all orderings of the k degenerate drawers, each with its sign
        // and the weight 1/k!; the signs of step l are those of the l-th
        // drawer from the end, whatever the ordering
        const int32_t kd = e.op;
        const Entry* st = all + k + 1;
        // in a pair product an odd chain reads this sweep's set and flips
        // the right terms of its first step (an even one crosses the sets
        // as a plain coupling does)
        const bool odd = role != 0 && kd % 2 == 1;
        ad::op_copy(n, odd ? x.ado(e.partner) : ado(e.partner), ct, b.u);
        int64_t nperm = 1;
        for (int32_t j = 2; j <= kd; ++j) nperm *= j;
        for (int64_t r = 1; r <= nperm; ++r) {
          const cplx* src = b.u;
          cplx* dst = b.x;
          for (int32_t l = 1; l <= kd; ++l) {
            const Entry& de = st[kd - (*m.ad.npermu)(l, r, kd)];
            const Entry& se = st[kd - l];
            const double sl = (se.flags & fFNeg) ? -1.0 : 1.0, sr = (se.flags & fRNeg) ? -1.0 : 1.0;
            ad::apply_drawer(m.ad, c.lcop, de.d, n, sl, (odd && l == 1) ? sr : -sr, src, dst, true);
            src = dst;
            dst = dst == b.x ? b.yv : b.x;
          }
          const double g = fneg * (*m.ad.npermu_fact)(r, kd) / static_cast<double>(nperm);
          if (odd) {
            odd_terms(g, src, sg);
            continue;
          }
          ad::axpy(nn, g, src, b.y);
          ad::axpy(nn, g * sg, src, b.z);
        }
        return kd;
      }
      case kAdSop: {
        if (role != 0) {
          ad::apply_sop(m.ad, c.lcop, e.d, n, x.ado(i), b.g, 1.0);
          odd_terms(1.0, b.g, 1.0);
          return 0;
        }
        ad::apply_sop(m.ad, c.lcop, e.d, n, x.ado(i), b.g);
        ad::axpy(nn, 1.0, b.g, b.y);
        ad::axpy(nn, 1.0, b.g, b.z);
        return 0;
      }
      default:
        return 0;
    }
  }

  // ADO i of tier t into out.
  template <bool Own, bool Couplings>
  void run(int64_t i, int32_t t, cplx* out) {
    if (t > neq) {
      kern::zero<N>(n, out);
      return;
    }
    cplx gamma(0.0, 0.0);
    for (int64_t k = c.doff[i - 1]; k < c.doff[i]; ++k) gamma += damping(c.drawers[k]);
    if constexpr (Own)
      own(gamma, x.ado(i), out);
    else
      kern::zero<N>(n, out);
    if constexpr (!Couplings) return;
    const int64_t e0 = c.first[i - 1], e1 = c.first[i];
    if (e0 == e1) return;
    // ADO 1 collects its couplings in G and takes G + G^H.
    cplx* tgt = out;
    if (t == 1) {
      kern::zero<N>(n, b.g);
      tgt = b.g;
    }
    for (int64_t k = 0; k < ahead; ++k) prefetch(e0 + k);
    int ngrp = 0;
    bool zused = false, tany = false, adany = false;
    double sigma = 1.0, fq = 0.0, rq = 0.0;
    cplx gq(0.0, 0.0);
    for (int64_t k = e0; k < e1; ++k) {
      prefetch(k + ahead);
      const Entry& e = all[k];
      switch (e.kind) {
        case kLower:
          lower_term(e, tgt);
          break;
        case kSame: {
          const double f = (e.flags & fFNeg) ? -1.0 : 1.0;
          const cplx th = f * c.theta[static_cast<size_t>(e.d - 1)];
          if constexpr (kDense)
            kern::axpy<N, V>(n, th, x.ado(e.partner), tgt);
          else
            kern::axpy_coo(n, th, x.coo(e.partner), tgt);
          break;
        }
        case kHigher: {
          // Y_R = sigma Y_L + Z, Z collecting the entries whose r/f differs
          // from the group's first (the partner in conjugate form enters as
          // its conjugate transpose)
          const double sc = c.scale[static_cast<size_t>(e.d - 1)];
          const double f = (e.flags & fFNeg) ? -1.0 : 1.0, r = (e.flags & fRNeg) ? -1.0 : 1.0;
          const bool ct = (e.flags & fConj) != 0;
          if (ngrp == 0) sigma = (r == f) ? 1.0 : -1.0;
          accumulate_partner(sc * f, e.partner, ct, ngrp == 0, b.y);
          const double dz = sc * (r - sigma * f);
          if (dz != 0.0) {
            accumulate_partner(dz, e.partner, ct, !zused, b.z);
            zused = true;
          }
          ++ngrp;
          if (e.flags & fEnd) {
            const bool trans = (e.flags & fTrans) != 0;
            const kern::Op a = c.op(e.op);
            kern::op_lr<N, V>(n, a, trans, kl * -ci, kr * (ci * sigma), b.y, tgt);
            if (zused) kern::op_lr<N, V>(n, a, trans, cplx(0.0, 0.0), kr * ci, b.z, tgt);
            ngrp = 0;
            zused = false;
          }
          break;
        }
        case kTruncHead: {
          const double sc = c.scale[static_cast<size_t>(e.d - 1)];
          fq = ((e.flags & fFNeg) ? -1.0 : 1.0) * sc;
          rq = ((e.flags & fRNeg) ? -1.0 : 1.0) * sc;
          gq = gamma + damping(e.d);
          kern::zero<N>(n, b.g);
          if (role != 0) kern::zero<N>(n, b.v);
          break;
        }
        case kTruncLower:
          lower_term(e, b.g);
          if (role != 0) lower_term(e, b.v, x, -kl, -kr);
          if (e.flags & fEnd) {
            if (role != 0)
              virtual_pair(gq);
            else
              virtual_ado(gq);
            if (!tany) {
              kern::assign_real<N, V>(n, fq, b.x, b.y);
              kern::assign_real<N, V>(n, rq, b.x, b.z);
            } else {
              kern::axpy_real<N, V>(n, fq, b.x, b.y);
              kern::axpy_real<N, V>(n, rq, b.x, b.z);
            }
            tany = true;
          }
          if (e.flags & fGroupEnd) {
            // the operator of the group follows from the head's flags: the
            // last head of the group is the entry that opened this run
            const Entry* h = &e;
            while (h->kind != kTruncHead) --h;
            const bool trans = (h->flags & fTrans) != 0;
            const kern::Op a = c.op(h->op);
            kern::op_lr<N, V>(n, a, trans, kl * -ci, cplx(0.0, 0.0), b.y, tgt);
            kern::op_lr<N, V>(n, a, trans, cplx(0.0, 0.0), kr * ci, b.z, tgt);
            tany = false;
          }
          break;
        case kAdEnd:
          if (adany) {
            const kern::Op a = c.op(e.op);
            const bool trans = (e.flags & fTrans) != 0;
            kern::op_lr<N, V>(n, a, trans, kl * -ci, cplx(0.0, 0.0), b.y, tgt);
            kern::op_lr<N, V>(n, a, trans, cplx(0.0, 0.0), kr * ci, b.z, tgt);
            adany = false;
          }
          break;
        case kAdStep:
          break;  // read with its chain
        default:
          if (!adany) {
            kern::zero<N>(n, b.y);
            kern::zero<N>(n, b.z);
            adany = true;
          }
          k += adiabatic(i, e, k);
          break;
      }
    }
    if (t == 1) kern::add_hermitian_part<N>(n, b.g, out);
  }
};

// The time derivative: the stage updates fused into the sweep.
struct DerivativePolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  const Fuse* fuse;
  DenseAdos y;
  template <int N, class V>
  void done(int64_t i, const cplx* out) const {
    if (!fuse || !fuse->acc) return;
    cplx* a = fuse->acc + (i - 1) * y.nn;
    kern::axpy_real<N, V>(y.n, fuse->wacc, out, a);
    if (fuse->acc2) kern::axpy_real<N, V>(y.n, fuse->wacc2, a, fuse->acc2 + (i - 1) * y.nn);
  }
  // after the barrier that ends the sweep
  void after() const {
    if (!fuse || !fuse->next) return;
    const int64_t total = y.size();
    const double wn = fuse->wnext;
    const cplx* k = y.base;
#pragma omp for schedule(static)
    for (int64_t e = 0; e < total; ++e)
      fuse->next[e] = fuse->base[e] + cplx(wn * k[e].real(), wn * k[e].imag());
  }
};

// The stationary product: the trace of x_1 in place of element (1, 1) of
// ADO 1 (the trace row of the stationary problem).
struct StationaryPolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  DenseAdosC x;
  template <int N, class V>
  void done(int64_t i, cplx* out) const {
    if (i != 1) return;
    cplx tr(0.0, 0.0);
    const cplx* x1 = x.ado(1);
    for (int32_t k = 0; k < x.n; ++k) tr += x1[k + static_cast<int64_t>(k) * x.n];
    out[0] = tr;
  }
  void after() const {}
};

// The sparse stationary product: each ADO formed densely in the thread's
// matrix and gathered at its own pattern (elements outside it dropped);
// the trace of x_1 over its stored diagonal in place of the first stored
// diagonal element of ADO 1, and the entry after the store kept equal to
// x's (y = x there: an unknown that no equation couples, fixed by its own
// row).
struct SparseStationaryPolicy {
  static constexpr bool kOwn = true, kCouplings = true;
  SparseAdosC x;
  cplx* y;
  int64_t trace_at;  // 0-based position of the trace row in y
  bool skip(int64_t i) const { return i != 1 && x.count(i) == 0; }
  cplx* target(int64_t, cplx* buf) const { return buf; }
  template <int N, class V>
  void done(int64_t i, const cplx* out) const {
    x.gather(i, out, y);
    if (i != 1) return;
    cplx tr(0.0, 0.0);
    const int64_t a = x.start(1), e = a + x.count(1);
    for (int64_t k = a; k < e; ++k)
      if (x.irow[k] == x.icol[k]) tr += x.val[k];
    y[trace_at] = tr;
    y[x.lunk] = x.val[x.lunk];
  }
  void after() const {}
};

// The block-Jacobi sweep: out holds the couplings O_i(x) of ADO i; the new
// iterate y_i = (shift - D_i)^-1 (shift x_i + O_i(x)) replaces them.  The
// block solve takes two slices of the thread's work, free once the ADO's
// entries are done.
struct JacobiPolicy {
  static constexpr bool kOwn = false, kCouplings = true;
  Operator* op;
  const Generator* g;
  const BlockInverse* inv;
  DenseAdosC x;
  template <int N, class V>
  void done(int64_t i, cplx* out) const {
    const Context& c = op->context();
    cplx gamma(0.0, 0.0);
    for (int64_t k = c.doff[i - 1]; k < c.doff[i]; ++k) gamma += drawer_damping(c, *g, c.drawers[k]);
    cplx* w = op->work(omp_get_thread_num());
    cplx* t = w;
    cplx* u = w + c.nn;
    kern::axpy_real<N, V>(x.n, inv->shift(), x.ado(i), out);
    inv->solve(gamma, i == 1, out, t, u);
    std::copy(t, t + c.nn, out);
  }
  void after() const {}
};

// One thread's share of a sweep (inside a parallel region; its loops are
// shared among the region's threads and end with a barrier).  A policy
// with target() receives each ADO in a buffer of the thread (and stores it
// itself in done()); otherwise the ADO is formed in place in y.
template <int N, class V, class P, class X = DenseAdosC>
inline void sweep(Operator& op, const Generator& g, const OperatorTables& m, X x, DenseAdos y, P& p) {
  constexpr bool kDense = std::is_same_v<X, DenseAdosC>;
  const Context& c = op.context();
  cplx* w = op.work(omp_get_thread_num());
  const int64_t nn = c.nn;
  auto src = reader(x, w + 8 * nn);
  AdoEval<N, V, decltype(src)> ev(
      c, g, m, src,
      Buffers{w, w + nn, w + 2 * nn, w + 3 * nn, w + 4 * nn, w + 5 * nn, w + 6 * nn, w + 7 * nn});
  if constexpr (requires { p.xc; }) {
    // the other set, read through the same matrix as x (one partner at a
    // time, each used before the next is read)
    ev.xc = reader(p.xc, w + 8 * nn);
    ev.kl = p.kl;
    ev.kr = p.kr;
    ev.role = p.role;
    ev.fw = p.fw;
  }
  if constexpr (requires { p.neq; }) ev.neq = p.neq;
  const int64_t nchunk = op.nchunk();
  const int64_t* ch = op.chunks();
  const int64_t* order = c.order.data();
  // Small ADOs are too short for the hardware to see the streams of x and
  // y: the next ADO's own matrices are loaded ahead as well.
  const int64_t own_bytes = nn * static_cast<int64_t>(sizeof(cplx));
  const bool small = kDense && own_bytes <= 4096;
#pragma omp for schedule(dynamic, 1)
  for (int64_t k = 0; k < nchunk; ++k)
    for (int64_t q = ch[k]; q < ch[k + 1]; ++q) {
      const int64_t i = order[q];
      if constexpr (kDense) {
        if (small && q + 1 < ch[k + 1]) {
          const char* a = reinterpret_cast<const char*>(x.base + (order[q + 1] - 1) * nn);
          const char* b = reinterpret_cast<const char*>(y.base + (order[q + 1] - 1) * nn);
          for (int64_t o = 0; o < own_bytes; o += 64) {
            __builtin_prefetch(a + o);
            __builtin_prefetch(b + o, 1);
          }
        }
      }
      if constexpr (requires { p.skip(i); }) {
        if (p.skip(i)) continue;
      }
      cplx* out;
      if constexpr (requires { p.target(i, w); })
        out = p.target(i, w + 9 * nn);
      else
        out = y.ado(i);
      ev.template run<P::kOwn, P::kCouplings>(i, c.tier[static_cast<size_t>(i - 1)], out);
      p.template done<N, V>(i, out);
    }
  p.after();
}

// The AVX form: compiled for AVX with everything it calls inlined into it
// (the entry loop, the kernels), so all of it runs in the wider registers.
// It pays where the matrices fill the registers (nrho 16 and the sizes
// taken at run time).  The sanitizer build, which checks memory use and not
// arithmetic, takes the baseline form only: a second instrumented copy of
// this code doubles its compile time.
#if defined(TIRK_KERN_AVX) && !defined(__SANITIZE_ADDRESS__)
#define TIRK_SWEEP_AVX 1
#endif
template <int N>
constexpr bool has_avx() {
#if defined(TIRK_SWEEP_AVX)
  return N == 16 || N == 0;
#else
  return false;
#endif
}

#if defined(TIRK_SWEEP_AVX)
template <int N, class P, class X>
__attribute__((target("avx"), flatten)) void sweep_avx(Operator& op, const Generator& g,
                                                        const OperatorTables& m, X x, DenseAdos y,
                                                        P& p) {
  sweep<N, kern::Avx, P, X>(op, g, m, x, y, p);
}
#endif

template <int N, class P, class X>
void sweep_n(Operator& op, const Generator& g, const OperatorTables& m, X x, DenseAdos y, P& p) {
#if defined(TIRK_SWEEP_AVX)
  if constexpr (has_avx<N>()) {
    if (op.avx()) {
      sweep_avx<N, P, X>(op, g, m, x, y, p);
      return;
    }
  }
#endif
  sweep<N, kern::Sse2, P, X>(op, g, m, x, y, p);
}

template <class P, class X>
void sweep_any(Operator& op, const Generator& g, const OperatorTables& m, X x, DenseAdos y, P& p) {
  switch (op.context().n) {
    case 2:
      return sweep_n<2>(op, g, m, x, y, p);
    case 4:
      return sweep_n<4>(op, g, m, x, y, p);
    case 16:
      return sweep_n<16>(op, g, m, x, y, p);
    default:
      return sweep_n<0>(op, g, m, x, y, p);
  }
}

}  // namespace

void Generator::set_h(int32_t n, const cplx* hu) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  h.resize(static_cast<size_t>(nn));
  hdiag.resize(static_cast<size_t>(n));
  hrow.resize(static_cast<size_t>(nn));
  hcol.resize(static_cast<size_t>(nn));
  hval.resize(static_cast<size_t>(nn));
  std::copy(hu, hu + nn, h.begin());
  int64_t cnt = 0;
  for (int j = 0; j < n; ++j) {
    hdiag[static_cast<size_t>(j)] = hu[j + static_cast<int64_t>(j) * n].real();
    for (int i = 0; i < j; ++i) {
      const cplx v = hu[i + static_cast<int64_t>(j) * n];
      if (v == cplx(0.0, 0.0)) continue;
      hrow[static_cast<size_t>(cnt)] = i;
      hcol[static_cast<size_t>(cnt)] = j;
      hval[static_cast<size_t>(cnt)] = v;
      ++cnt;
      hrow[static_cast<size_t>(cnt)] = j;
      hcol[static_cast<size_t>(cnt)] = i;
      hval[static_cast<size_t>(cnt)] = std::conj(v);
      ++cnt;
    }
  }
  nnzh = cnt;
  // The coordinate commutator costs 4 n per entry, the dense one 4 n^3.
  hdense = cnt > nn / 2;
  // the Hermitian products read the upper triangle and a real diagonal
  for (int j = 0; j < n; ++j) h[static_cast<size_t>(j + static_cast<int64_t>(j) * n)] = hdiag[static_cast<size_t>(j)];
}

Operator::Operator(const ContextInput& in, const OperatorTables& tables, uint64_t key)
    : ctx_(in), key_(key), tab_(tables) {}

void Operator::set_simd(int32_t simd) { avx_ = simd != 1 && kern::avx_available(); }

void Operator::ensure_work(int32_t nt) {
  if (nt <= wthreads_) return;
  wstride_ = static_cast<size_t>(kSlices) * static_cast<size_t>(ctx_.nn);
  // whole cache lines per thread
  wstride_ = (wstride_ + 3) / 4 * 4;
  work_.assign(wstride_ * static_cast<size_t>(nt) + 4, cplx(0.0, 0.0));
  wthreads_ = nt;
}

void Operator::set_threads(int32_t nt) {
  ensure_work(nt);
  if (nt == nt_ && !chunk_.empty()) return;
  nt_ = nt;
  // Contiguous runs of the work order of about equal cost, several per
  // thread so that a dynamic hand-out can balance a shared machine: with 16
  // per thread the last run handed out leaves the others idle for about
  // 1/16 of a share.
  const int64_t nunk = ctx_.nunk;
  const int64_t want = std::min<int64_t>(nunk, static_cast<int64_t>(std::max(1, nt)) * 16);
  double total = 0.0;
  for (int64_t p = 0; p < nunk; ++p) total += ctx_.cost(ctx_.order[static_cast<size_t>(p)]);
  chunk_.clear();
  chunk_.reserve(static_cast<size_t>(want) + 1);
  chunk_.push_back(0);
  double acc = 0.0;
  for (int64_t p = 0; p < nunk; ++p) {
    acc += ctx_.cost(ctx_.order[static_cast<size_t>(p)]);
    const int64_t c = static_cast<int64_t>(chunk_.size());
    if (c < want && acc >= total * static_cast<double>(c) / static_cast<double>(want) && p + 1 < nunk)
      chunk_.push_back(p + 1);
  }
  chunk_.push_back(nunk);
  // A hierarchy too small to keep the threads busy runs on fewer of them
  // (kGrain).  Which thread computes an ADO never changes its result.
  wsweep_ = total * static_cast<double>(ctx_.nn);
  nrun_ = static_cast<int32_t>(std::clamp(wsweep_ / kGrain, 1.0, static_cast<double>(nt)));
}

int32_t Operator::threads_dense(double extra) const {
  // extra: work of the policy beside the entries (a Jacobi sweep's block
  // solves, as dense as the entries)
  if (extra <= 0.0) return nrun_;
  return static_cast<int32_t>(
      std::clamp((wsweep_ + extra) / kGrain, 1.0, static_cast<double>(std::max(1, nt_))));
}

int32_t Operator::threads_sparse(const SparseAdosC& x, double extra) const {
  // The own block of every stored ADO stays dense (expanded, commutator,
  // gathered); the couplings cost in proportion to the stored elements.  A
  // unit of this sweep takes about three times the time of a dense one
  // (index look-ups, the expansion and gather): an Anderson impurity at
  // ntier 3 (about 1e5 units) runs no faster on more threads than on one.
  // The policy's extra work (block solves on dense matrices) counts as dense.
  const double own = 3.0 * static_cast<double>(ctx_.nunk) * static_cast<double>(ctx_.nn);
  const double fill = static_cast<double>(x.lunk) /
                      std::max(1.0, static_cast<double>(ctx_.nunk) * static_cast<double>(ctx_.nn));
  const double work = own + std::max(0.0, wsweep_ - own) * fill + 3.0 * extra;
  const int32_t cap = extra > 0.0 ? std::max(1, nt_) : nrun_;
  return static_cast<int32_t>(std::clamp(work / (3.0 * kGrain), 1.0, static_cast<double>(cap)));
}

template <class P, class X>
void Operator::run(const Generator& g, X x, DenseAdos y, P& p) {
  double extra = 0.0;
  if constexpr (requires { p.inv->work(); })
    extra = p.inv->work() * static_cast<double>(ctx_.nunk);
  int32_t nrun = threads_dense(extra);
  if constexpr (std::is_same_v<X, SparseAdosC>) nrun = threads_sparse(x, extra);
  if (omp_in_parallel()) {
    const int nteam = omp_get_num_threads();
    if (nteam > wthreads_) {
#pragma omp barrier
#pragma omp single
      ensure_work(nteam);
    }
    sweep_any(*this, g, tab_, x, y, p);
    return;
  }
#pragma omp parallel num_threads(nrun)
  {
    // Library products inside the sweep (the Jacobi block solves, the
    // truncation's virtual ADOs) run on their caller's thread.  A team of
    // one is no parallel region to a threaded BLAS: it would wake a team of
    // its own for every ADO and split its sums by that team's size.  The
    // setting belongs to this region's threads and ends with it.
    omp_set_num_threads(1);
    sweep_any(*this, g, tab_, x, y, p);
  }
}

namespace {
// The adiabatic terms are built for the sparse products (stationary and
// time derivative) only.
void refuse_adiabatic(const Context& c, const char* who) {
  if (!c.lad) return;
  report().blank();
  report().w(std::string(who) + ": adiabatic mode (lad) not available yet for this product ");
  stop_run();
}
}  // namespace

void Operator::derivative(DenseAdosC x, DenseAdos y, const Fuse* fuse) {
  refuse_adiabatic(ctx_, "calcderiv_omp");
  DerivativePolicy p{fuse, y};
  run(td, x, y, p);
}

void Operator::stationary(const Generator& g, DenseAdosC x, DenseAdos y) {
  refuse_adiabatic(ctx_, "calc_ax_tfqmr_omp");
  StationaryPolicy p{x};
  run(g, x, y, p);
}

void Operator::heat_bath(const Generator& g, const HeatBathPolicy& p, DenseAdosC x, DenseAdos y) {
  refuse_adiabatic(ctx_, "calc_ax_hb");
  HeatBathPolicy q = p;
  run(g, x, y, q);
}

void Operator::stationary_sparse(const Generator& g, const SparseAdosC& x, cplx* y,
                                 int64_t trace_at) {
  SparseStationaryPolicy p{x, y, trace_at};
  run(g, x, DenseAdos(), p);
}

void Operator::derivative_sparse(const SparseAdosC& x, cplx* y, const Fuse* fuse) {
  // The adiabatic hierarchy evolves its tiers up to ntier; the ADOs kept
  // above them enter the top tier's couplings as they stand.
  SparseDerivativePolicy p{x, y, fuse, ctx_.ntier};
  run(td, x, DenseAdos(), p);
}

void Operator::transpose(const Generator& g, DenseAdosC f, DenseAdos y) {
  const int64_t nn = ctx_.nn;
  auto prepare = [&] {
    if (!tlist_) {
      tlist_ = std::make_shared<const TransposedList>(ctx_);
      tado1_.assign(static_cast<size_t>(2 * nn), cplx(0.0, 0.0));
    }
    // The trace row replaces the equation of element (1, 1) of ADO 1.
    cplx* f1 = tado1_.data();
    cplx* h1 = f1 + nn;
    std::copy(f.ado(1), f.ado(1) + nn, f1);
    f1[0] = cplx(0.0, 0.0);
    const int n = ctx_.n;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        h1[i + static_cast<int64_t>(j) * n] = f1[i + static_cast<int64_t>(j) * n] + std::conj(f1[j + static_cast<int64_t>(i) * n]);
  };
  if (omp_in_parallel()) {
#pragma omp single
    prepare();
  } else {
    prepare();
  }
  TransposePolicy p{ctx_, g, tab_.trun, *tlist_, f, tado1_.data(), tado1_.data() + nn, f.ado(1)[0], this};
  run(g, f, y, p);
}

void Operator::jacobi(const Generator& g, const BlockInverse& inv, DenseAdosC x, DenseAdos y) {
  refuse_adiabatic(ctx_, "jacobi");
  JacobiPolicy p{this, &g, &inv, x};
  run(g, x, y, p);
}

void Operator::jacobi_sparse(const Generator& g, const BlockInverse& inv, const SparseAdosC& x,
                             cplx* y) {
  SparseJacobiPolicy p{this, &g, &inv, x, y};
  run(g, x, DenseAdos(), p);
}

void Operator::correlation(const Generator& g, DenseAdosC xh, DenseAdosC xa, DenseAdos yh,
                           DenseAdos ya, double wh, double wa) {
  // Multiplying a set by i exchanges the roles of the two sets: the
  // couplings of the h result read the a set with the factors -i (left) and
  // i (right), those of the a result the h set with i and -i.
  // The frequency term i fw on B rho: fw = wa = -wh.
  refuse_adiabatic(ctx_, "corrfunc");
  CorrelationPolicy ph{xa, cplx(0.0, -1.0), cplx(0.0, 1.0), wh, 1, wa};
  run(g, xh, yh, ph);
  CorrelationPolicy pa{xh, cplx(0.0, 1.0), cplx(0.0, -1.0), wa, 2, wa};
  run(g, xa, ya, pa);
}

void Operator::correlation_sparse(const Generator& g, const SparseAdosC& xh, const SparseAdosC& xa,
                                  cplx* yh, cplx* ya, double wh, double wa) {
  SparseCorrelationPolicy ph{xh, xa, yh, cplx(0.0, -1.0), cplx(0.0, 1.0), wh, 1, wa};
  run(g, xh, DenseAdos(), ph);
  SparseCorrelationPolicy pa{xa, xh, ya, cplx(0.0, 1.0), cplx(0.0, -1.0), wa, 2, wa};
  run(g, xa, DenseAdos(), pa);
}

cplx ado_damping(const Context& c, const Generator& g, int64_t i) {
  cplx gamma(0.0, 0.0);
  for (int64_t k = c.doff[i - 1]; k < c.doff[i]; ++k) gamma += drawer_damping(c, g, c.drawers[k]);
  return gamma;
}

}  // namespace tirk::heom
