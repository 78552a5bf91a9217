/*
 * Builds the annihilation operators by carrying a short coordinate list of nonzeros through
 * exchanges of neighbouring modes, then verifies and tabulates them. The calls have an order:
 * buildoperator fills amsori, checkanticomm tests it and derives amsall, znms and zamsall, and
 * arrangeoperator reads amsall to make its coordinate and compressed-row tables. calcams supplies
 * the starting pattern, while swapms and swapspin give the new position and sign of one element
 * per exchange. Results are shared through s.matmod and s.sparsemod, and a failed check ends the
 * run.
 */
#include "system/operators.hpp"

#include <cmath>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/sparse_blas.hpp"
#include "utility/utils.hpp"

namespace tirk {

namespace {

int32_t ipow(int32_t b, int32_t e) {
  int32_t r = 1;
  for (int32_t k = 0; k < e; ++k) r *= b;
  return r;
}

// Zero-based bit of a mode: with two spins, orbital 2 spin 1 gives (2-1)*2 + 0 = 2. With one spin
// the bit is iorbs - 1, which is why callers pass ispin = 1 in that case.
int32_t modebit(int32_t nspin, int32_t iorbs, int32_t ispin) {
  return (iorbs - 1) * nspin + (ispin - 1);
}

// Exchange of two mode bits of one basis state: new state and sign (-1 when
// both modes are occupied).
void exchange(int32_t state, int32_t b1, int32_t b2, int32_t& out, int32_t& sgn) {
  // State numbers start at 1 and bit patterns at 0. For bits 0 and 1, state 2 (k = 01) becomes k =
  // 10, state 3, with sign 1; state 4 (k = 11) stays state 4 with sign -1.
  const int32_t k = state - 1;
  const int32_t n1 = (k >> b1) & 1, n2 = (k >> b2) & 1;
  sgn = (n1 == 1 && n2 == 1) ? -1 : 1;
  int32_t m = k & ~(1 << b1) & ~(1 << b2);
  m |= (n2 << b1) | (n1 << b2);
  out = m + 1;
}

// One nonzero of an operator: 1-based row and column, and the value 1 or -1, held as an integer so
// that repeated sign changes stay exact.
struct Pair {
  int32_t row, col, val;
};

void dmat_zero(D2& m) { m.fill(0.0); }

}  // namespace

void calcams(int32_t norbs, int32_t nspin, int32_t iorbs, int32_t ispin, int32_t nrho, double* a) {
  auto& rep = report();
  // Each orbital has 2*nspin occupation states, so nrho must be 2^norbs with one spin and 4^norbs
  // with two.
  if (ipow(2 * nspin, norbs) != nrho) {
    rep.blank();
    rep.w(" error input for calcams ", norbs, nspin, nrho);
    stop_run();
  }
  if (nspin == 2 && (ispin < 1 || ispin > 2)) {
    rep.blank();
    rep.w(" error, invalid spin index in calcams ", nspin, ispin);
    stop_run();
  }
  std::fill(a, a + static_cast<int64_t>(nrho) * nrho, 0.0);
  // The size test alone does not exclude other spin counts: nspin = 3 passes it when nrho is
  // 6^norbs.
  if (nspin != 1 && nspin != 2) {
    rep.blank();
    rep.w(" error, unknown nspin input for calcams ", nspin);
    stop_run();
  }
  const int32_t b = modebit(nspin, iorbs, nspin == 1 ? 1 : ispin);
  const int32_t d = 1 << b;
  // Annihilation leads from a state holding the mode (column) to the one without it (row), d
  // higher and lower. For orbital 1, spin 2 of two spins, b = 1 and d = 2, so with nrho = 4 the
  // ones sit at (1,3) and (2,4).
  for (int32_t r = 1; r <= nrho; ++r)
    if (!(((r - 1) >> b) & 1)) a[(r - 1) + static_cast<int64_t>(r + d - 1) * nrho] = 1.0;
}

void swapms(int32_t nrho, int32_t norbs, int32_t nspin, int32_t irow, int32_t icol, int32_t iorbs,
            int32_t ispin, int32_t& jrow, int32_t& jcol, int32_t& isgn) {
  (void)nrho;
  (void)norbs;
  jrow = jcol = isgn = 0;
  const int32_t sp = nspin == 1 ? 1 : ispin;
  // iorbs must be at least 2: the partner mode is the same spin of orbital iorbs - 1, and orbital
  // 0 would give a negative shift.
  const int32_t b1 = modebit(nspin, iorbs - 1, sp), b2 = modebit(nspin, iorbs, sp);
  int32_t s1 = 0, s2 = 0;
  exchange(irow, b1, b2, jrow, s1);
  exchange(icol, b1, b2, jcol, s2);
  // The exchange is a change of basis applied on both sides of the matrix, so the row state and
  // the column state each contribute their own sign.
  isgn = s1 * s2;
}

void swapspin(int32_t nrho, int32_t norbs, int32_t irow, int32_t icol, int32_t iorbs,
              int32_t& jrow, int32_t& jcol, int32_t& isgn) {
  (void)nrho;
  (void)norbs;
  jrow = jcol = isgn = 0;
  const int32_t b1 = modebit(2, iorbs, 1), b2 = modebit(2, iorbs, 2);
  int32_t s1 = 0, s2 = 0;
  exchange(irow, b1, b2, jrow, s1);
  exchange(icol, b1, b2, jcol, s2);
  isgn = s1 * s2;
}

void build_fermion_operators(int32_t norbs, int32_t nspin, int32_t nrho, D4& out,
                             const char* who) {
  // Mode (1,1) comes first in the string, so no occupied mode can precede it and the sign-free
  // pattern is already the true operator.
  D2 a11;
  a11.allocate(nrho, nrho);
  calcams(norbs, nspin, 1, 1, nrho, a11.data());
  if (!out.allocated()) out.allocate(nrho, nrho, norbs, nspin);
  std::copy(a11.begin(), a11.end(), out.ptr(1, 1, 1, 1));
  if (norbs * nspin == 1) return;

  std::vector<Pair> l1;
  for (int32_t r = 1; r <= nrho; ++r)
    for (int32_t c = 1; c <= nrho; ++c)
      if (std::abs(a11(r, c) - 1.0) <= 1e-9)
        l1.push_back({r, c, static_cast<int32_t>(std::lround(a11(r, c)))});
  // The mode is empty in exactly half of the states. Two orbitals with two spins have nrho = 16
  // and 2^3 = 8 nonzeros.
  const int32_t expect = nspin == 1 ? ipow(2, norbs - 1) : ipow(2, 2 * norbs - 1);
  if (static_cast<int32_t>(l1.size()) != expect) {
    auto& rep = report();
    rep.blank();
    const char* tag = nspin == 1 ? "error! wrong c1 " : "error! wrong c1u ";
    if (who[0] == '\0')
      rep.w(std::string(" ") + tag);
    else
      rep.w(std::string(who) + ": " + tag, static_cast<int32_t>(l1.size()), expect);
    amatout(nrho, nrho, a11.data());
    stop_run();
  }

  // each operator is built here and then copied into out
  D2 w;
  w.allocate(nrho, nrho);
  auto store = [&](int32_t io, int32_t is) {
    std::copy(w.begin(), w.end(), out.ptr(1, 1, io, is));
  };
  // With one spin the list is updated in place: it holds orbital i - 1 when a pass starts and
  // orbital i when it ends, so the passes must run in ascending order.
  if (nspin == 1) {
    for (int32_t i = 2; i <= norbs; ++i) {
      dmat_zero(w);
      for (auto& p : l1) {
        int32_t jr, jc, sg;
        swapms(nrho, norbs, nspin, p.row, p.col, i, 1, jr, jc, sg);
        p = {jr, jc, p.val * sg};
        w(jr, jc) = p.val;
      }
      store(i, 1);
    }
    return;
  }
  // With two spins the path follows the string: (1,1), (1,2), (2,2), (2,1), (3,1), (3,2) and so
  // on. lists[0] and lists[1] hold the latest operator reached for spin 1 and spin 2.
  std::vector<Pair> lists[2];
  lists[0] = l1;
  lists[1].resize(l1.size());
  dmat_zero(w);
  for (size_t k = 0; k < l1.size(); ++k) {
    int32_t jr, jc, sg;
    swapspin(nrho, norbs, l1[k].row, l1[k].col, 1, jr, jc, sg);
    lists[1][k] = {jr, jc, l1[k].val * sg};
    w(jr, jc) = lists[1][k].val;
  }
  store(1, 2);
  // t is the spin in which the path crosses to the next orbital. It starts at 2 because (1,2) was
  // the last operator built.
  int32_t t = 2;
  for (int32_t i = 2; i <= norbs; ++i) {
    auto& lt = lists[t - 1];
    // w is reused and only the nonzeros are written, so entries of the previous operator must be
    // cleared first.
    dmat_zero(w);
    for (auto& p : lt) {
      int32_t jr, jc, sg;
      swapms(nrho, norbs, nspin, p.row, p.col, i, t, jr, jc, sg);
      p = {jr, jc, p.val * sg};
      w(jr, jc) = p.val;
    }
    store(i, t);
    // Index 2 - t selects the other spin's list: t = 2 gives 0, t = 1 gives 1. Its old contents
    // belong to an earlier orbital and are overwritten.
    auto& lo = lists[2 - t];
    dmat_zero(w);
    for (size_t k = 0; k < lt.size(); ++k) {
      int32_t jr, jc, sg;
      swapspin(nrho, norbs, lt[k].row, lt[k].col, i, jr, jc, sg);
      lo[k] = {jr, jc, lt[k].val * sg};
      w(jr, jc) = lo[k].val;
    }
    store(i, 3 - t);
    // The orbital was left in spin 3 - t, so the next crossing has to start from that spin.
    t = 3 - t;
  }
}

void buildoperator(State& s) {
  auto& m = s.matmod;
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, nrho = s.info1.nrho;
  request(m.ams, "ams", nrho, nrho);
  request(m.amsori, "amsori", nrho, nrho, norbs, nspin);
  build_fermion_operators(norbs, nspin, nrho, m.amsori, "");
  std::copy(m.amsori.ptr(1, 1, 1, 1), m.amsori.ptr(1, 1, 1, 1) + static_cast<int64_t>(nrho) * nrho,
            m.ams.data());
}

void printams(State& s, int32_t iorbs, int32_t ispin) {
  auto& rep = report();
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, nrho = s.info1.nrho;
  if (iorbs < 1 || iorbs > norbs) {
    rep.blank();
    rep.w(" error! wrong input iorbs for printams ", iorbs);
    stop_run();
  }
  if (nspin == 2 && (ispin < 1 || ispin > 2)) {
    rep.blank();
    rep.w(" error! wrong input ispin for printams ", ispin, nspin);
    stop_run();
  }
  rep.blank();
  rep.w(" iorbs = ", iorbs, " ispin = ", ispin);
  amatout(nrho, nrho, s.matmod.amsori.ptr(1, 1, iorbs, nspin == 1 ? 1 : ispin));
}

void checkanticomm(State& s) {
  auto& m = s.matmod;
  auto& rep = report();
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  request(m.ams, "ams", n, n);
  m.ams.fill(0.0);
  for (int32_t k = 1; k <= n; ++k) m.ams(k, k) = 1.0;
  D2 x;
  x.allocate(n, n);
  // Pairs with i2 > i1 need no test: {a, b} is symmetric, and {b, a^T} is the transpose of {a,
  // b^T}.
  for (int32_t s1 = 1; s1 <= nspin; ++s1)
    for (int32_t s2 = 1; s2 <= nspin; ++s2)
      for (int32_t i1 = 1; i1 <= norbs; ++i1)
        for (int32_t i2 = 1; i2 <= i1; ++i2) {
          const double* A = m.amsori.ptr(1, 1, i1, s1);
          const double* B = m.amsori.ptr(1, 1, i2, s2);
          double d = 0.0;
          blas::dgemm('N', 'N', n, n, n, 1.0, A, n, B, n, 0.0, x.data(), n);
          // The final factor 1.0 adds BA to the AB already in x; the first product used 0.0 and so
          // discarded the previous pair.
          blas::dgemm('N', 'N', n, n, n, 1.0, B, n, A, n, 1.0, x.data(), n);
          dmaxmat(n, n, x.data(), n, d);
          if (d >= 1e-9) {
            rep.blank();
            rep.w(" error! {c1, c2} ", d);
            rep.w(" 1 => iorbs = ", i1, " ispin = ", s1);
            rep.w(" 2 => iorbs = ", i2, " ispin = ", s2);
            printams(s, i1, s1);
            printams(s, i2, s2);
            stop_run();
          }
          blas::dgemm('N', 'T', n, n, n, 1.0, A, n, B, n, 0.0, x.data(), n);
          blas::dgemm('T', 'N', n, n, n, 1.0, B, n, A, n, 1.0, x.data(), n);
          // For a mode paired with itself the anticommutator is the identity. Subtracting it lets
          // both cases be tested against zero.
          if (i1 == i2 && s1 == s2)
            for (int32_t k = 1; k <= n; ++k) x(k, k) -= 1.0;
          dmaxmat(n, n, x.data(), n, d);
          if (d >= 1e-9) {
            rep.blank();
            rep.w(" error! {c1, c2+} ", d);
            rep.w(" 1 => iorbs = ", i1, " ispin = ", s1);
            printams(s, i1, s1);
            rep.w(" 2 => iorbs = ", i2, " ispin = ", s2);
            printams(s, i2, s2);
            stop_run();
          }
        }
  rep.blank();
  rep.w(" anti-commutation relation check pass! ");
  rep.flush();
  request(m.amsall, "amsall", n, n, norbs, nspin);
  request(m.znms, "znms", n, n, norbs, nspin);
  request(m.zamsall, "zamsall", n, n, norbs, nspin);
  std::copy(m.amsori.begin(), m.amsori.end(), m.amsall.begin());
  for (int32_t sp = 1; sp <= nspin; ++sp)
    for (int32_t i = 1; i <= norbs; ++i) {
      const double* A = m.amsori.ptr(1, 1, i, sp);
      // a^T a is the number operator of the mode. The fermion signs square away, leaving 1 on the
      // diagonal of each occupied state.
      blas::dgemm('T', 'N', n, n, n, 1.0, A, n, A, n, 0.0, x.data(), n);
      cplx* z = m.znms.ptr(1, 1, i, sp);
      for (int64_t k = 0; k < static_cast<int64_t>(n) * n; ++k) z[k] = cplx(x.data()[k], 0.0);
    }
  for (int64_t k = 0; k < m.amsall.size(); ++k) m.zamsall.data()[k] = cplx(m.amsall.data()[k], 0.0);
}

void arrangeoperator(State& s) {
  auto& m = s.matmod;
  auto& sp = s.sparsemod;
  auto& rep = report();
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, n = s.info1.nrho;
  if (nspin == 1) s.info4.nams = ipow(2, norbs - 1);
  if (nspin == 2) s.info4.nams = ipow(2, 2 * norbs - 1);
  const int32_t nams = s.info4.nams;
  rep.blank();
  rep.w("arrangeoperator: # of nonzero element in c_ms : ", nams);
  rep.flush();
  request(m.rowams, "rowams", nams, norbs, nspin);
  request(m.colams, "colams", nams, norbs, nspin);
  request(m.sgnams, "sgnams", nams, norbs, nspin);
  request(m.valams, "valams", nams, norbs, nspin);
  for (int32_t is = 1; is <= nspin; ++is)
    for (int32_t io = 1; io <= norbs; ++io) {
      int32_t k = 0;
      // Scanning by column and then row fixes the order of the table entries.
      for (int32_t c = 1; c <= n; ++c)
        for (int32_t r = 1; r <= n; ++r) {
          const double x = m.amsall(r, c, io, is);
          if (std::abs(x) < 1e-12) continue;
          ++k;
          // Keeps the writes inside the tables. The break leaves only the row loop, but k already
          // exceeds nams, so the count test below still stops the run.
          if (k > nams) break;
          m.rowams(k, io, is) = r;
          m.colams(k, io, is) = c;
          m.valams(k, io, is) = x;
          // The sign as an exponent: 0 for a value of 1, 1 for a value of -1, so that (-1)^sgnams
          // restores it.
          m.sgnams(k, io, is) = x <= 0.0 ? 1 : 0;
        }
      if (k != nams) {
        rep.blank();
        rep.w("arrangeoperator: error when analyzing amsall ", io, is);
        stop_run();
      }
    }
  if (!s.jobinfo.lsparse) return;
  rep.blank();
  rep.w("arrangeoperator: SPARSE mode is turned on ");
  sp.nnzero_spa = nams;
  request(sp.ams_spa, "ams_spa", nams, norbs, nspin);
  request(sp.ja_spa, "ja_spa", nams, norbs, nspin);
  // Compressed rows need n + 1 pointers, the last one closing the final row.
  request(sp.ia_spa, "ia_spa", n + 1, norbs, nspin);
  for (int32_t is = 1; is <= nspin; ++is)
    for (int32_t io = 1; io <= norbs; ++io) {
      const int info = dense_to_csr(n, n, m.amsall.ptr(1, 1, io, is), n, nams,
                                    sp.ams_spa.ptr(1, io, is), sp.ja_spa.ptr(1, io, is),
                                    sp.ia_spa.ptr(1, io, is));
      if (info != 0) {
        rep.w("arrangeoperator: error compressing ams matrix ", io, is);
        stop_run();
      }
    }
  rep.blank();
  rep.w("arrangeoperator: amsall successfully converted to CSR format ");
  rep.flush();
}

}  // namespace tirk
