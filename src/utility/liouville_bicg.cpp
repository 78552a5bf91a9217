/*
 * Expresses left and right multiplication of an n x n matrix as real matrices or coordinate lists
 * of order n^2, and applies such products directly to complex matrices. The dense builders clear
 * L, then place entries of A (or products of A and B entries) by the index rule r + n*(j-1). The
 * list builders share build_list and supply their own index rule to it. The operator products go
 * through side_product, which completes a work matrix T before it updates C; its State wrappers
 * differ in where T lives. The remaining dense complex products are handed to BLAS.
 */
#include "utility/liouville_bicg.hpp"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/fermiop.hpp"
#include "utility/liouville.hpp"

namespace tirk {

namespace {

// Clears the leading n^2 x n^2 block of L.
void clear_lmat(int n, double* L, int ldl) {
  // The cast precedes the multiplication, so n*n is formed in 64 bits. Rows beyond n^2 of a padded
  // L keep their contents.
  const int64_t n2 = static_cast<int64_t>(n) * n;
  for (int64_t c = 0; c < n2; ++c) {
    double* lc = L + c * static_cast<ptrdiff_t>(ldl);
    for (int64_t r = 0; r < n2; ++r) lc[r] = 0.0;
  }
}

// Element (row, col), both 1-based Liouville indices, of L.
inline double& lel(double* L, int ldl, int64_t row, int64_t col) {
  return L[(row - 1) + (col - 1) * static_cast<ptrdiff_t>(ldl)];
}

inline double ael(const double* A, int lda, int r, int c) {
  return A[(r - 1) + static_cast<ptrdiff_t>(c - 1) * lda];
}


// The four list builders differ only in where an operator entry (p, q) of
// block k lands; Where(p, q, k, n, row, col) gives that position.
template <class Where>
void build_list(State& s, std::string_view name, int iorbs, int ispin, int ksgn, int side,
                int form, int& count, Where where) {
  const int nams = s.info4.nams;
  const int n = s.info1.nrho;
  count = 0;
  // count is already 0 here, so an empty operator leaves a valid empty list and the arrays need
  // not be allocated.
  if (nams <= 0 || n <= 0) return;
  if (ksgn != 1 && ksgn != 2) {
    report().blank();
    report().w(std::string(" unknown ksgn in ") + std::string(name), ksgn);
    stop_run();
  }
  const int64_t total = static_cast<int64_t>(nams) * n;
  auto& ax = s.auxmod;
  // Lists shorter than nams*nrho would spill into the next operator's slot.
  if (!ax.lrowams.allocated() || ax.lrowams.extent(1) < total || ax.lcolams.extent(1) < total ||
      ax.lvalams.extent(1) < total) {
    report().blank();
    report().w(std::string(name) + ": error! lists too short, nlams, nams*nrho ",
               ax.lrowams.allocated() ? ax.lrowams.extent(1) : int64_t{0}, total);
    stop_run();
  }
  // The slot is filled through raw pointers with pos running from 0 to total - 1, which is why all
  // three first extents were checked against total above.
  int32_t* rows = ax.lrowams.ptr(1, iorbs, ispin, ksgn, side, form);
  int32_t* cols = ax.lcolams.ptr(1, iorbs, ispin, ksgn, side, form);
  double* vals = ax.lvalams.ptr(1, iorbs, ispin, ksgn, side, form);
  const auto& m = s.matmod;
  int64_t pos = 0;
  for (int i = 1; i <= nams; ++i) {
    int p = m.rowams(i, iorbs, ispin), q = m.colams(i, iorbs, ispin);
    if (ksgn == 1) std::swap(p, q);  // the transpose a^T
    const double v = m.valams(i, iorbs, ispin);
    for (int k = 1; k <= n; ++k) {
      // One operator entry yields n list entries, one per k. With n = 2, h2laln and (p, q) = (1,
      // 2), k = 1 gives (1, 2) and k = 2 gives (3, 4), both with the same value v.
      int64_t row, col;
      where(p, q, k, n, row, col);
      // The lists hold 32-bit indices up to n^2, so the narrowing keeps the value for n up to
      // 46340.
      rows[pos] = static_cast<int32_t>(row);
      cols[pos] = static_cast<int32_t>(col);
      vals[pos] = v;
      ++pos;
    }
  }
  count = static_cast<int>(total);
}

// The side product T of op(a) with B (see liouamsmat_omp) into the n x n
// work matrix T (leading dimension ldt), then C := beta*C + i*x*T.
void side_product(const FermiOp& a, std::string_view name, int ialr, int irhont, int flag,
                  double x, const cplx* B, int ldb, cplx beta, cplx* C, int ldc, cplx* T, int ldt,
                  bool clear_all, int64_t tsize) {
  // This test must come before T is touched: for an unknown ialr the wrappers pass a null T.
  if (ialr != 1 && ialr != 2) {
    report().w(std::string(name) + ": error! unknown ialr = ", ialr, " irhont = ", irhont);
    stop_run();
  }
  const int n = a.n;
  if (clear_all) {
    for (int64_t k = 0; k < tsize; ++k) T[k] = cplx(0.0, 0.0);
  } else {
    // Clearing by columns through ldt leaves the padding of a T larger than n x n alone.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) T[i + static_cast<ptrdiff_t>(j) * ldt] = cplx(0.0, 0.0);
  }
  auto t = [&](int r, int c) -> cplx& { return T[(r - 1) + static_cast<ptrdiff_t>(c - 1) * ldt]; };
  auto b = [&](int r, int c) -> cplx { return B[(r - 1) + static_cast<ptrdiff_t>(c - 1) * ldb]; };
  // A negative nnz counts as an empty operator; C is then still scaled by beta below.
  const int nams = std::max(a.nnz, 0);
  const int32_t* rows = a.row;
  const int32_t* cols = a.col;
  const double* vals = a.val;
  // (p, q) of entry e of op(a): a for flag 1, a^T otherwise.
  const int32_t* pe = flag != 1 ? cols : rows;
  const int32_t* qe = flag != 1 ? rows : cols;
  // Every element of T receives its contributions in entry order whatever
  // the loop nest, so all nests below give the same T to the last bit.
  if (nams == 0) {
    // nothing to add: T stays 0
  } else if (ialr == 1 && irhont == 0) {
    // T(p, k) += v B(q, k): one column of B and T at a time.
    for (int k = 1; k <= n; ++k) {
      cplx* tk = &t(1, k);
      const cplx* bk = B + static_cast<ptrdiff_t>(k - 1) * ldb;
      for (int e = 0; e < nams; ++e) tk[pe[e] - 1] += vals[e] * bk[qe[e] - 1];
    }
  } else if (ialr == 2 && irhont == 0) {
    // T(k, q) += v B(k, p): whole columns.
    for (int e = 0; e < nams; ++e) {
      cplx* tq = &t(1, qe[e]);
      const cplx* bp = B + static_cast<ptrdiff_t>(pe[e] - 1) * ldb;
      const double v = vals[e];
      for (int k = 0; k < n; ++k) tq[k] += v * bp[k];
    }
  } else {
    // The conjugate forms read along a row of B (ialr 1: T(k, p) -=
    // v conj(B(q, k))) or write along a row of T (ialr 2: T(q, k) -=
    // v conj(B(k, p))); k runs in blocks, so that the rows touched stay in
    // cache while the entries sweep over them.
    constexpr int kblock = 32;
    for (int k0 = 1; k0 <= n; k0 += kblock) {
      const int k1 = std::min(n, k0 + kblock - 1);
      for (int e = 0; e < nams; ++e) {
        const int p = pe[e], q = qe[e];
        const double v = vals[e];
        // With M = op(a)*B or B*op(a), this accumulates T = -M^H; v is real, so conjugating B is
        // enough. The minus sign makes i*x*T equal to (i*x*M)^H, the Hermitian conjugate of the
        // term that irhont = 0 adds.
        if (ialr == 1)
          for (int k = k0; k <= k1; ++k) t(k, p) -= v * std::conj(b(q, k));
        else
          for (int k = k0; k <= k1; ++k) t(q, k) -= v * std::conj(b(k, p));
      }
    }
  }
  // B is not read from here on, so T already holds the full product before the first element of C
  // changes.
  const cplx ix(0.0, x);
  for (int j = 0; j < n; ++j) {
    cplx* c = C + static_cast<ptrdiff_t>(j) * ldc;
    const cplx* tc = T + static_cast<ptrdiff_t>(j) * ldt;
    // For beta = 0 the old C is not read, so uninitialised or NaN contents do not reach the
    // result.
    if (beta == cplx(0.0, 0.0))
      for (int i = 0; i < n; ++i) c[i] = ix * tc[i];
    else
      for (int i = 0; i < n; ++i) c[i] = beta * c[i] + ix * tc[i];
  }
}

}  // namespace

// Drops the padding of A: the n columns, lda apart, become one contiguous vector of n^2 entries.
// l2hvec is its inverse.
void h2lvec(int n, const double* A, int lda, double* v) {
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < n; ++r)
      v[r + static_cast<ptrdiff_t>(n) * j] = A[r + static_cast<ptrdiff_t>(j) * lda];
}

void l2hvec(int n, double* A, int lda, const double* v) {
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < n; ++r)
      A[r + static_cast<ptrdiff_t>(j) * lda] = v[r + static_cast<ptrdiff_t>(n) * j];
}

// Element (r, j) of A*rho is the sum over s of A(r, s)*rho(s, j), so row and column share j and L
// is block diagonal with n copies of A. A triple (r, s, j) fixes one position, so plain assignment
// suffices.
void h2lmln(int n, const double* A, int lda, double* L, int ldl) {
  clear_lmat(n, L, ldl);
  for (int j = 1; j <= n; ++j)
    for (int s = 1; s <= n; ++s)
      for (int r = 1; r <= n; ++r)
        lel(L, ldl, r + int64_t{n} * (j - 1), s + int64_t{n} * (j - 1)) = ael(A, lda, r, s);
}

// Element (r, j) of rho*A sums rho(r, s)*A(s, j), so the n x n block (j, s) of L is A(s, j) times
// the identity. With n = 2, A(2, 1) lands at (1, 3) and (2, 4).
void h2lmrn(int n, const double* A, int lda, double* L, int ldl) {
  clear_lmat(n, L, ldl);
  for (int s = 1; s <= n; ++s)
    for (int j = 1; j <= n; ++j)
      for (int r = 1; r <= n; ++r)
        lel(L, ldl, r + int64_t{n} * (j - 1), r + int64_t{n} * (s - 1)) = ael(A, lda, s, j);
}

// As in h2lmln, but the factor rho^T(s, j) is rho(j, s), which moves the column index to j +
// n*(s-1). With n = 2, A(1, 2) lands at (1, 3) for j = 1 and at (3, 4) for j = 2.
void h2lmlt(int n, const double* A, int lda, double* L, int ldl) {
  clear_lmat(n, L, ldl);
  for (int s = 1; s <= n; ++s)
    for (int j = 1; j <= n; ++j)
      for (int r = 1; r <= n; ++r)
        lel(L, ldl, r + int64_t{n} * (j - 1), j + int64_t{n} * (s - 1)) = ael(A, lda, r, s);
}

// Here rho^T(r, s) is rho(s, r), so the column is s + n*(r-1). With n = 2, A(2, 1) lands at (1, 2)
// for r = 1 and at (2, 4) for r = 2.
void h2lmrt(int n, const double* A, int lda, double* L, int ldl) {
  clear_lmat(n, L, ldl);
  for (int r = 1; r <= n; ++r)
    for (int j = 1; j <= n; ++j)
      for (int s = 1; s <= n; ++s)
        lel(L, ldl, r + int64_t{n} * (j - 1), s + int64_t{n} * (r - 1)) = ael(A, lda, s, j);
}

void h2lmlrn(int n, const double* A, const double* B, int lda, double* L, int ldl) {
  clear_lmat(n, L, ldl);
  for (int t = 1; t <= n; ++t)
    for (int s = 1; s <= n; ++s) {
      // The outer loops fix rho(s, t) and thereby one column of L; j and r then run down that
      // column in storage order.
      const int64_t col = s + int64_t{n} * (t - 1);
      for (int j = 1; j <= n; ++j) {
        // The coefficient of rho(s, t) in element (r, j) is A(r, s)*B(t, j); its second factor
        // does not depend on r.
        const double btj = ael(B, lda, t, j);
        for (int r = 1; r <= n; ++r)
          lel(L, ldl, r + int64_t{n} * (j - 1), col) = ael(A, lda, r, s) * btj;
      }
    }
}

void h2lmlrt(int n, const double* A, const double* B, int lda, double* L, int ldl) {
  clear_lmat(n, L, ldl);
  for (int s = 1; s <= n; ++s)
    for (int t = 1; t <= n; ++t) {
      // The middle factor is rho^T(s, t) = rho(t, s), so s and t trade places in the column index
      // compared with h2lmlrn. The values A(r, s)*B(t, j) are the same.
      const int64_t col = t + int64_t{n} * (s - 1);
      for (int j = 1; j <= n; ++j) {
        const double btj = ael(B, lda, t, j);
        for (int r = 1; r <= n; ++r)
          lel(L, ldl, r + int64_t{n} * (j - 1), col) = ael(A, lda, r, s) * btj;
      }
    }
}

void h2laln(State& s, int iorbs, int ispin, int ksgn, int& count) {
  build_list(s, "h2laln", iorbs, ispin, ksgn, 1, 1, count,
             [](int p, int q, int k, int n, int64_t& row, int64_t& col) {
               // op(a)(p, q) carries rho(q, k) into element (p, k).
               row = p + int64_t{n} * (k - 1);
               col = q + int64_t{n} * (k - 1);
             });
}

void h2larn(State& s, int iorbs, int ispin, int ksgn, int& count) {
  build_list(s, "h2larn", iorbs, ispin, ksgn, 2, 1, count,
             [](int p, int q, int k, int n, int64_t& row, int64_t& col) {
               // op(a)(p, q) carries rho(k, p) into element (k, q), so q sets the row and p the
               // column.
               row = k + int64_t{n} * (q - 1);
               col = k + int64_t{n} * (p - 1);
             });
}

void h2lalt(State& s, int iorbs, int ispin, int ksgn, int& count) {
  build_list(s, "h2lalt", iorbs, ispin, ksgn, 1, 2, count,
             [](int p, int q, int k, int n, int64_t& row, int64_t& col) {
               // op(a)(p, q) multiplies rho^T(q, k), which is rho(k, q), and adds to element (p,
               // k).
               row = p + int64_t{n} * (k - 1);
               col = k + int64_t{n} * (q - 1);
             });
}

void h2lart(State& s, int iorbs, int ispin, int ksgn, int& count) {
  build_list(s, "h2lart", iorbs, ispin, ksgn, 2, 2, count,
             [](int p, int q, int k, int n, int64_t& row, int64_t& col) {
               // op(a)(p, q) multiplies rho^T(k, p), which is rho(p, k), and adds to element (k,
               // q).
               row = k + int64_t{n} * (q - 1);
               col = p + int64_t{n} * (k - 1);
             });
}

void modifylmat(int n, double* L, int ldl, int mode) {
  const int64_t n2 = static_cast<int64_t>(n) * n;
  // Diagonal elements have no partner and stay as they are. With n = 2 the single pair is u = 3, w
  // = 2.
  for (int i = 1; i <= n - 1; ++i)
    for (int j = i + 1; j <= n; ++j) {
      const int64_t u = i + int64_t{n} * (j - 1);  // upper element (i, j)
      const int64_t w = j + int64_t{n} * (i - 1);  // lower element (j, i)
      if (mode == 0 || mode == 1) {
        double* cu = L + (u - 1) * static_cast<ptrdiff_t>(ldl);
        double* cw = L + (w - 1) * static_cast<ptrdiff_t>(ldl);
        if (mode == 0)
          for (int64_t r = 0; r < n2; ++r) cw[r] += cu[r];
        else
          for (int64_t r = 0; r < n2; ++r) cw[r] -= cu[r];
        // Column u may be cleared only after it has been folded into w. Once it is zero, a
        // repeated call with mode 0 or 1 changes nothing.
        for (int64_t r = 0; r < n2; ++r) cu[r] = 0.0;
      } else {
        // A row is not contiguous: this loop steps by ldl across the n^2 columns.
        for (int64_t c = 1; c <= n2; ++c) lel(L, ldl, u, c) = 0.0;
      }
    }
}

void liouamsmat_omp(State& s, int ialr, int irhont, int iorbs, int ispin, int flag, double x,
                    const cplx* B, int ldb, cplx beta, cplx* C, int ldc, int ithread) {
  auto& w = s.tmpmatmod.side.t_thread;
  const bool ok = (ialr == 1 || ialr == 2);
  // An unknown ialr skips the slice lookup; side_product then reports it under this function's
  // name.
  cplx* T = ok ? w.ptr(1, 1, ithread) : nullptr;
  const int ldt = ok ? static_cast<int>(w.extent(1)) : 1;
  side_product(fermi_op(s, iorbs, ispin), "liouamsmat_omp", ialr, irhont, flag, x, B, ldb, beta,
               C, ldc, T, ldt, false, 0);
}

void liouamsmat(State& s, int ialr, int irhont, int iorbs, int ispin, int flag, double x,
                const cplx* B, int ldb, cplx beta, cplx* C, int ldc) {
  auto& w = s.tmpmatmod.side.t;
  const bool ok = (ialr == 1 || ialr == 2);
  // The array is sized once and shared by later calls, which is why concurrent callers would
  // overwrite each other's T.
  if (ok && !w.allocated()) w.allocate(s.info1.nrho, s.info1.nrho);
  cplx* T = ok ? w.data() : nullptr;
  const int ldt = ok ? static_cast<int>(w.extent(1)) : 1;
  // Passing true and w.size() clears the whole array, not just the leading n x n part as in the
  // other two forms.
  side_product(fermi_op(s, iorbs, ispin), "liouamsmat", ialr, irhont, flag, x, B, ldb, beta, C,
               ldc, T, ldt, true, ok ? w.size() : 0);
}

void liouamsmat(const FermiOp& a, int ialr, int irhont, int flag, double x, ZCView B, cplx beta,
                ZView C, ZView T) {
  const bool ok = (ialr == 1 || ialr == 2);
  // The caller owns T, and its contents on entry do not matter because the leading n x n part is
  // cleared first.
  side_product(a, "liouamsmat", ialr, irhont, flag, x, B.p, B.ld, beta, C.p, C.ld,
               ok ? T.p : nullptr, ok ? T.ld : 1, false, 0);
}

void lioumatmat(int ialr, int irhont, int iunused1, int iunused2, int n, const cplx* A, int lda,
                const cplx* B, int ldb, cplx beta, cplx* C, int ldc) {
  if (ialr != 1 && ialr != 2) {
    // C is scaled by beta even on the error path, before the report.
    zscale_block(n, beta, C, ldc);
    report().blank();
    report().w(" error in lioumatmat, unknown ialr= ", ialr);
    stop_run();
  }
  if (n <= 0) return;
  const cplx one(1.0, 0.0);
  if (ialr == 1) {
    // The irhont != 0 product is the Hermitian conjugate of the irhont = 0 one, obtained by
    // exchanging A and B: (A^H*B)^H = B^H*A. The same holds for the right-hand pair below.
    if (irhont == 0)
      blas::zgemm('C', 'N', n, n, n, one, A, lda, B, ldb, beta, C, ldc);  // A^H B
    else
      blas::zgemm('C', 'N', n, n, n, one, B, ldb, A, lda, beta, C, ldc);  // B^H A
  } else {
    if (irhont == 0)
      blas::zgemm('N', 'C', n, n, n, one, B, ldb, A, lda, beta, C, ldc);  // B A^H
    else
      blas::zgemm('N', 'C', n, n, n, one, A, lda, B, ldb, beta, C, ldc);  // A B^H
  }
}

void liouzhemm(int ialr, int irhont, cplx alpha, int n, const cplx* A, int lda, const cplx* B,
               int lrho, cplx beta, cplx* C, int ldc, cplx* W, int lwork) {
  // This is checked for irhont = 0 too, although W is then not used.
  if (lwork < lrho) {
    report().w("liouzhemm: error! lwork < lrho ", lwork, lrho);
    stop_run();
  }
  if (ialr != 1 && ialr != 2) {
    report().blank();
    report().w(" error in liouzhemm, unknown ialr= ", ialr);
    stop_run();
  }
  if (n <= 0) return;
  // zhemm cannot conjugate-transpose its general matrix, so B^H is formed explicitly in W, with
  // lwork as its leading dimension.
  if (irhont != 0)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        W[i + static_cast<ptrdiff_t>(j) * lwork] = std::conj(B[j + static_cast<ptrdiff_t>(i) * lrho]);
  // The first letter tells zhemm on which side the Hermitian A stands, so it flips with ialr and
  // again with irhont. The second, 'L', means that the strict upper triangle of A is not
  // referenced.
  if (ialr == 1) {
    if (irhont == 0)
      blas::zhemm('L', 'L', n, n, alpha, A, lda, B, lrho, beta, C, ldc);  // A B
    else
      blas::zhemm('R', 'L', n, n, alpha, A, lda, W, lwork, beta, C, ldc);  // B^H A
  } else {
    if (irhont == 0)
      blas::zhemm('R', 'L', n, n, alpha, A, lda, B, lrho, beta, C, ldc);  // B A
    else
      blas::zhemm('L', 'L', n, n, alpha, A, lda, W, lwork, beta, C, ldc);  // A B^H
  }
}

}  // namespace tirk
