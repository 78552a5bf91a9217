/*
 * Multiplies sparse matrices in coordinate or CSR form, with 1-based indices, by dense
 * column-major blocks. The products share one path: check transa, scale C by beta, return if
 * nothing is to be added, then accumulate alpha times the product into C. Since C is scaled before
 * B is read, the two must not overlap. Alongside, dense_to_csr produces CSR arrays and CooBuckets
 * groups entry positions by an integer key.
 */
#include "utility/sparse_blas.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// toupper is undefined for negative values other than EOF, which a plain char can hold, hence the
// cast to unsigned char.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

[[noreturn]] void unknown_trans(const char* who, char t) {
  report().blank();
  report().w(std::string(who) + ": error! unknown transa ", std::string(1, t));
  stop_run();
}

// Entries are taken in blocks whose scaled values fit on the stack; each
// block then sweeps the columns of B and C, so that every column is walked
// contiguously while the scattered row accesses stay within one column.
constexpr int block = 256;

}  // namespace

// beta = 0 overwrites instead of multiplying, so NaN or uninitialised contents of C do not
// survive. beta = 1 leaves C untouched.
void scale_block(int64_t rows, int64_t cols, cplx beta, cplx* c, int64_t ldc) {
  if (beta == cplx(1.0, 0.0) || rows <= 0) return;
  for (int64_t j = 0; j < cols; ++j) {
    cplx* cj = c + j * ldc;
    if (beta == cplx(0.0, 0.0))
      std::fill(cj, cj + rows, cplx(0.0, 0.0));
    else
      for (int64_t i = 0; i < rows; ++i) cj[i] = cmul(beta, cj[i]);
  }
}

void scale_block(int64_t rows, int64_t cols, double beta, double* c, int64_t ldc) {
  if (beta == 1.0 || rows <= 0) return;
  for (int64_t j = 0; j < cols; ++j) {
    double* cj = c + j * ldc;
    if (beta == 0.0)
      std::fill(cj, cj + rows, 0.0);
    else
      for (int64_t i = 0; i < rows; ++i) cj[i] *= beta;
  }
}

// The list is treated as a single column, so the leading dimension passed has no effect.
void scale_list(int64_t n, cplx beta, cplx* c) { scale_block(n, 1, beta, c, n); }

void coo_zmm(char transa, int m, int n, int k, cplx alpha, const cplx* val, const int32_t* rowind,
             const int32_t* colind, int32_t nnz, const cplx* b, int ldb, cplx beta, cplx* c,
             int ldc) {
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C' && t != 'R') unknown_trans("coo_zmm", transa);
  const bool trans = (t == 'T' || t == 'C');
  // 'R' conjugates without transposing, so conj and trans are independent flags.
  const bool conj = (t == 'C' || t == 'R');
  // This precedes the early return: an empty A or alpha = 0 must still give beta*C. op(A) has k
  // rows when transposed and m otherwise.
  scale_block(trans ? k : m, n, beta, c, ldc);
  if (nnz <= 0 || n <= 0 || alpha == cplx(0.0, 0.0)) return;
  // Transposing merely exchanges the roles of the two index lists. Duplicate entries add up.
  const int32_t* dst = trans ? colind : rowind;
  const int32_t* src = trans ? rowind : colind;
  cplx av[block];
  for (int32_t e0 = 0; e0 < nnz; e0 += block) {
    // The last block may be short: nnz = 600 gives blocks of 256, 256 and 88.
    const int ne = static_cast<int>(std::min<int32_t>(block, nnz - e0));
    for (int e = 0; e < ne; ++e) {
      const cplx v = conj ? std::conj(val[e0 + e]) : val[e0 + e];
      av[e] = cmul(alpha, v);
    }
    const int32_t* d = dst + e0;
    const int32_t* s = src + e0;
    // Four columns at a time share each entry's index and value loads and
    // give four independent update chains.
    int j = 0;
    for (; j + 4 <= n; j += 4) {
      // The pointers are shifted back by one element so that the 1-based indices apply directly.
      const cplx* b0 = b + static_cast<ptrdiff_t>(j) * ldb - 1;  // 1-based
      const cplx* b1 = b0 + ldb;
      const cplx* b2 = b1 + ldb;
      const cplx* b3 = b2 + ldb;
      cplx* c0 = c + static_cast<ptrdiff_t>(j) * ldc - 1;
      cplx* c1 = c0 + ldc;
      cplx* c2 = c1 + ldc;
      cplx* c3 = c2 + ldc;
      for (int e = 0; e < ne; ++e) {
        const int32_t de = d[e], se = s[e];
        const cplx a = av[e];
        c0[de] += cmul(a, b0[se]);
        c1[de] += cmul(a, b1[se]);
        c2[de] += cmul(a, b2[se]);
        c3[de] += cmul(a, b3[se]);
      }
    }
    // Takes the n mod 4 columns left over: with n = 6, columns 0 to 3 went together and 4 and 5
    // are done singly.
    for (; j < n; ++j) {
      const cplx* bj = b + static_cast<ptrdiff_t>(j) * ldb - 1;
      cplx* cj = c + static_cast<ptrdiff_t>(j) * ldc - 1;
      for (int e = 0; e < ne; ++e) cj[d[e]] += cmul(av[e], bj[s[e]]);
    }
  }
}

void coo_zmm_right(char transa, int nrows, int m, int k, cplx alpha, const cplx* val,
                   const int32_t* rowind, const int32_t* colind, int32_t nnz, const cplx* b,
                   int ldb, cplx beta, cplx* c, int ldc) {
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C' && t != 'R') unknown_trans("coo_zmm_right", transa);
  const bool trans = (t == 'T' || t == 'C');
  const bool conj = (t == 'C' || t == 'R');
  // A now stands on the right, so op(A) sets the number of columns of C: m when transposed, k
  // otherwise.
  scale_block(nrows, trans ? m : k, beta, c, ldc);
  if (nnz <= 0 || nrows <= 0 || alpha == cplx(0.0, 0.0)) return;
  // Entry (i, j) of op(A) adds alpha*op(A)(i, j) times column i of B to
  // column j of C: one contiguous column update per entry.
  for (int32_t e = 0; e < nnz; ++e) {
    const int32_t i = trans ? colind[e] : rowind[e];
    const int32_t j = trans ? rowind[e] : colind[e];
    const cplx av = cmul(alpha, conj ? std::conj(val[e]) : val[e]);
    const cplx* bi = b + static_cast<ptrdiff_t>(i - 1) * ldb;
    cplx* cj = c + static_cast<ptrdiff_t>(j - 1) * ldc;
    for (int r = 0; r < nrows; ++r) cj[r] += cmul(av, bi[r]);
  }
}

void coo_dmm(char transa, int m, int n, int k, double alpha, const double* val,
             const int32_t* rowind, const int32_t* colind, int32_t nnz, const double* b, int ldb,
             double beta, double* c, int ldc) {
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C') unknown_trans("coo_dmm", transa);
  // For real values 'C' and 'T' mean the same; 'R' is rejected here.
  const bool trans = (t != 'N');
  scale_block(trans ? k : m, n, beta, c, ldc);
  if (nnz <= 0 || n <= 0 || alpha == 0.0) return;
  const int32_t* dst = trans ? colind : rowind;
  const int32_t* src = trans ? rowind : colind;
  double av[block];
  for (int32_t e0 = 0; e0 < nnz; e0 += block) {
    const int ne = static_cast<int>(std::min<int32_t>(block, nnz - e0));
    for (int e = 0; e < ne; ++e) av[e] = alpha * val[e0 + e];
    const int32_t* d = dst + e0;
    const int32_t* s = src + e0;
    for (int j = 0; j < n; ++j) {
      const double* bj = b + static_cast<ptrdiff_t>(j) * ldb - 1;
      double* cj = c + static_cast<ptrdiff_t>(j) * ldc - 1;
      for (int e = 0; e < ne; ++e) cj[d[e]] += av[e] * bj[s[e]];
    }
  }
}

void csr_dmm(char transa, int m, int n, int k, double alpha, const double* val,
             const int32_t* colind, const int32_t* rowb, const int32_t* rowe, const double* b,
             int ldb, double beta, double* c, int ldc) {
  const char t = upper(transa);
  if (t != 'N' && t != 'T' && t != 'C') unknown_trans("csr_dmm", transa);
  const bool trans = (t != 'N');
  scale_block(trans ? k : m, n, beta, c, ldc);
  if (n <= 0 || alpha == 0.0) return;
  for (int j = 0; j < n; ++j) {
    const double* bj = b + static_cast<ptrdiff_t>(j) * ldb - 1;
    double* cj = c + static_cast<ptrdiff_t>(j) * ldc - 1;
    for (int r = 1; r <= m; ++r) {
      // rowe points one past the row's last entry, so equal bounds mean an empty row. rowb = 3 and
      // rowe = 5 select val[2] and val[3]. The ia of dense_to_csr fits as rowb = ia, rowe = ia +
      // 1.
      const int32_t p0 = rowb[r - 1] - 1, p1 = rowe[r - 1] - 1;
      if (!trans) {
        // Without transposition a row gathers from B into one element of C; with it, the row
        // scatters one element of B over C.
        double sum = 0.0;
        for (int32_t p = p0; p < p1; ++p) sum += val[p] * bj[colind[p]];
        cj[r] += alpha * sum;
      } else {
        const double x = alpha * bj[r];
        for (int32_t p = p0; p < p1; ++p) cj[colind[p]] += val[p] * x;
      }
    }
  }
}

int dense_to_csr(int m, int n, const double* a, int lda, int nzmax, double* acsr, int32_t* ja,
                 int32_t* ia) {
  int32_t pos = 0;
  ia[0] = 1;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = a[i + static_cast<ptrdiff_t>(j) * lda];
      if (x == 0.0) continue;
      // Tested when a further nonzero turns up, so exactly nzmax nonzeros still succeed. The
      // return value is the 1-based row that did not fit; ia is then not set beyond that row's
      // start.
      if (pos >= nzmax) return i + 1;
      acsr[pos] = x;
      ja[pos] = j + 1;
      ++pos;
    }
    // The rows (0, 5) and (7, 0) give acsr = 5, 7, ja = 2, 1 and ia = 1, 2, 3.
    ia[i + 1] = pos + 1;
  }
  return 0;
}

// A stable counting sort of entry positions. Keys 2, 1, 2 with nkeys = 2 give pos_ = 1, 0, 2 and
// start_ = 0, 1, 3, so group k ends up in start_[k-1] to start_[k] - 1.
void CooBuckets::build(int32_t nkeys, int32_t nnz, const int32_t* key) {
  nkeys_ = std::max<int32_t>(nkeys, 0);
  start_.assign(static_cast<size_t>(nkeys_) + 1, 0);
  int32_t total = 0;
  for (int32_t e = 0; e < nnz; ++e) {
    const int32_t k = key[e];
    // Entries with keys outside 1..nkeys_ are left out; the filling loop must apply the same test,
    // or the counts would not match.
    if (k >= 1 && k <= nkeys_) {
      ++start_[k];
      ++total;
    }
  }
  // start_[k] becomes the first position of group k, then, while filling,
  // its cursor, which ends as the first position of group k + 1.
  int32_t run = 0;
  for (int32_t k = 1; k <= nkeys_; ++k) {
    const int32_t cnt = start_[k];
    start_[k] = run;
    run += cnt;
  }
  pos_.resize(static_cast<size_t>(total));
  for (int32_t e = 0; e < nnz; ++e) {
    const int32_t k = key[e];
    if (k >= 1 && k <= nkeys_) pos_[start_[k]++] = e;
  }
  start_[0] = 0;
}

CooBuckets& thread_buckets(int slot) {
  // Each thread has its own three objects, so slot must be 0, 1 or 2. A later build on the same
  // slot in that thread replaces the earlier grouping.
  thread_local CooBuckets buckets[3];
  return buckets[slot];
}

}  // namespace tirk
