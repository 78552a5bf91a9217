// The transposed stationary product, y = A^T f, as a policy of the
// hierarchy operator.
//
// The stationary product A takes Hermitian conjugates of partner ADOs, so
// it is linear over the reals only; its transpose is taken for the real
// inner product <f, x> = Re sum conj(f_k) x_k, the one of the real form of
// the stationary problem.  Term by term (A an operator matrix, real):
//
//   x -> a A x,  x -> a x A      transpose  f -> conj(a) A^T f, conj(a) f A^T
//   x -> a A x^H, x -> a x^H A   transpose  f -> a f^H A,       a A f^H
//   x -> -i[H, x] + g x          transpose  f -> i[H, f] + conj(g) f
//   x -> -(gq - iL)^-1 x         transpose  the same with conj(gq) (L is
//                                Hermitian: its eigenpairs are orthonormal)
//
// ADO 1 takes G + G^H of its couplings G, so its entries see f_1 + f_1^H;
// the trace row (Tr x_1 in place of element (1, 1) of ADO 1) leaves that
// element out of f and adds it to every diagonal element of y_1.
//
// Each coupling entry of ADO j with partner p sends its transposed term of
// f_j into y_p.  The product gathers instead of scattering: for every ADO p
// the entries that read p (TransposedList, built once from the operator's
// entry list, so every screening decision of the forward product holds
// here too), in a fixed order, so that each ADO of y is formed by one
// thread from f alone and y has the same bits for any thread count.  A
// virtual ADO of the truncated top tier reads several lower partners; its
// transposed term is formed again for each of them.
#pragma once

#include <omp.h>

#include <cstdint>
#include <vector>

#include "base/ado_store.hpp"
#include "base/blas_lapack.hpp"
#include "heom/context.hpp"
#include "heom/kernels.hpp"
#include "heom/operator.hpp"

namespace tirk::heom {

// For each ADO p, the coupling entries of other ADOs (and of p itself)
// that read p: items first[p - 1] .. first[p] - 1, in the order of the
// owners and, per owner, of its entries.
struct TransposedList {
  std::vector<int64_t> first;
  std::vector<int64_t> entry;  // index into Context::entries
  std::vector<int64_t> owner;  // the ADO whose entry it is

  explicit TransposedList(const Context& c) {
    const int64_t nunk = c.nunk;
    first.assign(static_cast<size_t>(nunk) + 1, 0);
    auto reads = [](const Entry& e) { return e.kind != kTruncHead && e.partner > 0; };
    for (const Entry& e : c.entries)
      if (reads(e)) ++first[static_cast<size_t>(e.partner)];
    for (int64_t p = 0; p < nunk; ++p) first[static_cast<size_t>(p) + 1] += first[static_cast<size_t>(p)];
    entry.resize(static_cast<size_t>(first.back()));
    owner.resize(entry.size());
    std::vector<int64_t> fill(first.begin(), first.end() - 1);
    for (int64_t j = 1; j <= nunk; ++j)
      for (int64_t k = c.first[static_cast<size_t>(j) - 1]; k < c.first[static_cast<size_t>(j)]; ++k) {
        const Entry& e = c.entries[static_cast<size_t>(k)];
        if (!reads(e)) continue;
        const size_t at = static_cast<size_t>(fill[static_cast<size_t>(e.partner) - 1]++);
        entry[at] = k;
        owner[at] = j;
      }
  }
};

struct TransposePolicy {
  // The sweep only clears each ADO of y; done() forms it.
  static constexpr bool kOwn = false, kCouplings = false;
  const Context& c;
  const Generator& g;
  const TrunEigen& m;  // the truncation's eigen-data
  const TransposedList& t;
  DenseAdosC f;
  const cplx* f1;  // ADO 1 of f, element (1, 1) cleared
  const cplx* h1;  // f1 + f1^H
  cplx trace;      // element (1, 1) of ADO 1 of f
  Operator* op;    // its per-thread work: three matrices

  cplx damping(int32_t d) const {
    const size_t k = static_cast<size_t>(d - 1);
    return c.cgam[k] + cplx(0.0, 1.0) * (c.dipm[k] * g.eshift[static_cast<size_t>(c.sidx[k])]);
  }
  cplx gamma(int64_t i) const {
    cplx s(0.0, 0.0);
    for (int64_t k = c.doff[static_cast<size_t>(i) - 1]; k < c.doff[static_cast<size_t>(i)]; ++k)
      s += damping(c.drawers[static_cast<size_t>(k)]);
    return s;
  }
  // What the entries of ADO j read: f_j, or f1 + f1^H for ADO 1.
  const cplx* source(int64_t j) const { return j == 1 ? h1 : f.ado(j); }

  // The transpose of o += aL op(a) x + aR x op(a) (x^H with ct) applied to
  // src, into o.
  template <int N, class V>
  void pair(const kern::Op& a, bool trans, cplx aL, cplx aR, bool ct, const cplx* src, cplx* o) const {
    if (ct)
      kern::op_lr_ct<N, V>(c.n, a, trans, aR, aL, src, o);
    else
      kern::op_lr<N, V>(c.n, a, !trans, std::conj(aL), std::conj(aR), src, o);
  }

  // The transpose of a lower entry's term (summed over the row with offcor).
  template <int N, class V>
  void lower(const Entry& e, const cplx* src, cplx* o) const {
    const size_t k0 = static_cast<size_t>(e.d - 1);
    const bool trans = c.lowtrans[k0] != 0;
    const double fs = (e.flags & fFNeg) ? -1.0 : 1.0, rs = (e.flags & fRNeg) ? -1.0 : 1.0;
    const bool ct = (e.flags & fConj) != 0;
    for (int32_t k = 0; k < c.nk; ++k) {
      const size_t at = k0 * static_cast<size_t>(c.nk) + static_cast<size_t>(k);
      pair<N, V>(c.op(c.lowop[at]), trans, fs * c.lowl[at], rs * c.lowr[at], ct, src, o);
    }
  }

  // dst := V^H src for the virtual ADO map V = -(gq - iL)^-1.
  void virtual_adjoint(cplx gq, const cplx* src, cplx* dst, cplx* yv) const {
    const int32_t ne = m.count();
    const int n2 = static_cast<int>(c.nn);
    const bool big = std::abs(gq) > 1e-12;
    if (big)
      kern::assign_scaled<0>(c.n, std::conj(-1.0 / gq), src, dst);
    else
      kern::zero<0>(c.n, dst);
    if (ne <= 0) return;
    const cplx* z = m.zmatder->data();
    blas::zgemv('C', n2, ne, cplx(1.0, 0.0), z, n2, src, 1, cplx(0.0, 0.0), yv, 1);
    for (int32_t k = 0; k < ne; ++k) yv[k] *= std::conj(kern::virtual_weight(gq, (*m.dvalder)(k + 1), big));
    blas::zgemv('N', n2, ne, cplx(1.0, 0.0), z, n2, yv, 1, cplx(1.0, 0.0), dst, 1);
  }

  template <int N, class V>
  void done(int64_t p, cplx* out) const {
    const int n = c.n;
    const int64_t nn = c.nn;
    cplx* w = op->work(omp_get_thread_num());
    cplx* wa = w;
    cplx* wb = w + nn;
    cplx* yv = w + 2 * nn;
    // own block: i[H, f_p] + conj(g) f_p = -(-i[H, f_p] - conj(g) f_p)
    if (c.tier[static_cast<size_t>(p) - 1] <= c.ntier) {
      const cplx gm = -std::conj(gamma(p));
      const cplx* fp = p == 1 ? f1 : f.ado(p);
      if (g.hdense)
        kern::commutator_dense<N, V>(n, g.h.data(), gm, fp, out);
      else
        kern::commutator_damped<N, V>(
            n, kern::Ham{g.hdiag.data(), g.hrow.data(), g.hcol.data(), g.hval.data(), g.nnzh}, gm, fp, out);
      for (int64_t k = 0; k < nn; ++k) out[k] = -out[k];
    }
    const cplx ci(0.0, 1.0);
    for (int64_t q = t.first[static_cast<size_t>(p) - 1]; q < t.first[static_cast<size_t>(p)]; ++q) {
      const int64_t k = t.entry[static_cast<size_t>(q)], j = t.owner[static_cast<size_t>(q)];
      const Entry& e = c.entries[static_cast<size_t>(k)];
      const cplx* src = source(j);
      switch (e.kind) {
        case kLower:
          lower<N, V>(e, src, out);
          break;
        case kSame: {
          const double fs = (e.flags & fFNeg) ? -1.0 : 1.0;
          kern::axpy<N, V>(n, fs * std::conj(c.theta[static_cast<size_t>(e.d - 1)]), src, out);
          break;
        }
        case kHigher: {
          // -i s f op(a) x + i s r x op(a), the group's sum taken entry by entry
          const double sc = c.scale[static_cast<size_t>(e.d - 1)];
          const double fs = (e.flags & fFNeg) ? -sc : sc, rs = (e.flags & fRNeg) ? -sc : sc;
          pair<N, V>(c.op(e.op), (e.flags & fTrans) != 0, -ci * fs, ci * rs, (e.flags & fConj) != 0, src, out);
          break;
        }
        case kTruncLower: {
          // The virtual ADO X = V S (S its lower terms) enters its owner as
          // -i fq op(a) X + i rq X op(a): back through both maps.
          const Entry* h = &e;
          while (h->kind != kTruncHead) --h;
          const double sc = c.scale[static_cast<size_t>(h->d - 1)];
          const double fq = (h->flags & fFNeg) ? -sc : sc, rq = (h->flags & fRNeg) ? -sc : sc;
          kern::zero<N>(n, wa);
          pair<N, V>(c.op(h->op), (h->flags & fTrans) != 0, -ci * fq, ci * rq, false, src, wa);
          virtual_adjoint(gamma(j) + damping(h->d), wa, wb, yv);
          lower<N, V>(e, wb, out);
          break;
        }
        default:
          break;
      }
    }
    if (p == 1)
      for (int32_t k = 0; k < n; ++k) out[k + static_cast<int64_t>(k) * n] += trace;
  }
  void after() const {}
};

}  // namespace tirk::heom
