/*
 * Turns the drawers into dense propagator tables and sparse lists of them. From the Hamiltonian it
 * forms the commutator L and its nonzero eigenpairs; one of two routes then builds the
 * propagators, either directly as functions of L or by inverting a matrix that includes a
 * second-order self-energy. The propagators are multiplied with the system operators, summed by
 * system operator over the slow or the fast drawers, and packed into lists above a cutoff.
 * Everything passes through the shared Matmod, where mslow and the drawer numbering must already
 * be set. A repeated call builds the tables again from zero.
 */
#include "adiabatic/prepare_ad.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "assembly/trun.hpp"
#include "io/report.hpp"
#include "reservoir/numbering.hpp"
#include "utility/liouville.hpp"

namespace tirk {

namespace {

constexpr cplx ci(0.0, 1.0);
// An absolute limit on the modulus, not scaled by the largest entry of a table.
constexpr double kCut = 1e-15;

using LMat = std::vector<cplx>;  // column-major square matrix

// The dense Liouville-space work of one call: the kept eigenpairs of L, and
// f(L) = f(0) I + U_nz diag(f(lambda) - f(0)) U_nz^H for a function of L
// (the eigenvectors of the zero eigenvalues span the rest of the space).
struct Liou {
  int n = 0;   // nrho
  int n2 = 0;  // nrho^2
  int nz = 0;  // nonzero eigenvalues
  // Borrowed from Matmod, not owned, so those arrays must stay in place while this struct is in
  // use. Eigenvector j is column j, with n2 rows, and belongs to lam[j].
  const cplx* u = nullptr;
  const double* lam = nullptr;
  // Read by the Born route; the eigen route works from the eigenpairs instead.
  LMat l;  // L itself

  LMat zero() const { return LMat(static_cast<size_t>(n2) * n2, cplx(0.0, 0.0)); }
  // f0 I + U_nz diag(g - f0) U_nz^H, g(j) the function at the j-th kept eigenvalue
  LMat function(cplx f0, const std::vector<cplx>& g) const {
    // Putting f(0) on the whole diagonal covers the zero-eigenvalue space without its vectors,
    // provided the kept columns are orthonormal. With f0 = 5 and one kept value g = 7 the result
    // is 5 I + 2 u u^H, which gives 7 along u and 5 across it.
    LMat r = zero();
    for (int k = 0; k < n2; ++k) r[static_cast<size_t>(k) * (n2 + 1)] = f0;
    if (nz == 0) return r;
    LMat w(static_cast<size_t>(n2) * nz);
    for (int j = 0; j < nz; ++j)
      for (int p = 0; p < n2; ++p)
        w[static_cast<size_t>(p) + static_cast<size_t>(j) * n2] =
            u[p + static_cast<ptrdiff_t>(j) * n2] * (g[static_cast<size_t>(j)] - f0);
    blas::zgemm('N', 'C', n2, n2, nz, cplx(1.0, 0.0), w.data(), n2, u, n2, cplx(1.0, 0.0), r.data(), n2);
    return r;
  }
  // The cost grows as n2^3, that is as n^6 in the size of H: doubling n makes one product 64 times
  // as expensive.
  LMat mul(const LMat& a, const LMat& b, cplx alpha = cplx(1.0, 0.0)) const {
    LMat c = zero();
    blas::zgemm('N', 'N', n2, n2, n2, alpha, a.data(), n2, b.data(), n2, cplx(0.0, 0.0), c.data(), n2);
    return c;
  }
  // 𝓛_x(A) (side 'L') or 𝓡_x(A) (side 'R'), x = 'N' or 'C'
  LMat super(char side, char x, const cplx* a) const {
    LMat r = zero();
    zhil2liou(side, x, n, a, n, r.data(), n2);
    return r;
  }
};

// (-1/b)^m through the scaled complex division
cplx neg_inv_pow(cplx b, int m) {
  // b must not be zero. m = 0 gives 1, and b = 2 with m = 3 gives (-0.5)^3 = -0.125.
  const cplx r = -(cplx(1.0, 0.0) / b);
  cplx p(1.0, 0.0);
  for (int k = 0; k < m; ++k) p *= r;
  return p;
}

// op_x(A) as a dense matrix: A^H for 'C'
LMat op_matrix(const cplx* a, int n, char x) {
  LMat b(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      b[static_cast<size_t>(i) + static_cast<size_t>(j) * n] =
          x == 'C' ? std::conj(a[j + static_cast<ptrdiff_t>(i) * n]) : a[i + static_cast<ptrdiff_t>(j) * n];
  return b;
}

// The indices that locate a drawer's exponent and coefficients, with m its multiplicity: the
// exponential carries the factor t^(m-1).
struct Drawer {
  int32_t isgn, iorbs, ispin, icor, ialf, m;
  char x;  // the operator enters as A^H for sign 1
};

Drawer drawer_of(const State& s, int32_t d) {
  const Matmod& m = s.matmod;
  return {m.mpm(d), m.morbs(d), m.mspin(d), m.mcor(d), m.ilead(d), m.mmfff(d), m.mpm(d) == 1 ? 'C' : 'N'};
}

// Decides whether exponents get an imaginary shift built from eleadinfty: for igroundsteady = 1,
// and for 2 or more when ltd2st is set. Both routes use this one answer, so they shift under the
// same conditions.
bool shifted(const State& s) {
  const int32_t ig = s.flagflow.igroundsteady;
  return ig == 1 || (ig >= 2 && s.adiabatic.ltd2st);
}

// Points at the first element of one operator inside zamsall; nothing is copied.
const cplx* operator_of(const State& s, int32_t iorbs, int32_t ispin) {
  return s.matmod.zamsall.ptr(1, 1, iorbs, ispin);
}

// First coefficient index of partner k of a drawer.
int32_t partner_index(const State& s, int32_t iorbs, int32_t k) {
  // Pairs are laid out column by column: with norbs = 3, iorbs = 2 and k = 3 give 2 + 3*2 = 8.
  // Without offcor k has no effect, and the callers then pass the single value k = iorbs.
  return s.bathcorr.offcor ? iorbs + s.info1.norbs * (k - 1) : iorbs;
}

// The tables of drawer d from its propagator K (n2 x n2) and partner
// coefficients zcb, zcd: COP K 𝓛_x(A), K 𝓡_x(A); POP K vec(op_x(A)).
void add_tables(State& s, const Liou& lv, int32_t d, const LMat& k, const cplx* a, char x, cplx zcb,
                cplx zcd) {
  // Adds to the tables instead of setting them, because with offcor several partners contribute to
  // one drawer. prepare_ad has to zero them beforehand.
  Matmod& m = s.matmod;
  const int n = lv.n, n2 = lv.n2;
  const LMat kl = lv.mul(k, lv.super('L', x, a));
  const LMat kr = lv.mul(k, lv.super('R', x, a));
  cplx* gl = m.zgelvl.ptr(1, 1, d);
  cplx* gr = m.zgelvr.ptr(1, 1, d);
  for (size_t p = 0; p < kl.size(); ++p) {
    gl[p] += zcb * kl[p];
    gr[p] += zcd * kr[p];
  }
  // The time-local form is much smaller: K acts on the operator read as a vector of n2 entries,
  // and the result fits one n x n table. Left and right share this vector and differ in the
  // coefficient.
  const LMat b = op_matrix(a, n, x);
  LMat y(static_cast<size_t>(n2));
  blas::zgemv('N', n2, n2, cplx(1.0, 0.0), k.data(), n2, b.data(), 1, cplx(0.0, 0.0), y.data(), 1);
  cplx* fl = m.zgefnl.ptr(1, 1, d);
  cplx* fr = m.zgefnr.ptr(1, 1, d);
  for (int p = 0; p < n2; ++p) {
    fl[p] += zcb * y[static_cast<size_t>(p)];
    fr[p] += zcd * y[static_cast<size_t>(p)];
  }
}

// The partner k is printed only with offcor, since otherwise it equals iorbs.
[[noreturn]] void zero_exponent(const State& s, cplx g, const Drawer& w, int32_t k) {
  report().blank();
  report().w("prepare_ad: error! zero zgama found ", g);
  if (s.bathcorr.offcor)
    report().w(w.isgn, w.iorbs, k, w.ispin, w.ialf, w.icor);
  else
    report().w(w.isgn, w.iorbs, w.ispin, w.ialf, w.icor);
  stop_run();
}

// Eigen route: K = (m-1)! (iL - gamma_k)^-m per partner, the coefficients
// -i cb and -i cd.
void eigen_route(State& s, const Liou& lv) {
  const Matmod& m = s.matmod;
  const int32_t norbs = s.info1.norbs;
  const bool sh = shifted(s);
  std::vector<cplx> g(static_cast<size_t>(std::max(lv.nz, 1)));
  for (int32_t d = 1; d <= s.info1.ndrawer; ++d) {
    const Drawer w = drawer_of(s, d);
    // The factorial comes from the integral of t^(m-1) exp(-(i lambda - gamma) t) over t from 0 to
    // infinity, which is (m-1)!/(i lambda - gamma)^m for Re gamma < 0. A multiplicity below 1
    // makes dfactorial end the run.
    const double fact = dfactorial(w.m - 1);
    const int32_t k0 = s.bathcorr.offcor ? 1 : w.iorbs, k1 = s.bathcorr.offcor ? norbs : w.iorbs;
    for (int32_t k = k0; k <= k1; ++k) {
      const int32_t p = partner_index(s, w.iorbs, k);
      cplx gam = m.cgama(p, w.ispin, w.icor, w.ialf, w.isgn);
      // The shift has to come before the zero test, because the shifted value is what the
      // propagator divides by at lambda = 0.
      if (sh) gam += ci * m.dipm(d) * m.eleadinfty(w.ialf, w.ispin);
      if (std::abs(gam) < 1e-12) zero_exponent(s, gam, w, k);
      const cplx zcb = -ci * fact * m.cb(p, w.ispin, w.icor, w.ialf, w.isgn);
      const cplx zcd = -ci * fact * m.cd(p, w.ispin, w.icor, w.ialf, w.isgn);
      // f(lambda) = 1/(i lambda - gamma)^m = (-1/(gamma - i lambda))^m
      for (int j = 0; j < lv.nz; ++j) g[static_cast<size_t>(j)] = neg_inv_pow(gam - ci * lv.lam[j], w.m);
      // For gamma = -2 and m = 2, f(0) is 0.5^2 = 0.25, and an eigenvalue of 2 gives 1/(2 + 2i)^2
      // = -0.125i.
      const LMat f = lv.function(neg_inv_pow(gam, w.m), g);
      // The operator is that of partner k, while the result is filed under drawer d.
      add_tables(s, lv, d, f, operator_of(s, k, w.ispin), w.x, zcb, zcd);
    }
  }
}

// Self-consistent Born route: the propagator of drawer d with the
// second-order self-energy of every reservoir term (and its first and
// second derivatives for terms of multiplicity 2 and 3).
void born_route(State& s, const Liou& lv) {
  const Matmod& m = s.matmod;
  const Info1& i1 = s.info1;
  const int32_t norbs = i1.norbs;
  const bool sh = shifted(s), offcor = s.bathcorr.offcor;
  const int n2 = lv.n2;
  LMat ident = lv.zero();
  for (int k = 0; k < n2; ++k) ident[static_cast<size_t>(k) * (n2 + 1)] = 1.0;
  std::vector<int> ipiv(static_cast<size_t>(n2));
  std::vector<cplx> work(static_cast<size_t>(n2) * n2);
  const int nz = lv.nz;
  std::vector<std::vector<cplx>> gl(3, std::vector<cplx>(static_cast<size_t>(nz) + 1)),
      gr(3, std::vector<cplx>(static_cast<size_t>(nz) + 1));
  for (int32_t d = 1; d <= i1.ndrawer; ++d) {
    const Drawer w = drawer_of(s, d);
    // The number of derivatives needed: multiplicity 1 uses the propagator itself, 2 its first
    // derivative and 3 its second.
    const int so = w.m - 1;
    if (so > 2) {
      report().blank();
      report().w("prepare_ad: error! im > 2 found for idraw = ", d);
      report().w("prepare_ad: code not available yet ");
      stop_run();
    }
    dfactorial(so);  // a multiplicity below 1 stops here
    // One propagator is built per drawer, at the exponent of its diagonal pair, and shared by the
    // partners below. The eigen route builds one per partner instead.
    const int32_t q = offcor ? w.iorbs + norbs * (w.iorbs - 1) : w.iorbs;
    cplx gd = m.cgama(q, w.ispin, w.icor, w.ialf, w.isgn);
    if (sh) gd += ci * m.dipm(d) * m.eleadinfty(w.ialf, w.ispin);

    // sig[t] collects the t-th derivative of the self-energy with respect to z = -i gamma_d, the
    // variable in G(z) = (z - L - Sigma(z))^-1.
    std::vector<LMat> sig(static_cast<size_t>(so + 1), lv.zero());
    for (int32_t sg = 1; sg <= i1.nsgn; ++sg)
      for (int32_t al = 1; al <= i1.nalf; ++al)
        for (int32_t sp = 1; sp <= i1.nspin; ++sp)
          for (int32_t io = 1; io <= norbs; ++io)
            for (int32_t jo = offcor ? 1 : io; jo <= (offcor ? norbs : io); ++jo) {
              // The two operators enter with opposite conjugation, so for io = jo they are an
              // operator and its adjoint.
              const char u = sg == 1 ? 'N' : 'C', v = sg == 1 ? 'C' : 'N';
              const cplx* pa = operator_of(s, io, sp);
              const cplx* qa = operator_of(s, jo, sp);
              LMat om = lv.super('L', u, pa);
              const LMat rr = lv.super('R', u, pa);
              // Left minus right multiplication turns om into the commutator with the outer
              // operator.
              for (size_t e = 0; e < om.size(); ++e) om[e] -= rr[e];
              const int32_t qq = offcor ? io + norbs * (jo - 1) : io;
              // weights at lambda = 0 (index nz) and at each kept eigenvalue
              for (int t = 0; t <= so; ++t) {
                std::fill(gl[static_cast<size_t>(t)].begin(), gl[static_cast<size_t>(t)].end(), cplx(0.0, 0.0));
                std::fill(gr[static_cast<size_t>(t)].begin(), gr[static_cast<size_t>(t)].end(), cplx(0.0, 0.0));
              }
              // The terms are first summed into one weight per eigenvalue, so the costly matrix
              // products below run once per operator pair and not once per term.
              for (int32_t c = 1; c <= i1.ncor; ++c) {
                const cplx b = m.cb(qq, sp, c, al, sg), dd = m.cd(qq, sp, c, al, sg);
                cplx gp = m.cgama(qq, sp, c, al, sg);
                if (sh) gp += ci * m.dpm(sg) * m.eleadinfty(al, sp);
                int mp = 1;
                const int32_t off = i1.nmats + i1.ndrude;
                // Terms up to nmats + ndrude have multiplicity 1; those beyond take theirs from
                // mfff1d, whose numbering starts again at 1.
                if (m.numfff > 0 && c > off) mp = m.mfff1d(c - off);
                for (int j = 0; j <= nz; ++j) {
                  const double lam = j < nz ? lv.lam[j] : 0.0;
                  const cplx bj = gd + gp - ci * lam;
                  // Successive derivatives with respect to z = -i gamma_d. Differentiating
                  // (-1/b)^p by b gives p (-1/b)^(p+1), and b changes by i per unit of z, hence
                  // the factors 1, i and -1. For mp = 1 and b = -2 the three weights are 0.5,
                  // 0.25i and -0.25.
                  const cplx wt[3] = {dfactorial(mp - 1) * neg_inv_pow(bj, mp),
                                      ci * dfactorial(mp) * neg_inv_pow(bj, mp + 1),
                                      -dfactorial(mp + 1) * neg_inv_pow(bj, mp + 2)};
                  for (int t = 0; t <= so; ++t) {
                    gl[static_cast<size_t>(t)][static_cast<size_t>(j)] += b * wt[t];
                    gr[static_cast<size_t>(t)][static_cast<size_t>(j)] += dd * wt[t];
                  }
                }
              }
              const LMat lq = lv.super('L', v, qa), rq = lv.super('R', v, qa);
              for (int t = 0; t <= so; ++t) {
                auto& a = gl[static_cast<size_t>(t)];
                auto& b = gr[static_cast<size_t>(t)];
                // The last entry, the weight at lambda = 0, is passed as f(0); function reads just
                // the first nz entries of the vector itself.
                const LMat fl = lv.function(a[static_cast<size_t>(nz)], a);
                const LMat fr = lv.function(b[static_cast<size_t>(nz)], b);
                // Omega [-i f_L 𝓛_v(Q) + i f_R 𝓡_v(Q)]
                LMat inner = lv.mul(fl, lq, -ci);
                const LMat r2 = lv.mul(fr, rq, ci);
                for (size_t e = 0; e < inner.size(); ++e) inner[e] += r2[e];
                const LMat add = lv.mul(om, inner);
                auto& st = sig[static_cast<size_t>(t)];
                for (size_t e = 0; e < st.size(); ++e) st[e] += add[e];
              }
            }

    // G = (-i gamma_d I - L - Sigma_0)^-1
    LMat g = lv.zero();
    for (size_t e = 0; e < g.size(); ++e) g[e] = -lv.l[e] - sig[0][e] - ci * gd * ident[e];
    // A nonzero info, for instance from an exactly zero pivot, means there is no usable inverse,
    // so the run ends before the tables take anything from it.
    int info = blas::zgetrf(n2, n2, g.data(), n2, ipiv.data());
    if (info != 0) {
      report().blank();
      report().w("prepare_ad: error with zgetrf for calculation of zlu ", info);
      report().w("prepare_ad: idraw = ", d);
      stop_run();
    }
    // Overwrites the LU factors with the inverse and needs the pivots from zgetrf. The size limit
    // in prepare_ad keeps the workspace length n2*n2 within int.
    info = blas::zgetri(n2, g.data(), n2, ipiv.data(), work.data(), n2 * n2);
    if (info != 0) {
      report().blank();
      report().w("prepare_ad: error with zgetri for calculation of zlu ", info);
      report().w("prepare_ad: idraw = ", d);
      stop_run();
    }
    LMat k;
    // The prefactors make K agree with the eigen route when Sigma vanishes. Then G = -i/(iL -
    // gamma), so iG, -G^2 and -2iG^3 equal 1/(iL - gamma), its square and twice its cube.
    if (so == 0) {
      k = g;
      for (auto& e : k) e *= ci;
    } else {
      LMat one_s1 = ident;  // I - Sigma_1
      for (size_t e = 0; e < one_s1.size(); ++e) one_s1[e] -= sig[1][e];
      // This is minus the first derivative of G: differentiating z - L - Sigma(z) puts I - Sigma_1
      // between two factors of G.
      const LMat gsg = lv.mul(lv.mul(g, one_s1), g);  // G (I - S1) G
      if (so == 1) {
        k = gsg;
        for (auto& e : k) e = -e;
      } else {
        // The two parts of the second derivative of G: 2 G(I - S1)G(I - S1)G from differentiating
        // the outer factors, and G S2 G from differentiating Sigma_1.
        const LMat a = lv.mul(lv.mul(gsg, one_s1), g, cplx(2.0, 0.0));
        const LMat b = lv.mul(lv.mul(g, sig[2]), g);
        // Gives k its size; the loop then overwrites the entries.
        k = a;
        for (size_t e = 0; e < k.size(); ++e) k[e] = -ci * (a[e] + b[e]);
      }
    }
    const int32_t k0 = offcor ? 1 : w.iorbs, k1 = offcor ? norbs : w.iorbs;
    for (int32_t kk = k0; kk <= k1; ++kk) {
      const int32_t p = partner_index(s, w.iorbs, kk);
      // No factorial here, unlike in the eigen route, because the derivatives already contain it,
      // as the factor 2 for multiplicity 3 shows.
      const cplx zcb = -ci * m.cb(p, w.ispin, w.icor, w.ialf, w.isgn);
      const cplx zcd = -ci * m.cd(p, w.ispin, w.icor, w.ialf, w.isgn);
      add_tables(s, lv, d, k, operator_of(s, kk, w.ispin), w.x, zcb, zcd);
    }
  }
}

// Entries of an nr x nr matrix above the cutoff.
int32_t count_above(const cplx* a, int64_t nr) {
  // The test has to match the one in store_list, because list lengths come from these counts. A
  // NaN fails both, so it is neither counted nor stored.
  int32_t c = 0;
  for (int64_t e = 0; e < nr * nr; ++e)
    if (std::abs(a[e]) > kCut) ++c;
  return c;
}

// Row, column and value lists of length len x ncol: allocated when absent,
// enlarged (contents dropped) when an earlier call left them shorter.
template <class T>
void fit_list(Array<T, 2>& a, const char* name, int32_t len, int32_t ncol) {
  // With no entries to hold, the array is left as it is and may stay unallocated. Resizing has to
  // come before the packing, since the old contents are lost.
  if (len <= 0) return;
  if (a.allocated() && a.extent(1) >= len && a.extent(2) == ncol) return;
  release(a);
  request(a, name, len, ncol);
}

// One table (nr x nr, column-major) into rows/columns/values at list
// column c, with per-column starts and counts when given; returns the count.
int32_t store_list(const cplx* a, int32_t nr, I2* irow, I2* icol, Z2* val, int32_t c,
                   const cplx* second = nullptr, Z2* val2 = nullptr, I2* ind = nullptr,
                   I2* nnc = nullptr) {
  // Scanning by columns keeps the entries of one column together, so ind and nnc can describe it
  // by a start and a length. If column 1 is empty and column 2 has entries in rows 1 and 3, ind
  // holds -1, 1 and nnc holds 0, 2.
  int32_t k = 0;
  for (int32_t j = 1; j <= nr; ++j) {
    if (ind) {
      (*ind)(j, c) = -1;
      (*nnc)(j, c) = 0;
    }
    for (int32_t i = 1; i <= nr; ++i) {
      const int64_t e = (i - 1) + static_cast<int64_t>(j - 1) * nr;
      if (!(std::abs(a[e]) > kCut)) continue;
      ++k;
      (*irow)(k, c) = i;
      (*icol)(k, c) = j;
      (*val)(k, c) = a[e];
      // The second table is read on the pattern of the first: its value is stored where the first
      // exceeds the cutoff, however small it is itself.
      if (val2) (*val2)(k, c) = second[e];
      if (ind) {
        if ((*ind)(j, c) < 0) (*ind)(j, c) = k;
        ++(*nnc)(j, c);
      }
    }
  }
  return k;
}

// The stages depend on each other: the sums must exist before they are counted, the counts set the
// list lengths, and the lists must be long enough before packing. mslow is read here, so the slow
// set must have been chosen.
void sums_and_lists(State& s) {
  Matmod& m = s.matmod;
  auto& rep = report();
  const Info1& i1 = s.info1;
  const int32_t n = i1.nrho, n2 = n * n, nd = i1.ndrawer, ns = i1.nsopr;
  const int64_t sz1 = static_cast<int64_t>(n) * n, sz2 = static_cast<int64_t>(n2) * n2;

  // 1. Sums over the selected drawers of each system operator: the slow
  // ones with lad_fast (whose upward ADOs are eliminated above ntier), the
  // fast ones without it.
  for (auto* a : {&m.zgefnl_sop, &m.zgefnr_sop}) {
    request(*a, "zgefnl_sop", n, n, ns);
    std::fill(a->data(), a->data() + a->size(), cplx(0.0, 0.0));
  }
  for (auto* a : {&m.zgelvl_sop, &m.zgelvr_sop}) {
    request(*a, "zgelvl_sop", n2, n2, ns);
    std::fill(a->data(), a->data() + a->size(), cplx(0.0, 0.0));
  }
  const int32_t want = s.adiabatic.lad_fast ? 1 : 0;
  for (int32_t isgn = 1; isgn <= i1.nsgn; ++isgn)
    for (int32_t ispin = 1; ispin <= i1.nspin; ++ispin)
      for (int32_t iorbs = 1; iorbs <= i1.norbs; ++iorbs) {
        // Reservoirs and expansion terms that share sign, orbital and spin belong to one system
        // operator, so their tables add up in one place.
        const int32_t so = look4sysopr(s, isgn, iorbs, ispin);
        for (int32_t ialf = 1; ialf <= i1.nalf; ++ialf)
          for (int32_t icor = 1; icor <= i1.ncor; ++icor) {
            const int32_t d = look4drawer(s, isgn, ialf, iorbs, ispin, icor);
            // A system operator with no selected drawer keeps a zero table and later gets a count
            // of 0.
            if (m.mslow(d) != want) continue;
            for (int64_t e = 0; e < sz1; ++e) {
              m.zgefnl_sop.ptr(1, 1, so)[e] += m.zgefnl.ptr(1, 1, d)[e];
              m.zgefnr_sop.ptr(1, 1, so)[e] += m.zgefnr.ptr(1, 1, d)[e];
            }
            for (int64_t e = 0; e < sz2; ++e) {
              m.zgelvl_sop.ptr(1, 1, so)[e] += m.zgelvl.ptr(1, 1, d)[e];
              m.zgelvr_sop.ptr(1, 1, so)[e] += m.zgelvr.ptr(1, 1, d)[e];
            }
          }
      }

  // 2.-5. Counts and list lengths.
  auto max_count = [](const Z3& a, int32_t nr, int32_t ncol) {
    // The lists have one column per table, so their common length must fit the fullest table.
    int32_t mx = 0;
    for (int32_t c = 1; c <= ncol; ++c) mx = std::max(mx, count_above(a.ptr(1, 1, c), nr));
    return mx;
  };
  const int32_t cfl = max_count(m.zgefnl, n, nd), cfr = max_count(m.zgefnr, n, nd);
  rep.w("prepare_ad: max nonzero elements in zgefnl    ", cfl);
  rep.w("prepare_ad: max nonzero elements in zgefnr    ", cfr);
  rep.flush();
  const int32_t clvl = max_count(m.zgelvl, n2, nd), clvr = max_count(m.zgelvr, n2, nd);
  rep.w("prepare_ad: max nonzero elements in zgelvl    ", clvl);
  rep.w("prepare_ad: max nonzero elements in zgelvr    ", clvr);
  rep.flush();
  const int32_t csl = max_count(m.zgefnl_sop, n, ns), csr = max_count(m.zgefnr_sop, n, ns);
  rep.w("prepare_ad: max nonzero elements in zgefnl_sop ", csl);
  rep.w("prepare_ad: max nonzero elements in zgefnr_sop ", csr);
  rep.w("prepare_ad: total number of elements           ", n * n);
  rep.flush();
  const int32_t cvl = max_count(m.zgelvl_sop, n2, ns), cvr = max_count(m.zgelvr_sop, n2, ns);
  rep.w("prepare_ad: max nonzero elements in zgelvl_sop ", cvl);
  rep.w("prepare_ad: max nonzero elements in zgelvr_sop ", cvr);
  rep.w("prepare_ad: total number of elements           ", static_cast<int64_t>(n2) * n2);
  rep.flush();

  // A repeated call (a later Hamiltonian) may need longer lists than the
  // first one made: every list that is too short is made anew.
  const int32_t nzgf = std::max(cfl, cfr), nsop = std::max(csl, csr);
  request(m.nnz_zgf, "nnz_zgf", nd);
  fit_list(m.irow_zgf, "irow_zgf", nzgf, nd);
  fit_list(m.icol_zgf, "icol_zgf", nzgf, nd);
  fit_list(m.cval_zgfl, "cval_zgfl", nzgf, nd);
  fit_list(m.cval_zgfr, "cval_zgfr", nzgf, nd);
  request(m.nnz_lvl, "nnz_lvl", nd);
  request(m.nnz_lvr, "nnz_lvr", nd);
  fit_list(m.irow_lvl, "irow_lvl", clvl, nd);
  fit_list(m.icol_lvl, "icol_lvl", clvl, nd);
  fit_list(m.cval_lvl, "cval_lvl", clvl, nd);
  fit_list(m.irow_lvr, "irow_lvr", clvr, nd);
  fit_list(m.icol_lvr, "icol_lvr", clvr, nd);
  fit_list(m.cval_lvr, "cval_lvr", clvr, nd);
  request(m.ind_lvl, "ind_lvl", n2, nd);
  request(m.nnc_lvl, "nnc_lvl", n2, nd);
  request(m.ind_lvr, "ind_lvr", n2, nd);
  request(m.nnc_lvr, "nnc_lvr", n2, nd);
  request(m.nnz_sop, "nnz_sop", ns);
  fit_list(m.irow_sop, "irow_sop", nsop, ns);
  fit_list(m.icol_sop, "icol_sop", nsop, ns);
  fit_list(m.cval_sopl, "cval_sopl", nsop, ns);
  fit_list(m.cval_sopr, "cval_sopr", nsop, ns);
  request(m.nnz_lvlsop, "nnz_lvlsop", ns);
  request(m.nnz_lvrsop, "nnz_lvrsop", ns);
  fit_list(m.irow_lvlsop, "irow_lvlsop", cvl, ns);
  fit_list(m.icol_lvlsop, "icol_lvlsop", cvl, ns);
  fit_list(m.cval_lvlsop, "cval_lvlsop", cvl, ns);
  fit_list(m.irow_lvrsop, "irow_lvrsop", cvr, ns);
  fit_list(m.icol_lvrsop, "icol_lvrsop", cvr, ns);
  fit_list(m.cval_lvrsop, "cval_lvrsop", cvr, ns);

  // 6.-7. The lists (a table whose every entry is below the cutoff has a
  // count of 0, its lists stay as they are).
  for (int32_t d = 1; d <= nd; ++d) {
    // the pattern of the left table carries both time-local values
    m.nnz_zgf(d) = count_above(m.zgefnl.ptr(1, 1, d), n) == 0
                       ? 0
                       : store_list(m.zgefnl.ptr(1, 1, d), n, &m.irow_zgf, &m.icol_zgf, &m.cval_zgfl, d,
                                    m.zgefnr.ptr(1, 1, d), &m.cval_zgfr);
    // Needed when clvl or clvr is 0: store_list is then skipped and would leave starts and counts
    // from an earlier call in place.
    for (int32_t j = 1; j <= n2; ++j) {
      m.ind_lvl(j, d) = -1;
      m.nnc_lvl(j, d) = 0;
      m.ind_lvr(j, d) = -1;
      m.nnc_lvr(j, d) = 0;
    }
    m.nnz_lvl(d) = clvl == 0 ? 0
                             : store_list(m.zgelvl.ptr(1, 1, d), n2, &m.irow_lvl, &m.icol_lvl, &m.cval_lvl, d,
                                          nullptr, nullptr, &m.ind_lvl, &m.nnc_lvl);
    m.nnz_lvr(d) = clvr == 0 ? 0
                             : store_list(m.zgelvr.ptr(1, 1, d), n2, &m.irow_lvr, &m.icol_lvr, &m.cval_lvr, d,
                                          nullptr, nullptr, &m.ind_lvr, &m.nnc_lvr);
  }
  for (int32_t so = 1; so <= ns; ++so) {
    // nsop is a maximum over the operators, so 0 means that the lists may not exist. A single
    // empty operator still goes through store_list, which returns 0 for it.
    m.nnz_sop(so) = nsop == 0 ? 0
                              : store_list(m.zgefnl_sop.ptr(1, 1, so), n, &m.irow_sop, &m.icol_sop, &m.cval_sopl,
                                           so, m.zgefnr_sop.ptr(1, 1, so), &m.cval_sopr);
    m.nnz_lvlsop(so) = cvl == 0 ? 0
                                : store_list(m.zgelvl_sop.ptr(1, 1, so), n2, &m.irow_lvlsop, &m.icol_lvlsop,
                                             &m.cval_lvlsop, so);
    m.nnz_lvrsop(so) = cvr == 0 ? 0
                                : store_list(m.zgelvr_sop.ptr(1, 1, so), n2, &m.irow_lvrsop, &m.icol_lvrsop,
                                             &m.cval_lvrsop, so);
  }

  // 8. Maps of the Liouville index.
  request(m.nlvrow, "nlvrow", n2);
  request(m.nlvcol, "nlvcol", n2);
  request(m.nnrc2v, "nnrc2v", n, n);
  request(m.ncrc2v, "ncrc2v", n, n);
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      // Column-major numbering from 1: for n = 3, element (2, 3) becomes 2 + 3*2 = 8. nnrc2v is
      // looked up by row and column, ncrc2v by column and row, so ncrc2v(3, 2) is 8 as well.
      const int32_t k = i + n * (j - 1);
      m.nlvrow(k) = i;
      m.nlvcol(k) = j;
      m.nnrc2v(i, j) = k;
      m.ncrc2v(j, i) = k;
    }
}

}  // namespace

// Arguments 0 and 1 give 1. The double result is exact up to 22! and becomes infinite from 171!
// on. A negative argument ends the run, which the routes use to catch a multiplicity below 1.
double dfactorial(int32_t n) {
  if (n < 0) {
    report().blank();
    report().w("dfactorial: error! input is negative ", n);
    stop_run();
  }
  double out = 1.0;
  for (int32_t k = 2; k <= n; ++k) out *= k;
  return out;
}

void prepare_ad(State& s) {
  auto& rep = report();
  Matmod& m = s.matmod;
  if (!s.adiabatic.lad) {
    rep.blank();
    rep.w("prepare_ad: error entrance ", s.adiabatic.lad);
    stop_run();
  }
  rep.w("prepare_ad: cutoff adopted = ", kCut);
  rep.flush();
  const Info1& i1 = s.info1;
  const int32_t n = i1.nrho, n2 = n * n, nd = i1.ndrawer;
  // The limit corresponds to nrho = 64. At that size one n2 x n2 complex table takes 4096^2 * 16
  // bytes = 256 MiB, and zgelvl and zgelvr each hold one per drawer.
  if (n2 > 4096) {
    rep.blank();
    rep.w("prepare_ad: error! Liouville space too large for the adiabatic tables, nrho^2 = ", n2);
    stop_run();
  }

  // 2. H.
  const int32_t ig = s.flagflow.igroundsteady;
  std::vector<cplx> h(static_cast<size_t>(n) * n);
  // dhs is added unless igroundsteady is 0, in which case it is not read.
  for (int64_t e = 0; e < static_cast<int64_t>(h.size()); ++e)
    h[static_cast<size_t>(e)] = m.hs.data()[e] + (ig == 0 ? cplx(0.0, 0.0) : m.dhs.data()[e]);
  if (ig != 0 && ig != 1 && s.adiabatic.ltd2st) {
    rep.blank();
    rep.w("prepare_ad: ltd2st=T found, use chemical potential shift ");
    rep.w("            at t=infty for time-dependent phase of C(t)  ");
  }

  // 3.-4. L and its kept eigenpairs.
  Liou lv;
  // super sizes its result from n and n2, so both must be set before L is formed.
  lv.n = n;
  lv.n2 = n2;
  lv.l = lv.super('L', 'N', h.data());
  {
    // Subtracting right from left multiplication by H gives the commutator. The inner block frees
    // this dense matrix before the eigenvalue work starts.
    const LMat r = lv.super('R', 'N', h.data());
    for (size_t e = 0; e < r.size(); ++e) lv.l[e] -= r[e];
  }
  // Has to come before the pointers are taken, since the count, vectors and eigenvalues read below
  // belong to the Hamiltonian passed here.
  trun_eigen(s, h.data(), "prepare_ad");
  lv.nz = m.nnzeig;
  lv.u = m.zmatder.data();
  lv.lam = m.dvalder.data();
  rep.w("prepare_ad: ", m.nnzeig, " out of ", n2, " eigenvalues are nonzero ");
  rep.flush();

  // 4.-7. The per-drawer tables.
  for (auto* a : {&m.zgefnl, &m.zgefnr}) {
    request(*a, "zgefnl", n, n, nd);
    // The routes add into these tables, so values left from an earlier Hamiltonian would otherwise
    // be summed in.
    std::fill(a->data(), a->data() + a->size(), cplx(0.0, 0.0));
  }
  for (auto* a : {&m.zgelvl, &m.zgelvr}) {
    request(*a, "zgelvl", n2, n2, nd);
    std::fill(a->data(), a->data() + a->size(), cplx(0.0, 0.0));
  }
  // Both routes fill the same four tables, so the steps after this do not depend on the choice.
  // The Born route stops at multiplicities above 3; the eigen route has no such bound.
  if (s.adiabatic.lscba_ad)
    born_route(s, lv);
  else
    eigen_route(s, lv);

  // 8. Sums, lists, maps, closing lines.
  sums_and_lists(s);
  rep.blank();
  // Both forms have been built and packed by now whatever lcop_ad says; here the switch changes
  // nothing but the message.
  if (s.adiabatic.lcop_ad) {
    rep.w("prepare_ad: lcop_ad=T ");
    rep.w("prepare_ad: use zgelvl, zgelvr, zgelvl_sop, zgelvr_sop ");
  } else {
    rep.w("prepare_ad: lcop_ad=F ");
    rep.w("prepare_ad: use zgefnl, zgefnr, zgefnl_sop, zgefnr_sop ");
  }
  rep.flush();
  rep.blank();
  rep.w("prepare_ad: completed ");
  rep.flush();
}

}  // namespace tirk
