/*
 * Prints diagnostics of the densely stored ADOs, where ADO 1 is the density matrix and each higher
 * tier t spans nfirst(t) to nlast(t). checkrho_dense runs the positivity test, the element maxima
 * and the tier statistics on every call, and the longer reports by debug switch. Sizes of whole
 * ADOs come from magnitude, the largest element modulus, while ado_drawers gives the t - 1 drawers
 * that label an ADO of tier t. The ADOs themselves are only read, but checkrho_top_tier may raise
 * the threshold dchkbig in the shared state. A failed diagonalization or a non-positive idiffchk
 * stops the run.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/ado_store.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "hierarchy/checks.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"
#include "io/textfile.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

// Largest max of two moduli, a NaN winning: a broken ADO must show as
// such, not as a small one.
inline double nanmax(double a, double b) {
  // Both tests are needed because a comparison with NaN is false: without the second, a NaN in b
  // would be dropped in favour of a.
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  return b > a ? b : a;
}

// Largest element modulus of ADO k (NaN when an element is NaN).
double magnitude(const State& s, int64_t k) {
  const DenseAdosC st = dense_ados(s.matmod.rho);
  const cplx* p = st.ado(k);
  double a = 0.0;
  // Starting from zero, an ADO without nonzero elements has size 0.
  for (int64_t q = 0; q < st.nn; ++q) a = nanmax(a, std::abs(p[q]));
  return a;
}

void print_ado(const State& s, int64_t k) {
  const int32_t nrho = s.info1.nrho;
  std::vector<double> work(static_cast<size_t>(nrho) * nrho);
  cmatout(nrho, nrho, dense_ados(s.matmod.rho).ado(k), work.data());
}

// Looks up one property for each drawer of ADO i and keeps the drawer order, so lists made from
// different maps match position by position. At tier 3 with drawers 4 and 7 the result is map(4),
// map(7).
std::vector<int32_t> map_drawers(const State& s, int64_t i, int32_t t, const I1& map) {
  const int32_t* d = ado_drawers(s, i, t);
  std::vector<int32_t> v;
  for (int32_t j = 0; j < t - 1; ++j) v.push_back(map(d[j]));
  return v;
}

// Diagonal and eigenvalues of the reduced density matrix.
void checkrho_positivity(const State& s) {
  auto& rep = report();
  const int32_t nrho = s.info1.nrho;
  const Z3& rho = s.matmod.rho;
  rep.blank();
  rep.w("checkrho: check density matrix rho0 ");
  for (int32_t i = 1; i <= nrho; ++i)
    if (rho(i, i, 1).real() < 0.0) rep.w("checkrho: Warning, negative diag. ", i, rho(i, i, 1).real());
  // A non-negative diagonal is not enough: a 2 x 2 matrix with 0.5 on the diagonal and 0.6 beside
  // it passes the loop above but has the eigenvalue -0.1.
  check_rho_eigenvalues("checkrho", nrho, rho.ptr(1, 1, 1));
}

// Size classes of the element and ADO magnitudes.
constexpr double kSizeClass[4] = {1e-5, 1e-6, 1e-7, 1e-8};

// Elementwise maxima over all ADOs, counted by size class.
void checkrho_elements(const State& s) {
  auto& rep = report();
  const int32_t nrho = s.info1.nrho;
  const int64_t nunk = s.info3.nunk;
  const Z3& rho = s.matmod.rho;
  D2 mx;
  // The maxima rely on the array being zeroed by allocate.
  mx.allocate(nrho, nrho);
  // ADO 1 is included, so the density matrix itself takes part in these maxima.
  for (int64_t k = 1; k <= nunk; ++k)
    for (int32_t j = 1; j <= nrho; ++j)
      for (int32_t i = 1; i <= nrho; ++i) mx(i, j) = nanmax(mx(i, j), std::abs(rho(i, j, k)));
  rep.blank();
  rep.w("checkrho: maximal values for elements of all density matrices");
  amatout(nrho, nrho, mx.data());
  int32_t cnt[4] = {0, 0, 0, 0};
  // The classes are cumulative: a maximum of 2e-6 misses the first class and counts in the other
  // three. A NaN compares false and counts in none.
  for (double v : mx)
    for (int c = 0; c < 4; ++c) cnt[c] += v >= kSizeClass[c] ? 1 : 0;
  const int32_t n2 = nrho * nrho;
  rep.w("checkrho: overall elements ", n2);
  for (int c = 0; c < 4; ++c)
    rep.f("('# of elements larger than ', e12.4e2, I8, ' percent ', f8.3)", kSizeClass[c], cnt[c],
          100.0 * cnt[c] / n2);
  rep.flush();
}

// ADO sizes of every tier, counted by size class.
void checkrho_tiers(const State& s) {
  auto& rep = report();
  const Matmod& m = s.matmod;
  rep.blank();
  rep.w("checkrho: check level of significance of rho at each tier");
  for (int32_t t = 2; t <= s.info1.ntier; ++t) {
    const int64_t n = m.nlast(t) - m.nfirst(t) + 1;
    int64_t cnt[4] = {0, 0, 0, 0};
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const double a = magnitude(s, k);
      // Cumulative from the other side: a size of 5e-8 counts for 1e-5, 1e-6 and 1e-7 but not for
      // 1e-8. A NaN size again enters no class, so the counts do not include broken ADOs.
      for (int c = 0; c < 4; ++c) cnt[c] += a <= kSizeClass[c] ? 1 : 0;
    }
    rep.w("itier = ", t, " # of ADOs ", n);
    for (int c = 0; c < 4; ++c)
      rep.f("('# of ADOs smaller than ', e12.4e2, I8, ' percent ', f8.3)", kSizeClass[c], cnt[c],
            100.0 * static_cast<double>(cnt[c]) / static_cast<double>(n));
  }
  rep.flush();
}

// Significant ADOs of the top tier and their long-memory drawers (lchkbig).
void checkrho_top_tier(State& s) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const Debug& dbg = s.debug;
  const int32_t ntier = s.info1.ntier;
  double& dchk = s.debug.dchkbig;
  // The floor is written through the reference into the debug group, so the raised value stays
  // there after this call. A threshold of 0 becomes 1e-8, which keeps the file from listing every
  // ADO.
  dchk = std::max(dchk, 1e-8);
  const int32_t t = ntier;
  TextWriter big("ado_big.data");
  rep.blank();
  rep.w("checkrho: writing significant ADOs at tier", t, "to <ado_big.data> ");
  rep.w("checkrho: dchkbig = ", dchk);
  rep.w("checkrho: lni, iball, mpm, morbs, mspin, ilead, mcor ");
  if (t >= 2)
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const double a = magnitude(s, k);
      // Skipping on "smaller" rather than keeping on "larger" means that an ADO with a NaN size is
      // also written.
      if (a < dchk) continue;
      const int32_t* d = ado_drawers(s, k, t);
      // Each drawer gets its own line that repeats the ADO number, so an ADO of tier 4 fills three
      // lines.
      for (int32_t j = 1; j <= t - 1; ++j) {
        const int32_t dd = d[j - 1];
        big.f("(I10, 1x, I2, 1x, I1, 1x, I1, 1x, I1, 1x, I2, 1x, I4)", k, j, m.mpm(dd),
              m.morbs(dd), m.mspin(dd), m.ilead(dd), m.mcor(dd));
      }
      big.flush();
    }
  big.close();
  rep.w("checkrho: writing to <ado_big.data> finished");

  const int32_t ncount = dbg.nchkcount, nlong = dbg.nchklong;
  // Indexed by the number of long-memory drawers, which runs from 0 to t - 1; ntier slots are
  // therefore enough.
  std::vector<double> sum(static_cast<size_t>(std::max(ntier, 1)), 0.0);
  std::vector<int64_t> num(static_cast<size_t>(std::max(ntier, 1)), 0);
  int64_t tested = 0;
  double v = 0.0;
  std::vector<double> mags;
  if (t >= 2)
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const int32_t* d = ado_drawers(s, k, t);
      int32_t nl = 0;
      for (int32_t j = 0; j < t - 1; ++j) {
        const int32_t c = m.mcor(d[j]);
        // Long memory means index 1 or one of the last nlong - 1 indices: with ncor = 10 and nlong
        // = 3 these are 1, 9 and 10.
        nl += (c == 1 || c > i1.ncor + 1 - nlong) ? 1 : 0;
      }
      const double a = magnitude(s, k);
      mags.push_back(a);
      // Only ADOs with too few long-memory drawers enter the tested group, and v becomes the
      // largest size among them.
      if (nl < ncount) {
        ++tested;
        v = std::max(v, a);
      }
      // Sizes are summed here and divided by the count when printed, so the last column of the
      // table is a mean, not a maximum.
      sum[static_cast<size_t>(nl)] += a;
      num[static_cast<size_t>(nl)] += 1;
    }
  rep.blank();
  rep.w("checkrho: test ADOs with less than ", ncount);
  rep.w("checkrho: components of the most   ", nlong, " longest memory time");
  rep.w("checkrho: # of ADOs                ", tested);
  rep.w("checkrho: largest value            ", v);
  rep.blank();
  rep.w("checkrho: relative significance of ADOs with ni long memory components");
  rep.w("checkrho: ni, lnum_ado, dval_ado");
  for (int32_t k = 0; k <= ntier - 1; ++k)
    rep.f("('checkrho: ', I2, 1x, I9, 1x, e12.3e2)", k, num[static_cast<size_t>(k)],
          sum[static_cast<size_t>(k)] / static_cast<double>(num[static_cast<size_t>(k)]));
  // This needs a second pass over the saved sizes because v is final only after the first loop.
  // Any size above v belongs to an ADO outside the tested group. If there is none, w keeps the
  // value v.
  int64_t larger = 0;
  double w = v;
  for (double a : mags)
    if (a > v) {
      ++larger;
      w = std::max(w, a);
    }
  rep.blank();
  rep.w("checkrho: # of ADOs even larger    ", larger);
  rep.w("checkrho: largest value            ", w);
  rep.flush();
}

// Largest element among ADOs with two memory terms of one operator
// (lchksame).
void checkrho_same_operator(const State& s) {
  auto& rep = report();
  const Matmod& m = s.matmod;
  const int32_t ntier = s.info1.ntier;
  // Lies below every possible size, so the first ADO that qualifies is taken even if all its
  // elements are zero.
  double best = -1.0e9;
  int32_t btier = 0;
  int64_t bado = 0;
  // Two terms of one operator need two drawers, which exist from tier 3 on.
  for (int32_t t = 3; t <= ntier; ++t)
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const int32_t* d = ado_drawers(s, k, t);
      bool two = false;
      // Each drawer is compared with the one before it, so a pair is found when its two drawers
      // are neighbours in the list. Sign, orbital, spin and lead select the operator; the memory
      // index plays no part.
      for (int32_t j = 1; j < t - 1; ++j)
        two = two || look4operator(s, m.mpm(d[j]), m.morbs(d[j]), m.mspin(d[j]), m.ilead(d[j])) ==
                         look4operator(s, m.mpm(d[j - 1]), m.morbs(d[j - 1]), m.mspin(d[j - 1]),
                                       m.ilead(d[j - 1]));
      if (!two) continue;
      const double a = magnitude(s, k);
      if (a > best) {
        best = a;
        btier = t;
        bado = k;
      }
    }
  rep.blank();
  rep.w(" maximal element from 'identical' operators at tier ", btier);
  rep.w(" absolute value ", best);
  rep.w(" isgn,  iorbs,  ispin,  ialf,  imats ");
  // btier is still 0 if no ADO qualified; there are then no drawers to print, and the value shown
  // above is the starting -1.0e9.
  if (btier > 0) {
    const int32_t* d = ado_drawers(s, bado, btier);
    for (int32_t j = 0; j < btier - 1; ++j)
      rep.f("(1x, 4(I2, 2x), I6)", m.mpm(d[j]), m.morbs(d[j]), m.mspin(d[j]), m.ilead(d[j]),
            m.mcor(d[j]));
  }
  rep.flush();
}

// Significance by the distance of memory indices (lchkmm).
void checkrho_cross_memory(const State& s) {
  auto& rep = report();
  const Info1& i1 = s.info1;
  const Matmod& m = s.matmod;
  const Debug& dbg = s.debug;
  const int32_t ntier = s.info1.ntier;
  const int32_t nd = dbg.idiffchk;
  rep.blank();
  rep.w(" check level of significance for the cross-memory terms ");
  rep.w(" idiffchk = ", nd);
  // Must come before the tables are sized, since nd is their largest index.
  if (nd < 1) {
    rep.w(" error! non-positive idiffchk : ", nd);
    stop_run();
  }
  // The index is the distance itself, from 1 to nd; slot 0 stays unused.
  std::vector<double> dmax(static_cast<size_t>(nd) + 1, 0.0);
  std::vector<int32_t> c1(static_cast<size_t>(nd) + 1, 0), c2(static_cast<size_t>(nd) + 1, 0);
  for (int32_t t = 3; t <= ntier; ++t)
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const int32_t* d = ado_drawers(s, k, t);
      int32_t big = -1, lo = 0, hi = 0;
      for (int32_t a = 0; a < t - 1; ++a)
        for (int32_t b = a + 1; b < t - 1; ++b) {
          const int32_t ma = m.mcor(d[a]), mb = m.mcor(d[b]);
          // A pair counts only if both memory indices lie above ndrude. With ndrude = 1 and
          // indices 1, 3 and 7 only the pair 3, 7 remains, giving distance 4, lo = 3 and hi = 7.
          if (ma <= i1.ndrude || mb <= i1.ndrude) continue;
          const int32_t dist = std::abs(ma - mb);
          if (dist > big) {
            big = dist;
            lo = std::min(ma, mb);
            hi = std::max(ma, mb);
          }
        }
      // Leaves out ADOs without a usable pair (big is still -1), those whose pairs all have equal
      // indices (0), and those with a distance beyond the table.
      if (big < 1 || big > nd) continue;
      const double a = magnitude(s, k);
      // The index pair is stored together with the maximum it belongs to. A distance that no
      // nonzero ADO reaches keeps zeros in its row.
      if (a > dmax[static_cast<size_t>(big)]) {
        dmax[static_cast<size_t>(big)] = a;
        c1[static_cast<size_t>(big)] = lo;
        c2[static_cast<size_t>(big)] = hi;
      }
    }
  rep.blank();
  rep.w(" max. element of ADO with max|icor1-icor2| = mcor0 : ");
  rep.w("   mcor0    max. element   icor1    icor2            ");
  for (int32_t l = 1; l <= nd; ++l)
    rep.f("(1x, I4, 2x, e13.4e3, 2x, 2(I4, 2x))", l, dmax[static_cast<size_t>(l)],
          c1[static_cast<size_t>(l)], c2[static_cast<size_t>(l)]);
  rep.flush();
}

// Nonzero counts of the ADOs of every tier (lchksparse).
void checkrho_nonzeros(const State& s) {
  auto& rep = report();
  const Matmod& m = s.matmod;
  const int32_t nrho = s.info1.nrho;
  const int32_t ntier = s.info1.ntier;
  const Z3& rho = s.matmod.rho;
  const int32_t n2 = nrho * nrho;
  rep.blank();
  rep.w("checkrho: check number of nonzero elements in ADOs");
  rep.w("checkrho: full size = ", n2);
  int32_t nzh = 0;
  // Uses the same cutoff as the ADO counts below, so the numbers can be compared.
  for (const cplx& h : m.hs) nzh += std::abs(h) > 1e-12 ? 1 : 0;
  rep.w("checkrho: # of nonzero elements in Hamiltonian = ", nzh);
  // The index is a nonzero count of up to n2, hence the extra element. Slot 0 is not used, because
  // empty ADOs are counted in nempty.
  std::vector<int32_t> hist(static_cast<size_t>(n2) + 1);
  for (int32_t t = 2; t <= ntier; ++t) {
    std::fill(hist.begin(), hist.end(), 0);
    int32_t nmax = 0, nempty = 0;
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      int32_t z = 0;
      const cplx* a = dense_ados(rho).ado(k);
      for (int32_t q = 0; q < n2; ++q) z += std::abs(a[q]) > 1e-12 ? 1 : 0;
      if (z == 0) {
        ++nempty;
      } else {
        ++hist[static_cast<size_t>(z)];
        nmax = std::max(nmax, z);
      }
    }
    rep.w("checkrho: itier= ", t, " nmax_element= ", nmax);
    rep.w("nnonzero( ", 0, " )= ", nempty);
    for (int32_t z = 1; z <= nmax; ++z)
      if (hist[static_cast<size_t>(z)] > 0) rep.w("nnonzero( ", z, " )= ", hist[static_cast<size_t>(z)]);
    rep.blank();
  }
  rep.flush();
}

// Largest ADO of every tier and the listing of all ADOs (lchkbigado).
void checkrho_listing(const State& s) {
  auto& rep = report();
  const Matmod& m = s.matmod;
  const int32_t ntier = s.info1.ntier;
  for (int32_t t = 2; t <= ntier; ++t) {
    // If all ADOs of the tier are zero, the first one is shown with the value 0.
    int64_t best = m.nfirst(t);
    double bv = 0.0;
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const double a = magnitude(s, k);
      if (a > bv) {
        bv = a;
        best = k;
      }
    }
    rep.blank();
    rep.w("checkrho: largest ADO at tier ", t);
    rep.w("lnk = ", best);
    rep.w("largest value = ", bv);
    // In an empty tier nfirst(t) is not an ADO of that tier, so neither a matrix nor drawers may
    // be read from it.
    if (m.nlast(t) >= m.nfirst(t)) {
      print_ado(s, best);
      rep.blank();
      const int32_t* d = ado_drawers(s, best, t);
      for (int32_t j = 1; j <= t - 1; ++j) {
        rep.w("draw No. ", j, " = ", d[j - 1]);
        rep.w("isgn, icor ", m.mpm(d[j - 1]), m.mcor(d[j - 1]));
      }
    }
  }
  for (int32_t t = 2; t <= ntier; ++t) {
    rep.blank();
    rep.w("checkrho: show all ADOs at tier ", t);
    for (int64_t k = m.nfirst(t); k <= m.nlast(t); ++k) {
      const int32_t* d = ado_drawers(s, k, t);
      rep.blank();
      rep.w("lni = ", k);
      rep.w("drawer ", std::vector<int32_t>(d, d + (t - 1)));
      // The three tests give three cases: without lsimple both iopr and iops are printed, with
      // lsimple and lwalf only iopr, and with lsimple alone only iops.
      if (!s.jobinfo.lsimple || s.jobinfo.lwalf) rep.w("iopr ", map_drawers(s, k, t, m.mopr));
      if (s.jobinfo.lsimple && !s.jobinfo.lwalf) rep.w("iops ", map_drawers(s, k, t, m.msopr));
      if (!s.jobinfo.lsimple) rep.w("iops ", map_drawers(s, k, t, m.msopr));
      rep.w("isgn ", map_drawers(s, k, t, m.mpm));
      rep.w("icor ", map_drawers(s, k, t, m.mcor));
      rep.w("ispn ", map_drawers(s, k, t, m.mspin));
      rep.w("iorb ", map_drawers(s, k, t, m.morbs));
      rep.w("iled ", map_drawers(s, k, t, m.ilead));
      print_ado(s, k);
    }
  }
  rep.flush();
}

}  // namespace

// Takes any Hermitian n x n matrix and names the caller through who in each message. Negative
// eigenvalues only lead to warnings, while a failed diagonalization ends the run.
void check_rho_eigenvalues(const char* who, int32_t n, const cplx* rho) {
  auto& rep = report();
  const std::string w0(who);
  // LAPACK buffers carry a spare column and a 64-byte pad: the optimised
  // kernels behind zheev read past the end of the matrix and the work.
  const size_t nn = static_cast<size_t>(n) * n, pc = 64 / sizeof(cplx), pr = 64 / sizeof(double);
  std::vector<cplx> a(nn + n + pc);
  // zheev destroys its input, so the caller's matrix is copied first. Only the upper triangle of
  // the copy is used.
  std::copy_n(rho, nn, a.begin());
  std::vector<double> w(n + pr), rw(static_cast<size_t>(std::max(1, 3 * n - 2)) + pr);
  std::vector<cplx> work(std::max<size_t>(1, nn) + n + pc);
  // The work length n^2 is never below the required 2n - 1, as the difference is (n - 1)^2: n = 2
  // gives 4 against 3.
  const int info = blas::zheev('N', 'U', n, a.data(), n, w.data(), work.data(),
                               static_cast<int>(std::max<size_t>(1, nn)), rw.data());
  if (info != 0) {
    rep.blank();
    rep.w(w0 + ": error! diagnalization failed in " + w0 + " ", static_cast<int32_t>(info));
    stop_run();
  }
  bool neg = false;
  // The eigenvalues come in ascending order, so negative ones are reported first. There is no
  // tolerance: a value of -1e-17 from rounding also sets neg.
  for (int32_t i = 1; i <= n; ++i)
    if (w[static_cast<size_t>(i - 1)] < 0.0) {
      rep.w(w0 + ": Warning, negative eigen.", i, w[static_cast<size_t>(i - 1)]);
      neg = true;
    }
  rep.blank();
  rep.w(w0 + ": positivite-definiteness check complete! ");
  if (neg)
    rep.warn(w0 + ": Warning! rho is not positive definite! ");
  else
    rep.w(w0 + ": rho is found OK! ");
  rep.flush();
}

// The diagnostics of the dense store: positivity and sizes always, the
// debug listings by their switches (group debug).
void checkrho_dense(State& s) {
  checkrho_positivity(s);
  checkrho_elements(s);
  checkrho_tiers(s);
  if (s.debug.lchkbig) checkrho_top_tier(s);
  // This report and the next compare drawers within one ADO, and with ntier = 2 an ADO has only
  // one.
  if (s.debug.lchksame && s.info1.ntier > 2) checkrho_same_operator(s);
  if (s.debug.lchkmm && s.info1.ntier > 2) checkrho_cross_memory(s);
  if (s.debug.lchksparse) checkrho_nonzeros(s);
  if (s.debug.lchkbigado) checkrho_listing(s);
}

}  // namespace tirk
