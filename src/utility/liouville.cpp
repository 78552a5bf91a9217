/*
 * Builds superoperators as dense matrices over vectorised n x n matrices and applies dense or
 * coordinate-list ones to a matrix. The two builders overwrite L from ordinary matrices. The
 * product routines check their sizes, scale C by beta, and then add alpha times the superoperator
 * acting on op(B), so every contribution lands on an already scaled target. They differ in which
 * operand is a list and therefore in which one drives the loop. All working data belongs to the
 * caller, and nothing is kept between calls.
 */
#include "utility/liouville.hpp"

#include <cctype>
#include <complex>
#include <cstddef>
#include <string>
#include <utility>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/coo.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {

namespace {

// The cast matters because toupper is undefined for negative values, which a plain char may hold.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string letter(char c) { return std::string(1, c); }

// A product whose factor is this small adds nothing worth the work.
constexpr double alpha_negligible = 1e-32;


// Expects a letter already passed through upper; lower case would be refused.
bool valid_trans(char t) { return t == 'N' || t == 'T' || t == 'C' || t == 'R'; }

// Liouville index (1-based) at which element (p, q) of B enters vec(op(B)).
inline int64_t op_index(char t, int n, int p, int q) {
  // With n = 3, element (1, 2) gives (2-1)*3 + 1 = 4 for 'N' or 'R' and (1-1)*3 + 2 = 2 for 'T' or
  // 'C'. Conjugation moves nothing, so the caller applies it to the value.
  return (t == 'N' || t == 'R') ? static_cast<int64_t>(q - 1) * n + p
                                : static_cast<int64_t>(p - 1) * n + q;
}

// Adds coef times column m (1-based) of the dense superoperator L into C.
inline void add_column(int n, const cplx* L, int ldl, int64_t m, cplx coef, cplx* C, int ldc) {
  // Column m is the image of a matrix with a single 1 at Liouville index m, so adding scaled
  // columns builds the whole product.
  const cplx* lc = L + (m - 1) * static_cast<ptrdiff_t>(ldl);
  for (int j = 0; j < n; ++j) {
    // The n*n entries of the column are cut into runs of n, and run j becomes column j of C. For n
    // = 3, 0-based entry 5 is in run 1 at offset 2, which is C(3, 2) counted from 1.
    const cplx* l = lc + static_cast<ptrdiff_t>(j) * n;
    cplx* c = C + static_cast<ptrdiff_t>(j) * ldc;
    for (int i = 0; i < n; ++i) c[i] += l[i] * coef;
  }
}

}  // namespace

void zscale_block(int n, cplx beta, cplx* C, int ldc) { scale_block(n, n, beta, C, ldc); }

void zhil2liou(char lefta, char transa, int dimh, const cplx* A, int lhmat, cplx* L, int llmat) {
  const int n = dimh;
  // The square is taken in 64 bits: from n = 46341 on it exceeds a 32-bit int, and the size test
  // below would compare against a wrapped value.
  const int64_t n2 = static_cast<int64_t>(n) * n;
  if (lhmat < n || llmat < n2) {
    report().blank();
    report().w("zhil2liou: error! dimh, lhmat, llmat ", dimh, lhmat, llmat);
    stop_run();
  }
  const char side = upper(lefta);
  const char t = upper(transa);
  if (side != 'L' && side != 'R') {
    report().blank();
    report().w("zhil2liou: error! unknown lefta ", letter(lefta));
    stop_run();
  }
  if (!valid_trans(t)) {
    report().blank();
    report().w("zhil2liou: error! unknown transa ", letter(transa));
    stop_run();
  }
  if (n <= 0) return;

  // The fill below assigns only n^3 of the n^4 entries (27 of 81 for n = 3), so the rest must be
  // zeroed first. Rows beyond n2 are left alone.
  const ptrdiff_t ldl = llmat;
  for (int64_t col = 0; col < n2; ++col) {
    cplx* lc = L + col * ldl;
    for (int64_t row = 0; row < n2; ++row) lc[row] = cplx(0.0, 0.0);
  }
  // op(A)(i, j), 0-based.
  auto opa = [&](int i, int j) -> cplx {
    // The letter has been validated, so the default branch can only be 'C'.
    switch (t) {
      case 'N': return A[i + static_cast<ptrdiff_t>(j) * lhmat];
      case 'R': return std::conj(A[i + static_cast<ptrdiff_t>(j) * lhmat]);
      case 'T': return A[j + static_cast<ptrdiff_t>(i) * lhmat];
      default: return std::conj(A[j + static_cast<ptrdiff_t>(i) * lhmat]);
    }
  };
  if (side == 'L') {
    // I (x) op(A): op(A) on every diagonal block.
    for (int b = 0; b < n; ++b)
      for (int j = 0; j < n; ++j) {
        // Points at the top of block b within its column. For n = 2, b = 1, j = 0 this is column
        // 2, and rows 2 and 3 receive op(A)(0, 0) and op(A)(1, 0), all 0-based.
        cplx* lc = L + (static_cast<int64_t>(b) * n + j) * ldl + static_cast<int64_t>(b) * n;
        for (int i = 0; i < n; ++i) lc[i] = opa(i, j);
      }
  } else {
    // op(A)^T (x) I: L((i-1)n + j, (k-1)n + j) = op(A)(k, i).
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) {
        // Column k*n + j stands for input element (j, k), which right multiplication spreads along
        // row j of the result, hence the row stride of n. For n = 2, k = 0, j = 1, rows 1 and 3 of
        // column 1 get op(A)(0, 0) and op(A)(0, 1).
        cplx* lc = L + (static_cast<int64_t>(k) * n + j) * ldl;
        for (int i = 0; i < n; ++i) lc[static_cast<int64_t>(i) * n + j] = opa(k, i);
      }
  }
}

void zh2lmlr(int n, const cplx* A, int lda, const cplx* B, int ldb, cplx* L, int ldl) {
  if (n <= 0) return;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  for (int64_t col = 0; col < n2; ++col) {
    cplx* lc = L + col * static_cast<ptrdiff_t>(ldl);
    for (int64_t row = 0; row < n2; ++row) lc[row] = cplx(0.0, 0.0);
  }
  // B^T (x) A: L((p-1)n + k, (m-1)n + l) = A(k, l) * B(m, p).
  for (int m = 0; m < n; ++m)
    for (int l = 0; l < n; ++l) {
      // This column belongs to input element (l, m); it feeds output element (k, p) with A(k,
      // l)*B(m, p).
      cplx* lc = L + (static_cast<int64_t>(m) * n + l) * static_cast<ptrdiff_t>(ldl);
      for (int p = 0; p < n; ++p) {
        // B is used without conjugation, so a caller wanting A*rho*A^H has to pass A^H itself as
        // B.
        const cplx b = B[m + static_cast<ptrdiff_t>(p) * ldb];
        cplx* lp = lc + static_cast<int64_t>(p) * n;
        for (int k = 0; k < n; ++k) lp[k] = A[k + static_cast<ptrdiff_t>(l) * lda] * b;
      }
    }
}

void zlmat_zcoomv1(char transb, int n, cplx alpha, const cplx* L, int ldl, const cplx* bval,
                   int nnz_b, const int32_t* irow_b, const int32_t* icol_b, cplx beta, cplx* C,
                   int ldc, cplx* work) {
  // Leading dimensions below the order would run past the caller's arrays.
  const int64_t n2 = static_cast<int64_t>(n) * n;
  if (ldl < 1 || n < 0 || ldc < 1 || nnz_b < 0 || ldl < n2 || ldc < n) {
    report().blank();
    report().w("zlmat_zcoomv1: error! wrong para found ", n, ldl, nnz_b, ldc);
    stop_run();
  }
  if (n == 0) return;
  // Scaling comes before the early return so that beta still takes effect when there is no product
  // to add.
  zscale_block(n, beta, C, ldc);
  if (nnz_b == 0 || std::abs(alpha) < alpha_negligible) return;
  const char t = upper(transb);
  if (!valid_trans(t)) {
    report().blank();
    report().w("zlmat_zcoomv1: error! unknown transb ", letter(transb));
    stop_run();
  }
  const bool conjb = (t == 'R' || t == 'C');
  for (int k = 0; k < nnz_b; ++k) work[k] = conjb ? std::conj(bval[k]) : bval[k];
  for (int k = 0; k < nnz_b; ++k) {
    // The entry's own row and column go in for every letter; op_index does the transposing.
    // Repeated positions in the list add up.
    const int64_t m = op_index(t, n, irow_b[k], icol_b[k]);
    add_column(n, L, ldl, m, alpha * work[k], C, ldc);
  }
}

void zlmat_zcoomv2(char transb, int n, cplx alpha, const cplx* L, int ldl, const cplx* B, int ldb,
                   cplx beta, cplx* C, int ldc) {
  const int64_t n2 = static_cast<int64_t>(n) * n;
  if (ldl < 1 || n < 0 || ldb < 1 || ldc < 1 || ldl < n2 || ldb < n || ldc < n) {
    report().blank();
    report().w("zlmat_zcoomv2: error! wrong para found ", n, ldl, ldb, ldc);
    stop_run();
  }
  if (n == 0) return;
  // C changes before B is read, so the two must not overlap: with beta = 0 the input would already
  // be cleared.
  zscale_block(n, beta, C, ldc);
  if (std::abs(alpha) < alpha_negligible) return;
  const char t = upper(transb);
  if (!valid_trans(t)) {
    report().blank();
    report().w("zlmat_zcoomv2: error! unknown transb ", letter(transb));
    stop_run();
  }
  const bool conjb = (t == 'R' || t == 'C');
  // Each element of B selects one full column of L, so the work grows as n^4. For 'N' and 'R' this
  // loop order walks those columns in sequence.
  for (int q = 1; q <= n; ++q)
    for (int p = 1; p <= n; ++p) {
      const cplx b0 = B[(p - 1) + static_cast<ptrdiff_t>(q - 1) * ldb];
      const cplx b = conjb ? std::conj(b0) : b0;
      add_column(n, L, ldl, op_index(t, n, p, q), alpha * b, C, ldc);
    }
}

void zlmat_zcoomv3(char transb, int n, cplx alpha, int nnz_l, const int32_t* irow_l,
                   const int32_t* icol_l, const cplx* cval_l, const cplx* B, int ldb, cplx beta,
                   cplx* C, int ldc, const int32_t* nlvrow, const int32_t* nlvcol) {
  if (nnz_l < 0 || n < 0 || ldb < 1 || ldc < 1 || ldb < n || ldc < n) {
    report().blank();
    report().w("zlmat_zcoomv3: error! wrong para found ", n, nnz_l, ldb, ldc);
    stop_run();
  }
  if (n == 0) return;
  zscale_block(n, beta, C, ldc);
  if (nnz_l == 0 || std::abs(alpha) < alpha_negligible) return;
  const char t = upper(transb);
  if (!valid_trans(t)) {
    report().blank();
    report().w("zlmat_zcoomv3: error! unknown transb ", letter(transb));
    stop_run();
  }
  // op(B)(p, q) read straight from B: only the elements that L names.
  const bool transposed = (t == 'T' || t == 'C');
  const bool conjb = (t == 'R' || t == 'C');
  // The loop runs over L's entries, in whatever order they come, so the cost follows nnz_l and not
  // n^4.
  for (int k = 0; k < nnz_l; ++k) {
    const int32_t m = icol_l[k];
    const int32_t mo = irow_l[k];
    // The input index is turned back into a position of op(B), then swapped to find where that
    // value sits in B. If index m maps to (1, 2), 'N' reads B(1, 2) and 'C' reads the conjugate of
    // B(2, 1).
    int p = nlvrow[m - 1], q = nlvcol[m - 1];
    if (transposed) std::swap(p, q);
    const cplx b0 = B[(p - 1) + static_cast<ptrdiff_t>(q - 1) * ldb];
    const cplx b = conjb ? std::conj(b0) : b0;
    C[(nlvrow[mo - 1] - 1) + static_cast<ptrdiff_t>(nlvcol[mo - 1] - 1) * ldc] +=
        alpha * cval_l[k] * b;
  }
}

void zlmat_zcoomv4(char transb, int n, cplx alpha, int nnz_l, const int32_t* irow_l,
                   const int32_t* icol_l, const cplx* cval_l, const cplx* bval, int nnz_b,
                   const int32_t* irow_b, const int32_t* icol_b, cplx beta, cplx* C, int ldc,
                   cplx* W, int ldw, const int32_t* nlvrow, const int32_t* nlvcol) {
  if (nnz_l < 0 || n < 0 || nnz_b < 0 || ldc < 1 || ldc < n) {
    report().blank();
    report().w("zlmat_zcoomv4: error! wrong para found ", n, nnz_l, nnz_b, ldc);
    stop_run();
  }
  if (n == 0) return;
  // Beta is applied exactly once: inside zlmat_zcoomv3 when both lists have entries, otherwise by
  // the scaling in the else branch.
  if (nnz_b != 0 && nnz_l != 0) {
    // W needs no clearing beforehand. A position listed twice in B keeps its later value here,
    // whereas zlmat_zcoomv1 and zlmat_zcoomv5 add both.
    zmat_coo2dns(nnz_b, irow_b, icol_b, bval, W, n, n, ldw);
    zlmat_zcoomv3(transb, n, alpha, nnz_l, irow_l, icol_l, cval_l, W, ldw, beta, C, ldc, nlvrow,
                  nlvcol);
  } else {
    zscale_block(n, beta, C, ldc);
  }
}

void zlmat_zcoomv5(char transb, int n, cplx alpha, int nnz_l, const int32_t* irow_l,
                   const cplx* cval_l, const cplx* bval, int nnz_b, const int32_t* irow_b,
                   const int32_t* icol_b, cplx beta, cplx* C, int ldc, const int32_t* nlvrow,
                   const int32_t* nlvcol, const int32_t* ind_n, int ldn, const int32_t* ind_c,
                   int ldcc, const int32_t* first, const int32_t* count) {
  if (nnz_l < 0 || n < 0 || ldc < 1 || nnz_b < 0 || ldc < n) {
    report().blank();
    report().w("zlmat_zcoomv5: error! wrong para found ", n, nnz_l, nnz_b, ldc);
    stop_run();
  }
  if (n == 0) return;
  zscale_block(n, beta, C, ldc);
  if (nnz_l == 0 || nnz_b == 0 || std::abs(alpha) < alpha_negligible) return;
  const char t = upper(transb);
  // Index tables are supplied for these two forms only, so 'T' and 'R' are refused.
  if (t != 'N' && t != 'C') {
    report().blank();
    report().w("zlmat_zcoomv5: error! unknown transb ", letter(transb));
    stop_run();
  }
  const bool herm = (t == 'C');
  const int32_t* table = herm ? ind_c : ind_n;
  const ptrdiff_t ldt = herm ? ldcc : ldn;
  for (int j = 0; j < nnz_b; ++j) {
    const int p = irow_b[j], q = icol_b[j];
    // Both tables are addressed by B's own row and column. With n = 3, entry (1, 2) finds 4 in
    // ind_n and 2 in ind_c.
    const int32_t m = table[(p - 1) + static_cast<ptrdiff_t>(q - 1) * ldt];
    const cplx b = alpha * (herm ? std::conj(bval[j]) : bval[j]);
    const int32_t e0 = first[m - 1];
    const int32_t ne = count[m - 1];
    // The group bounds are 1-based: first = 5 and count = 3 visit entries 5, 6 and 7, stored at
    // offsets 4 to 6. A count of 0 skips the input index. The range comes from these tables alone,
    // not from nnz_l, so they must match the list.
    for (int32_t e = e0; e < e0 + ne; ++e) {
      const int32_t mo = irow_l[e - 1];
      C[(nlvrow[mo - 1] - 1) + static_cast<ptrdiff_t>(nlvcol[mo - 1] - 1) * ldc] +=
          cval_l[e - 1] * b;
    }
  }
}

}  // namespace tirk
