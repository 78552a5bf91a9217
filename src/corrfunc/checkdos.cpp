#include "corrfunc/checkdos.hpp"

#include <cmath>
#include <complex>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "reservoir/poles.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

constexpr double kNonzero = 1e-12;
const cplx kOne(1.0, 0.0), kZero(0.0, 0.0);

// exp(-H) of a Hermitian H (n x n) through its eigenpairs; returns the
// status of the eigen-solver (0: success).
int exp_minus(const Z2& h, int32_t n, Z2& e) {
  Z2 u, t;
  u.allocate(n, n);
  t.allocate(n, n);
  std::copy(h.data(), h.data() + static_cast<int64_t>(n) * n, u.data());
  std::vector<double> w(static_cast<size_t>(n)), rwork(static_cast<size_t>(std::max(1, 3 * n - 2)));
  const int lwork = std::max(1, 2 * n);
  Z1 work;
  work.allocate(lwork);
  const int info = blas::zheev('V', 'U', n, u.data(), n, w.data(), work.data(), lwork, rwork.data());
  if (info != 0) return info;
  for (int32_t k = 1; k <= n; ++k) {
    const double f = std::exp(-w[static_cast<size_t>(k - 1)]);
    for (int32_t i = 1; i <= n; ++i) t(i, k) = u(i, k) * f;
  }
  blas::zgemm('N', 'C', n, n, n, kOne, t.data(), n, u.data(), n, kZero, e.data(), n);
  return 0;
}

// The operator a of (iorbs, ispin) as a complex matrix, or its conjugate
// transpose.
void op_matrix(const State& s, int32_t iorbs, int32_t ispin, bool dagger, Z2& a) {
  const int32_t n = s.info1.nrho;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i)
      a(i, j) = dagger ? s.matmod.amsori(j, i, iorbs, ispin) : s.matmod.amsori(i, j, iorbs, ispin);
}

// 1 where |x| > kNonzero.
void topology(const cplx* x, int64_t nn, std::vector<char>& t) {
  t.assign(static_cast<size_t>(nn), 0);
  for (int64_t k = 0; k < nn; ++k) t[static_cast<size_t>(k)] = std::abs(x[k]) > kNonzero ? 1 : 0;
}

// The lower-tier (and, with psdfff, same-tier) partner of each drawer of
// an ADO, in drawer order, taken from the coupling table by its walker.
struct Partners : CoefVisitor {
  struct P {
    int32_t d;
    int64_t partner;
    bool conj;
  };
  std::vector<P> list;
  void lower(int, int32_t d, const CoefEntry& c) { list.push_back({d, c.partner, c.conj}); }
  void same(int, int32_t d, const CoefEntry& c) { list.push_back({d, c.partner, c.conj}); }
};

}  // namespace

void checkdos(State& s, int32_t isgnb, int32_t ispinb, int32_t iorbsb, const Z3& rhoinp) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const int32_t n = i1.nrho, norbs = i1.norbs;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const bool offcor = s.bathcorr.offcor;

  rep.blank();
  rep.w("checkdos: isgnb, iorbsb, ispinb ", isgnb, iorbsb, ispinb);
  rep.flush();

  // The number of leads in the deck and the couplings come from the state
  // as the deck reader left them; reading the head a second time here
  // would misread a deck whose layout the head reader accepts.
  const int32_t ndeck = m.nleads > 0 ? m.nleads : i1.nalf;

  Z2 eh;
  eh.allocate(n, n);
  if (const int info = exp_minus(m.hs, n, eh); info != 0) {
    rep.blank();
    rep.w("checkdos: error! diagnalization failed 1 ", info);
    stop_run();
  }

  // Linewidth matrices of the leads (internal units): the diagonal of the
  // deck head, or the full matrices of the coupling set-up with offcor.
  std::vector<Z2> gam(static_cast<size_t>(ndeck));
  Z2 gsum;
  gsum.allocate(norbs, norbs);
  for (int32_t a = 1; a <= ndeck; ++a) {
    Z2& g = gam[static_cast<size_t>(a - 1)];
    g.allocate(norbs, norbs);
    for (int32_t o = 1; o <= norbs; ++o) g(o, o) = s.pararead.linewidth(a, o) / hbar;
  }
  if (offcor) {
    if (s.flux0.megaflux) {
      rep.blank();
      rep.w("checkdos: warning, offcor with megaflux case not available yet ");
      stop_run();
    }
    if (s.coupling.readcp && m.zlwmat.allocated()) {
      // zlwmat holds the matrices read after group coupling (lead 1 already
      // carries the others when the leads are combined)
      const int32_t nl = static_cast<int32_t>(m.zlwmat.extent(4));
      for (int32_t a = 1; a <= ndeck && a <= nl; ++a)
        for (int32_t j = 1; j <= norbs; ++j)
          for (int32_t i = 1; i <= norbs; ++i) {
            const cplx v = m.zlwmat(i, j, 1, a) / hbar;
            gam[static_cast<size_t>(a - 1)](i, j) = v;
            if (!m.lequileads || a == 1) gsum(i, j) += v;
          }
    }
  }
  // Combined leads act as lead 1 (the matrices of zlwmat already are).
  if (m.lequileads && ndeck != 1 && !(offcor && s.coupling.readcp))
    for (int32_t a = 2; a <= ndeck; ++a)
      for (int32_t j = 1; j <= norbs; ++j)
        for (int32_t i = 1; i <= norbs; ++i) gam[0](i, j) += gam[static_cast<size_t>(a - 1)](i, j);

  // Effective Hamiltonian: the off-diagonal lead coupling as a Hermitian
  // hopping i Gamma(u, v) between the orbitals it mixes.
  Z2 e;
  e.allocate(n, n);
  if (offcor) {
    Z2 heff, lam, w, ar, ac, tmp;
    heff.allocate(n, n);
    lam.allocate(norbs, norbs);
    for (Z2* x : {&w, &ar, &ac, &tmp}) x->allocate(n, n);
    std::copy(m.hs.data(), m.hs.data() + nn, heff.data());
    for (int32_t u = 1; u <= norbs; ++u)
      for (int32_t v = 1; v < u; ++v)
        if (std::abs(gsum(u, v)) > kNonzero) {
          lam(u, v) = cplx(0.0, 1.0) * gsum(u, v);
          lam(v, u) = std::conj(lam(u, v));
        }
    for (int32_t c = 1; c <= norbs; ++c)
      for (int32_t r = 1; r <= norbs; ++r) {
        if (std::abs(lam(r, c)) <= kNonzero) continue;
        for (int32_t sp = 1; sp <= i1.nspin; ++sp) {
          op_matrix(s, r, sp, true, ar);
          op_matrix(s, c, sp, false, ac);
          blas::zgemm('N', 'N', n, n, n, lam(r, c), ar.data(), n, ac.data(), n, kOne, heff.data(), n);
        }
      }
    int32_t lherm = 0;
    double dev = 0.0;
    checkhermicity(heff.data(), n, w.data(), n, lherm, dev);
    if (lherm == 0) {
      rep.blank();
      rep.w("checkdos: error, effective H is not hermitian ");
      stop_run();
    }
    if (const int info = exp_minus(heff, n, e); info != 0) {
      rep.blank();
      rep.w("checkdos: error! diagnalization failed 2 ", info);
      stop_run();
    }
    rep.blank();
    rep.w("checkdos: term_r = exp(-Heff) * (B + B+) * exp(-Heff) ");
    rep.w("checkdos: term_h = exp(-Heff) * (ams*rho + rho*ams)   ");
  } else {
    std::copy(eh.data(), eh.data() + nn, e.data());
    rep.blank();
    rep.w("checkdos: term_r = exp(-H) * (B + B+) * exp(-H) ");
    rep.w("checkdos: term_h = exp(-H) * (ams*rho + rho*ams) ");
  }
  rep.flush();

  // ADO 1 against E (B + B^H) E.
  Z2 b, bh, t1, p1, p2;
  for (Z2* x : {&b, &bh, &t1, &p1, &p2}) x->allocate(n, n);
  op_matrix(s, iorbsb, ispinb, isgnb == 1, b);
  op_matrix(s, iorbsb, ispinb, isgnb != 1, bh);
  blas::zgemm('N', 'N', n, n, n, kOne, e.data(), n, b.data(), n, kZero, t1.data(), n);
  blas::zgemm('N', 'N', n, n, n, kOne, t1.data(), n, e.data(), n, kZero, p1.data(), n);
  blas::zgemm('C', 'N', n, n, n, kOne, e.data(), n, bh.data(), n, kZero, t1.data(), n);
  blas::zgemm('N', 'N', n, n, n, kOne, t1.data(), n, e.data(), n, kZero, p2.data(), n);
  std::vector<char> tin, tpr;
  topology(rhoinp.ptr(1, 1, 1), nn, tin);
  tpr.assign(static_cast<size_t>(nn), 0);
  bool outside = false;
  for (int64_t k = 0; k < nn; ++k) {
    const size_t q = static_cast<size_t>(k);
    tpr[q] = (std::abs(p1.data()[k]) > kNonzero || std::abs(p2.data()[k]) > kNonzero) ? 1 : 0;
    outside = outside || (tin[q] == 1 && tpr[q] == 0);
  }
  rep.blank();
  if (tin == tpr) {
    rep.w("checkdos: rhoinp has same topology as term_r ");
  } else {
    rep.w("checkdos: topology of rhoinp differs from term_r ");
    rep.w(outside ? "checkdos: rhoinp is not compatiable with term_r "
                  : "checkdos: rhoinp is compatiable with term_r ");
  }
  rep.flush();
  rep.blank();

  // Every higher ADO: the lead operator of each drawer on the ADO below it
  // (left and right products), dressed by E from the left.
  Z2 op, x, l, r, el;
  for (Z2* y : {&op, &x, &l, &r, &el}) y->allocate(n, n);
  int64_t total_nz = 0;
  bool same_all = true;
  Partners walk;
  for (int32_t t = 2; t <= i1.ntier; ++t)
    for (int64_t i = m.nfirst(t); i <= m.nlast(t); ++i) {
      topology(rhoinp.ptr(1, 1, i), nn, tin);
      int64_t n_in = 0;
      for (char c : tin) n_in += c;
      tpr.assign(static_cast<size_t>(nn), 0);
      walk.list.clear();
      walk_coef(s, i, t, walk);
      for (const auto& pd : walk.list) {
        const int32_t d = pd.d;
        const Z2& g = gam[static_cast<size_t>(m.ilead(d) - 1)];
        const int32_t od = m.morbs(d), sd = m.mspin(d);
        // X = the partner, or its conjugate transpose when the table holds
        // it in that form
        const cplx* xp = rhoinp.ptr(1, 1, pd.partner);
        for (int32_t jj = 1; jj <= n; ++jj)
          for (int32_t ii = 1; ii <= n; ++ii)
            x(ii, jj) = pd.conj ? std::conj(xp[(jj - 1) + static_cast<int64_t>(ii - 1) * n])
                                : xp[(ii - 1) + static_cast<int64_t>(jj - 1) * n];
        for (int32_t q = 1; q <= norbs; ++q) {
          if (!offcor && q != od) continue;
          if (std::abs(g(od, q)) < kNonzero) continue;
          op_matrix(s, q, sd, m.mpm(d) == 1, op);
          blas::zgemm('N', 'N', n, n, n, kOne, op.data(), n, x.data(), n, kZero, l.data(), n);
          blas::zgemm('N', 'N', n, n, n, kOne, x.data(), n, op.data(), n, kZero, r.data(), n);
          for (Z2* y : {&l, &r}) {
            blas::zhemm('L', 'U', n, n, kOne, e.data(), n, y->data(), n, kZero, el.data(), n);
            for (int64_t k = 0; k < nn; ++k)
              if (std::abs(el.data()[k]) > kNonzero) tpr[static_cast<size_t>(k)] = 1;
          }
        }
      }
      int64_t n_h = 0;
      bool miss = false;
      for (int64_t k = 0; k < nn; ++k) {
        const size_t q = static_cast<size_t>(k);
        n_h += tpr[q];
        miss = miss || (tin[q] == 1 && tpr[q] == 0);
      }
      total_nz += n_h;
      if (miss) {
        rep.w("checkdos: ADO # ", i, " differs from term_h ");
        rep.w("checkdos: nonzeros in ADO ", n_in, " in term_h ", n_h);
        rep.flush();
        same_all = false;
      }
    }

  const int64_t total = (s.info3.nunk - 1) * nn;
  rep.blank();
  rep.w("checkdos: total ADO elements     = ", total);
  rep.w("checkdos: nonzero ADO elements   = ", total_nz);
  // a hierarchy without higher ADOs has nothing to compare: ratio 0
  rep.w("checkdos: sparsity ratio         = ",
        total > 0 ? static_cast<double>(total_nz) / static_cast<double>(total) : 0.0);
  rep.blank();
  rep.w(same_all ? "checkdos: topology of all ADOs same as term_h "
                 : "checkdos: topology of some ADOs differ from term_h ");
  rep.flush();
}

}  // namespace tirk
