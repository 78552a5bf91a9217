#include "utility/coo.hpp"

#include <algorithm>
#include <cctype>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
std::string letter(char c) { return std::string(1, c); }

inline ptrdiff_t at(int32_t i, int32_t j, int32_t ld) {  // 1-based (i, j)
  return (i - 1) + static_cast<ptrdiff_t>(j - 1) * ld;
}

// Do the n x n blocks at p (ldp) and q (ldq) share memory?
bool overlap(const cplx* p, int32_t ldp, const cplx* q, int32_t ldq, int32_t n) {
  const auto lo1 = reinterpret_cast<uintptr_t>(p);
  const auto hi1 = reinterpret_cast<uintptr_t>(p + static_cast<ptrdiff_t>(n - 1) * ldp + n);
  const auto lo2 = reinterpret_cast<uintptr_t>(q);
  const auto hi2 = reinterpret_cast<uintptr_t>(q + static_cast<ptrdiff_t>(n - 1) * ldq + n);
  return lo1 < hi2 && lo2 < hi1;
}

int32_t max_index(int32_t nnz, const int32_t* idx) {
  int32_t mx = 0;
  for (int32_t e = 0; e < nnz; ++e) mx = std::max(mx, idx[e]);
  return mx;
}

// Range of entries of a list, sorted by ascending column, whose column is
// `key` (0-based positions [first, last)).
inline std::pair<int32_t, int32_t> column_range(int32_t nnz, const int32_t* icol, int32_t key) {
  const int32_t* lo = std::lower_bound(icol, icol + nnz, key);
  const int32_t* hi = std::upper_bound(lo, icol + nnz, key);
  return {static_cast<int32_t>(lo - icol), static_cast<int32_t>(hi - icol)};
}

}  // namespace

void zmat_a2b_coo(char transa, int32_t nnz, const int32_t* irow, const int32_t* icol,
                  const cplx* val, int32_t* irow_out, int32_t* icol_out, cplx* val_out) {
  if (nnz < 0) {
    report().blank();
    report().w("zmat_a2b_coo: error! nnz < 0 found ", nnz);
    stop_run();
  }
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C' && t != 'R') {
    report().blank();
    report().w("zmat_a2b_coo: error! unknown input transa ", letter(transa));
    stop_run();
  }
  const bool swap = (t == 'T' || t == 'C');
  const bool conj = (t == 'C' || t == 'R');
  for (int32_t k = 0; k < nnz; ++k) {
    const int32_t r = irow[k], c = icol[k];
    const cplx v = val[k];
    irow_out[k] = swap ? c : r;
    icol_out[k] = swap ? r : c;
    val_out[k] = conj ? std::conj(v) : v;
  }
}

void zmat_a2b_dns(char transa, int32_t n, const cplx* a, int32_t lda, cplx* b, int32_t ldb) {
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C' && t != 'R') {
    report().blank();
    report().w("zmat_a2b_dns: error! unknown input transa ", letter(transa));
    stop_run();
  }
  if (t == 'N' || t == 'R') {
    for (int32_t j = 0; j < n; ++j) {
      const cplx* aj = a + static_cast<ptrdiff_t>(j) * lda;
      cplx* bj = b + static_cast<ptrdiff_t>(j) * ldb;
      if (t == 'N')
        std::copy(aj, aj + n, bj);
      else
        for (int32_t i = 0; i < n; ++i) bj[i] = std::conj(aj[i]);
    }
    return;
  }
  // Transposes in tiles, so that both sides stay in cache.
  constexpr int32_t tile = 32;
  const bool conj = (t == 'C');
  for (int32_t j0 = 0; j0 < n; j0 += tile)
    for (int32_t i0 = 0; i0 < n; i0 += tile) {
      const int32_t j1 = std::min(n, j0 + tile), i1 = std::min(n, i0 + tile);
      for (int32_t j = j0; j < j1; ++j) {
        cplx* bj = b + static_cast<ptrdiff_t>(j) * ldb;
        for (int32_t i = i0; i < i1; ++i) {
          const cplx x = a[j + static_cast<ptrdiff_t>(i) * lda];
          bj[i] = conj ? std::conj(x) : x;
        }
      }
    }
}

void zmat_accu_coo2dns(char transa, cplx alpha, int32_t nnz, const int32_t* irow,
                       const int32_t* icol, const cplx* val, cplx* a, int32_t lda) {
  if (nnz < 0) {
    report().blank();
    report().w("zmat_accu_coo2dns: error! negative nnz found ", nnz);
    stop_run();
  }
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C' && t != 'R') {
    report().w("zmat_accu_coo2dns: error! unknown transa ", letter(transa));
    stop_run();
  }
  const bool swap = (t == 'T' || t == 'C');
  const bool conj = (t == 'C' || t == 'R');
  for (int32_t k = 0; k < nnz; ++k) {
    const cplx v = conj ? std::conj(val[k]) : val[k];
    const ptrdiff_t p = swap ? at(icol[k], irow[k], lda) : at(irow[k], icol[k], lda);
    a[p] += cmul(alpha, v);
  }
}

void zmat_accu_coo2dns_pair(char transa, int32_t nnz, const int32_t* irow, const int32_t* icol,
                            const cplx* val, cplx alpha1, cplx* a1, int32_t lda1, cplx alpha2,
                            cplx* a2, int32_t lda2) {
  if (nnz < 0) {
    report().blank();
    report().w("zmat_accu_coo2dns_pair: error! negative nnz found ", nnz);
    stop_run();
  }
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C' && t != 'R') {
    report().w("zmat_accu_coo2dns_pair: error! unknown transa ", letter(transa));
    stop_run();
  }
  const bool swap = (t == 'T' || t == 'C');
  const bool conj = (t == 'C' || t == 'R');
  for (int32_t k = 0; k < nnz; ++k) {
    const cplx v = conj ? std::conj(val[k]) : val[k];
    const int32_t r = swap ? icol[k] : irow[k];
    const int32_t c = swap ? irow[k] : icol[k];
    a1[at(r, c, lda1)] += cmul(alpha1, v);
    a2[at(r, c, lda2)] += cmul(alpha2, v);
  }
}

void zmat_add_coo(char transa, int32_t nnz, cplx alpha, const cplx* a, cplx beta, cplx* b) {
  if (nnz < 0) {
    report().blank();
    report().w("zmat_add_coo: error! negative nnz found ", nnz);
    stop_run();
  }
  const char t = upper(transa);
  if (t == 'N') {
    for (int32_t k = 0; k < nnz; ++k) b[k] = beta_plus(beta, b[k], cmul(alpha, a[k]));
  } else if (t == 'R') {
    for (int32_t k = 0; k < nnz; ++k) b[k] = beta_plus(beta, b[k], cmul(alpha, std::conj(a[k])));
  } else {
    report().blank();
    report().w("zmat_add_coo: error! wrong transa ", letter(transa));
    stop_run();
  }
}

void zmat_comp_sparsity(const cplx* a, int32_t ma, int32_t na, int32_t lda, const cplx* b,
                        int32_t mb, int32_t nb, int32_t ldb, int32_t& same, int32_t& contained,
                        int32_t& nnza, int32_t& nnzb, double thres) {
  if (ma < 1 || na < 1 || mb < 1 || nb < 1) {
    report().blank();
    report().w("zmat_comp_sparsity: wrong size ", ma, na, mb, nb);
    stop_run();
  }
  if (mb != ma || nb != na) {
    report().blank();
    report().w("zmat_comp_sparsity: wrong dimension ", ma, na, mb, nb);
    stop_run();
  }
  nnza = 0;
  nnzb = 0;
  for (int32_t j = 1; j <= na; ++j)
    for (int32_t i = 1; i <= ma; ++i) {
      if (std::abs(a[at(i, j, lda)]) >= thres) ++nnza;
      if (std::abs(b[at(i, j, ldb)]) >= thres) ++nnzb;
    }
  same = (nnza == nnzb) ? 1 : 0;
  contained = 1;
  for (int32_t j = 1; j <= na; ++j)
    for (int32_t i = 1; i <= ma; ++i)
      if (std::abs(a[at(i, j, lda)]) >= thres && !(std::abs(b[at(i, j, ldb)]) >= thres)) {
        same = 0;
        contained = 0;
        return;
      }
}

void zmat_coo2dns(int32_t nnz, const int32_t* irow, const int32_t* icol, const cplx* val, cplx* a,
                  int32_t m, int32_t n, int32_t lda) {
  const int64_t size = static_cast<int64_t>(std::max(m, 0)) * std::max(n, 0);
  if (nnz < 0 || nnz > size) {
    report().blank();
    report().w("zmat_coo2dns: error size nnz ", nnz, m, n);
    stop_run();
  }
  for (int32_t j = 0; j < n; ++j) {
    cplx* aj = a + static_cast<ptrdiff_t>(j) * lda;
    std::fill(aj, aj + m, cplx(0.0, 0.0));
  }
  for (int32_t k = 0; k < nnz; ++k) a[at(irow[k], icol[k], lda)] = val[k];
}

void zmat_dns2coo(int32_t& nnz, int32_t* irow, int32_t* icol, cplx* val, const cplx* a, int32_t m,
                  int32_t n, int32_t lda, double thres) {
  nnz = 0;
  for (int32_t j = 1; j <= n; ++j) {
    const cplx* aj = a + static_cast<ptrdiff_t>(j - 1) * lda;
    for (int32_t i = 1; i <= m; ++i) {
      const cplx x = aj[i - 1];
      if (std::abs(x) >= thres) {
        irow[nnz] = i;
        icol[nnz] = j;
        val[nnz] = x;
        ++nnz;
      }
    }
  }
}

void zmat_extract_coo(int32_t nnz, const int32_t* irow, const int32_t* icol, cplx* val,
                      const cplx* a, int32_t /*n*/, int32_t lda) {
  if (nnz == 0) return;
  if (nnz < 0) {
    report().blank();
    report().w("zmat_extract_coo: error, negative nnz found ", nnz);
    stop_run();
  }
  for (int32_t k = 0; k < nnz; ++k) val[k] = a[at(irow[k], icol[k], lda)];
}

void zmat_herm_coo(char uplo, int32_t nnz, cplx* val, const int32_t* irow, const int32_t* icol,
                   cplx* w, int32_t n, int32_t ldw) {
  const char u = upper(uplo);
  if (u != 'U' && u != 'L') {
    report().blank();
    report().w("zmat_herm_coo: error, unknown uplo ", letter(uplo));
    stop_run();
  }
  // Only the listed positions are read back, so only they need a clean
  // start; every other element of W that the scatter writes is assigned.
  for (int32_t k = 0; k < nnz; ++k) w[at(irow[k], icol[k], ldw)] = cplx(0.0, 0.0);
  for (int32_t k = 0; k < nnz; ++k) {
    const int32_t r = irow[k], c = icol[k];
    const cplx v = val[k];
    if (r == c) {
      w[at(r, r, ldw)] = cplx(v.real(), 0.0);
    } else if ((u == 'U') == (r < c)) {
      w[at(r, c, ldw)] = v;
      w[at(c, r, ldw)] = std::conj(v);
    }
  }
  zmat_extract_coo(nnz, irow, icol, val, w, n, ldw);
}

void zmat_trace(const cplx* a, int32_t lda, int32_t n, cplx& tr) {
  tr = cplx(0.0, 0.0);
  for (int32_t i = 1; i <= n; ++i) tr += a[at(i, i, lda)];
}

void zmat_zcoomm(char lefta, char transa, char transb, int32_t n, cplx alpha, const cplx* aval,
                 const int32_t* airow, const int32_t* aicol, int32_t nnz, const cplx* b,
                 int32_t ldb, cplx beta, cplx* c, int32_t ldc, cplx* /*wval*/, int32_t* /*wirow*/,
                 int32_t* /*wicol*/, cplx* w1, int32_t ldw1, cplx* /*w2*/, int32_t /*ldw2*/) {
  if (nnz == 0) {
    // As the product itself does: beta = 0 clears C (stale work may hold
    // anything), otherwise C is scaled.
    coo_zmm('N', n, n, n, alpha, aval, airow, aicol, 0, b, ldb, beta, c, ldc);
    return;
  }
  if (nnz < 0 || static_cast<int64_t>(nnz) > static_cast<int64_t>(n) * n) {
    report().blank();
    report().w("zmat_zcoomm: error! wrong nnz found ", nnz, n);
    stop_run();
  }
  const char side = upper(lefta);
  if (side != 'L' && side != 'R') {
    report().blank();
    report().w("zmat_zcoomm: error! unknown lefta ", letter(lefta));
    stop_run();
  }
  const char tb = upper(transb);
  if (tb != 'N' && tb != 'T' && tb != 'C' && tb != 'R') {
    report().blank();
    if (side == 'L')  // the dense copy of op(B) refuses the letter
      report().w("zmat_a2b_dns: error! unknown input transa ", letter(transb));
    else
      report().w("zmat_zcoomm: error! unknown transb ", letter(transb));
    stop_run();
  }
  const char ta = upper(transa);
  if (ta != 'N' && ta != 'T' && ta != 'C' && ta != 'R') {
    report().blank();
    report().w("zmat_zcoomm: error! unknown transa ", letter(transa));
    stop_run();
  }
  // op(B) is read in place when it is B itself and does not share memory
  // with C; otherwise it is copied into W1 first.
  const cplx* bop = b;
  int32_t ldbop = ldb;
  if (tb != 'N' || overlap(b, ldb, c, ldc, n)) {
    zmat_a2b_dns(tb, n, b, ldb, w1, ldw1);
    bop = w1;
    ldbop = ldw1;
  }
  if (side == 'L')
    coo_zmm(ta, n, n, n, alpha, aval, airow, aicol, nnz, bop, ldbop, beta, c, ldc);
  else
    coo_zmm_right(ta, n, n, n, alpha, aval, airow, aicol, nnz, bop, ldbop, beta, c, ldc);
}

void zmat_zcoomm1(char lefta, char transa, char transb, int32_t /*n*/, cplx alpha, const cplx* aval,
                  int32_t nna, const int32_t* airow, const int32_t* aicol, const cplx* b,
                  int32_t ldb, cplx beta, cplx* cval, int32_t nnzc, const int32_t* cirow,
                  const int32_t* cicol, cplx* wval, int32_t* wirow, int32_t* wicol) {
  if (nnzc < 0 || nna < 0) {
    report().blank();
    report().w("zmat_zcoomm1: error! wrong nnz found ", nna, nnzc);
    stop_run();
  }
  if (nnzc == 0) return;
  scale_list(nnzc, beta, cval);
  if (nna == 0) return;
  zmat_a2b_coo(transa, nna, airow, aicol, aval, wirow, wicol, wval);
  for (int32_t l = 0; l < nna; ++l) wval[l] = cmul(alpha, wval[l]);
  const char side = upper(lefta);
  if (side != 'L' && side != 'R') {
    report().blank();
    report().w("zmat_zcoomm1: error, unknown lefta ", letter(lefta));
    stop_run();
  }
  const char tb = upper(transb);
  if (tb != 'N' && tb != 'T' && tb != 'C' && tb != 'R') {
    report().blank();
    report().w("zmat_zcoomm1: error, unknown transb ", letter(transb));
    stop_run();
  }
  auto opb = [&](int32_t i, int32_t j) -> cplx {
    switch (tb) {
      case 'N':
        return b[at(i, j, ldb)];
      case 'T':
        return b[at(j, i, ldb)];
      case 'R':
        return std::conj(b[at(i, j, ldb)]);
      default:
        return std::conj(b[at(j, i, ldb)]);
    }
  };
  for (int32_t k = 0; k < nnzc; ++k) {
    const int32_t r = cirow[k], c = cicol[k];
    cplx sum = cval[k];
    for (int32_t l = 0; l < nna; ++l) {
      if (side == 'L') {
        if (wirow[l] == r) sum += cmul(wval[l], opb(wicol[l], c));
      } else {
        if (wicol[l] == c) sum += cmul(wval[l], opb(r, wirow[l]));
      }
    }
    cval[k] = sum;
  }
}

void zmat_zcoomm2(char lefta, char transa, char transb, int32_t n, cplx alpha, const cplx* aval,
                  int32_t nna, const int32_t* airow, const int32_t* aicol, const cplx* bval,
                  int32_t nnzb, const int32_t* birow, const int32_t* bicol, cplx beta, cplx* cval,
                  int32_t nnzc, const int32_t* cirow, const int32_t* cicol, cplx* /*wava*/,
                  int32_t* /*wairow*/, int32_t* /*waicol*/, cplx* /*wbval*/, int32_t* /*wbirow*/,
                  int32_t* /*wbicol*/, cplx* w, int32_t ldw) {
  if (nnzc < 0 || nnzb < 0 || nna < 0) {
    report().blank();
    report().w("zmat_zcoomm2: error! wrong nnz found ", nna, nnzb, nnzc);
    stop_run();
  }
  if (nnzc == 0) return;
  const char ta = upper(transa), tb = upper(transb);
  if (ta == 'T' || ta == 'C' || tb == 'T' || tb == 'C') {
    report().blank();
    report().w("zmat_zcoomm2: need to transpose matrix ", letter(transa), letter(transb));
    report().w("              code may not be reliable ");
    stop_run();
  }
  scale_list(nnzc, beta, cval);
  if (nna == 0 || nnzb == 0) return;
  // The op() copies of both lists are conjugations only ('N' or 'R'), done
  // on the fly; their letters are checked as the copies would check them.
  if (ta != 'N' && ta != 'R') {
    report().blank();
    report().w("zmat_a2b_coo: error! unknown input transa ", letter(transa));
    stop_run();
  }
  if (tb != 'N' && tb != 'R') {
    report().blank();
    report().w("zmat_a2b_coo: error! unknown input transa ", letter(transb));
    stop_run();
  }
  const char side = upper(lefta);
  if (side != 'L' && side != 'R') {
    report().blank();
    report().w("zmat_zcoomm2: error, unknown lefta ", letter(lefta));
    stop_run();
  }
  const bool ca = (ta == 'R'), cb = (tb == 'R');
  // W is read back only at C's positions: those start at zero, and
  // contributions landing elsewhere are never read.
  for (int32_t k = 0; k < nnzc; ++k) w[at(cirow[k], cicol[k], ldw)] = cplx(0.0, 0.0);
  if (side == 'L') {
    // (A B)(i, q) = sum over p of A(i, p) B(p, q): the partners of B entry
    // (p, q) are the A entries in column p.
    for (int32_t j = 0; j < nnzb; ++j) {
      const cplx bv = cb ? std::conj(bval[j]) : bval[j];
      const auto [k0, k1] = column_range(nna, aicol, birow[j]);
      for (int32_t k = k0; k < k1; ++k) {
        const cplx av = ca ? std::conj(aval[k]) : aval[k];
        w[at(airow[k], bicol[j], ldw)] += cmul(av, bv);
      }
    }
  } else {
    // (B A)(i, q) = sum over p of B(i, p) A(p, q).
    for (int32_t j = 0; j < nna; ++j) {
      const cplx av = ca ? std::conj(aval[j]) : aval[j];
      const auto [k0, k1] = column_range(nnzb, bicol, airow[j]);
      for (int32_t k = k0; k < k1; ++k) {
        const cplx bv = cb ? std::conj(bval[k]) : bval[k];
        w[at(birow[k], aicol[j], ldw)] += cmul(av, bv);
      }
    }
  }
  (void)n;
  for (int32_t k = 0; k < nnzc; ++k)
    cval[k] = cval[k] + cmul(alpha, w[at(cirow[k], cicol[k], ldw)]);
}

void zmat_zcoomm3(cplx alpha, const cplx* aval, int32_t nna, const int32_t* airow,
                  const int32_t* aicol, const cplx* bval, int32_t nnzb, const int32_t* birow,
                  const int32_t* bicol, cplx beta, cplx* c, int32_t n, int32_t ldc) {
  if (nna < 0 || nnzb < 0) {
    report().blank();
    report().w("zmat_zcoomm3: error! wrong nnz found ", nna, nnzb);
    stop_run();
  }
  scale_block(n, n, beta, c, ldc);
  if (nna == 0 || nnzb == 0) return;
  for (int32_t j = 0; j < nnzb; ++j) {
    const cplx ab = cmul(alpha, bval[j]);
    for (int32_t k = 0; k < nna; ++k)
      if (aicol[k] == birow[j]) c[at(airow[k], bicol[j], ldc)] += cmul(ab, aval[k]);
  }
}

void zmat_zcoomm4(char lefta, char transa, char transb, cplx alpha, const cplx* aval, int32_t nna,
                  const int32_t* airow, const int32_t* aicol, const cplx* bval, int32_t nnzb,
                  const int32_t* birow, const int32_t* bicol, cplx beta, cplx* c, int32_t ldc,
                  int32_t m, int32_t n, cplx* /*wava*/, cplx* /*wbval*/) {
  if (nna < 0 || ldc < 1 || nnzb < 0) {
    report().blank();
    report().w("zmat_zcoomm4: error! wrong nnz found ", nna, nnzb, ldc);
    stop_run();
  }
  scale_block(m, n, beta, c, ldc);
  if (nna == 0 || nnzb == 0) return;
  const char ta = upper(transa), tb = upper(transb);
  if (ta != 'N' && ta != 'T' && ta != 'C' && ta != 'R') {
    report().blank();
    report().w("zmat_zcoomm4: error! unknown transa ", letter(transa));
    stop_run();
  }
  if (tb != 'N' && tb != 'T' && tb != 'C' && tb != 'R') {
    report().blank();
    report().w("zmat_zcoomm4: error! unknown transb ", letter(transb));
    stop_run();
  }
  const char side = upper(lefta);
  if (side != 'L' && side != 'R') {
    report().blank();
    report().w("zmat_zcoomm4: error, unknown lefta ", letter(lefta));
    stop_run();
  }
  const bool at_ = (ta == 'T' || ta == 'C'), bt = (tb == 'T' || tb == 'C');
  const bool ca = (ta == 'R' || ta == 'C'), cb = (tb == 'R' || tb == 'C');

  // The outer list is walked in order; for each outer entry the inner
  // list's partners are found either by column (the inner list is then in
  // ascending column order: a binary search gives the same partners, in
  // the same order, as a scan from the start) or, when the pairing runs
  // over the inner list's rows, through a row index of it.
  const bool left = (side == 'L');
  const cplx* ov = left ? bval : aval;  // outer
  const int32_t* orow = left ? birow : airow;
  const int32_t* ocol = left ? bicol : aicol;
  const int32_t no = left ? nnzb : nna;
  const bool oconj = left ? cb : ca;
  const bool otrans = left ? bt : at_;
  const cplx* iv = left ? aval : bval;  // inner
  const int32_t* irow = left ? airow : birow;
  const int32_t* icol = left ? aicol : bicol;
  const int32_t ni = left ? nna : nnzb;
  const bool iconj = left ? ca : cb;
  const bool itrans = left ? at_ : bt;

  // Left, op(A) op(B): op(A)(x, l) op(B)(l, y).  Right, op(B) op(A):
  // op(B)(x, l) op(A)(l, y).  The inner factor supplies x and l, the outer
  // l and y.
  //   inner untransposed: inner (x = row, l = col)  -> search by column
  //   inner transposed:   inner (x = col, l = row)  -> row index
  //   outer untransposed: outer (l = row, y = col)
  //   outer transposed:   outer (l = col, y = row)
  CooBuckets* rows = nullptr;
  if (itrans) {
    rows = &thread_buckets(2);
    rows->build(max_index(ni, irow), ni, irow);
  }
  for (int32_t j = 0; j < no; ++j) {
    const int32_t l = otrans ? ocol[j] : orow[j];
    const int32_t y = otrans ? orow[j] : ocol[j];
    const cplx ob = cmul(alpha, oconj ? std::conj(ov[j]) : ov[j]);
    if (!itrans) {
      const auto [k0, k1] = column_range(ni, icol, l);
      for (int32_t k = k0; k < k1; ++k) {
        const cplx ik = iconj ? std::conj(iv[k]) : iv[k];
        const cplx prod = left ? cmul(ik, ob) : cmul(ob, ik);
        c[at(irow[k], y, ldc)] += prod;
      }
    } else {
      for (const int32_t* p = rows->begin(l); p != rows->end(l); ++p) {
        const int32_t k = *p;
        const cplx ik = iconj ? std::conj(iv[k]) : iv[k];
        const cplx prod = left ? cmul(ik, ob) : cmul(ob, ik);
        c[at(icol[k], y, ldc)] += prod;
      }
    }
  }
}

}  // namespace tirk
