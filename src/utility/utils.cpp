/*
 * Shared helpers edit ascending integer lists, step through permutations, form factorials and
 * 1-based block indices, and scan, compare and print column-major matrices. Results go back
 * through reference arguments or caller arrays, while refused input is written to report() before
 * stop_run() is called. findsubvec builds on remove4list2 and relies on its zero position for an
 * absent value. The matrix printers hand a value callback to print_blocks, so full and packed
 * storage share one five-column layout.
 */
#include "utility/utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/state.hpp"

namespace tirk {

namespace {

// A negative length becomes an empty span, so error branches can print a list whose length is
// itself the bad argument.
std::span<const int32_t> ilist(const int32_t* v, int32_t n) {
  return {v, static_cast<size_t>(std::max(n, 0))};
}

// Element (i,j), 1-based, of a column-major matrix with leading dimension ld.
template <class T>
inline T& at(T* a, int32_t ld, int32_t i, int32_t j) {
  // The column offset is widened before the multiplication: with ld = 50000 and j = 50001 it is
  // 2.5e9, beyond the int32_t range.
  return a[(static_cast<int64_t>(j) - 1) * ld + (i - 1)];
}

// One block of at most five columns jlo..jhi: the header of column numbers,
// then one line per row with the values value(i, j).
template <class F>
void print_block(int32_t m, int32_t jlo, int32_t jhi, F value) {
  // Five slots are enough because print_blocks passes jhi no larger than jlo + 4; a wider block
  // would overrun cols and row.
  int32_t cols[5];
  int32_t nc = 0;
  for (int32_t j = jlo; j <= jhi; ++j) cols[nc++] = j;
  report().f("(5(11X,I3))", std::span<const int32_t>(cols, static_cast<size_t>(nc)));
  double row[5];
  for (int32_t i = 1; i <= m; ++i) {
    for (int32_t j = jlo; j <= jhi; ++j) row[j - jlo] = value(i, j);
    report().f("(I4,9D14.6)", i, std::span<const double>(row, static_cast<size_t>(nc)));
  }
}

template <class F>
void print_blocks(int32_t m, int32_t n, F value) {
  // For n = 12 the blocks are 1..5, 6..10 and 11..12; n < 1 prints nothing.
  for (int32_t jlo = 1; jlo <= n; jlo += 5) print_block(m, jlo, std::min(jlo + 4, n), value);
}

// An empty range (from > to) leaves p at 1, which is how ifrac gets 1 for n <= 1.
int64_t saturating_product(int64_t from, int64_t to) {
  int64_t p = 1;
  for (int64_t k = from; k <= to; ++k) {
    // On overflow the builtin stores a wrapped value in p, so the limit is returned at once. With
    // ifrac, n = 20 still fits and n = 21 saturates.
    if (__builtin_mul_overflow(p, k, &p)) return std::numeric_limits<int64_t>::max();
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------- lists

void add2list(const int32_t* src, int32_t lsrc, int32_t n, int32_t* dst, int32_t ldst,
              int32_t value, int32_t& pos) {
  if (ldst < n + 1 || lsrc < n) {
    report().blank();
    report().w("add2list: error size ", lsrc, ldst, n);
    stop_run();
  }
  // The default n + 1 appends, which covers an empty list and a value not below the last element.
  // The strict comparison puts duplicates last: inserting 3 into {1,3,3,5} gives p = 4 and
  // {1,3,3,3,5}.
  int32_t p = n + 1;
  for (int32_t i = 1; i <= n; ++i) {
    if (src[i - 1] > value) {
      p = i;
      break;
    }
  }
  // From the back, so that dst may be src itself.
  for (int32_t i = n; i >= p; --i) dst[i] = src[i - 1];
  dst[p - 1] = value;
  // In place, the elements before p already stand where they belong; a separate dst still needs
  // them.
  if (dst != src)
    for (int32_t i = 1; i < p; ++i) dst[i - 1] = src[i - 1];
  pos = p;
}

void remove4list2(int32_t* vec, int32_t nlen, int32_t value, int32_t& pos) {
  if (nlen < 1) {
    report().blank();
    report().w("remove4list2: error! nlen ", nlen);
    stop_run();
  }
  // Cleared before the early return, so that an absent value is reported as 0 and the list stays
  // untouched.
  pos = 0;
  // An ascending list whose last element is below value cannot hold it.
  if (vec[nlen - 1] < value) return;
  for (int32_t i = 1; i <= nlen; ++i) {
    if (vec[i - 1] == value) {
      pos = i;
      break;
    }
  }
  if (pos == 0) return;
  // Removing 4 from {2,4,4,7} gives pos = 2 and {2,4,7,7}; the caller must count one element less
  // from here on.
  for (int32_t i = pos; i < nlen; ++i) vec[i - 1] = vec[i];
}

void remove4list(const int32_t* src, int32_t lsrc, int32_t n, int32_t* dst, int32_t ldst,
                 int32_t k) {
  // This also refuses n < 1, since no k can then lie in 1..n.
  if (k < 1 || k > n) {
    report().blank();
    report().w("remove4list: error dimension ", n, k);
    stop_run();
  }
  if (lsrc < n || ldst < n - 1) {
    report().blank();
    report().w("remove4list: error size ", lsrc, ldst, n);
    stop_run();
  }
  // Nothing is written to dst here; the caller has to treat the result as empty from n alone.
  if (n == 1) {
    report().w("remove4list: the resultant list is empty ");
    return;
  }
  // The write index j never passes the read index, so dst may be src itself.
  int32_t j = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (i == k) continue;
    dst[j++] = src[i - 1];
  }
}

void findsubvec(const int32_t* vec0, int32_t len0, const int32_t* vecinp, int32_t nlen,
                int32_t* vec1, int32_t& nrest, int32_t* ipos) {
  if (len0 <= 0 || nlen <= 0 || nlen > len0) {
    report().blank();
    report().w("findsubvec: error! len0, nlen ", len0, nlen);
    stop_run();
  }
  std::copy(vec0, vec0 + len0, vec1);
  std::fill(ipos, ipos + len0, 0);
  nrest = len0 - nlen;
  for (int32_t i = 1; i <= nlen; ++i) {
    // The valid length drops by one per removal, which hides the stale last element that
    // remove4list2 leaves. It stays at least 1 because nlen <= len0. Removing {2,5} from {1,2,2,5}
    // gives ipos 2, then 3 in the shortened {1,2,5}, and nrest = 2.
    const int32_t cur = len0 + 1 - i;
    remove4list2(vec1, cur, vecinp[i - 1], ipos[i - 1]);
    if (ipos[i - 1] == 0) {
      report().blank();
      report().w("findsubvec: error! cannot find vecinp(", i, ")", vecinp[i - 1]);
      report().w("vec1: ", ilist(vec1, cur));
      stop_run();
    }
  }
}

void check_inum_vec(int32_t value, const int32_t* vec, int32_t n, int32_t& pos, int32_t& iflag) {
  for (int32_t i = 1; i <= n; ++i) {
    if (vec[i - 1] == value) {
      pos = i;
      iflag = 0;
      return;
    }
  }
  pos = 0;
  iflag = -1;
}

void comp_inum_vec12(const int32_t* nvec1, int32_t ndim1, const int32_t* nvec2, int32_t ndim2,
                     int32_t* work1, int32_t* work2, int32_t imode, int32_t& pos) {
  const int32_t* look;  // the elements that need a partner
  int32_t nlook;
  int32_t* pool;  // where partners are taken from (matched ones set to -1)
  int32_t npool;
  // The pool is a copy because matching consumes it; nvec1 and nvec2 stay unchanged, and only the
  // work array of the chosen mode is written.
  if (imode == 1) {
    std::copy(nvec2, nvec2 + std::max(ndim2, 0), work2);
    look = nvec1, nlook = ndim1, pool = work2, npool = ndim2;
  } else if (imode == 2) {
    std::copy(nvec1, nvec1 + std::max(ndim1, 0), work1);
    look = nvec2, nlook = ndim2, pool = work1, npool = ndim1;
  } else {
    report().blank();
    report().w("comp_inum_vec12: error! unknown imode ", imode);
    report().w(" nvec1:  ndim1 =  ", ndim1);
    report().w(ilist(nvec1, ndim1));
    report().w(" nvec2:  ndim2 =  ", ndim2);
    report().w(ilist(nvec2, ndim2));
    stop_run();
  }
  pos = 0;
  for (int32_t i = 1; i <= nlook; ++i) {
    bool found = false;
    for (int32_t j = 0; j < npool; ++j) {
      if (pool[j] == look[i - 1]) {
        // A used partner cannot serve twice: looking for {3,3} in {3,5} matches the first 3 and
        // returns pos = 2 for the second. This presumes that look holds no -1, which would match a
        // used slot.
        pool[j] = -1;
        found = true;
        break;
      }
    }
    if (!found) {
      pos = i;
      return;
    }
  }
}

void genpermute(int32_t nlen, const int32_t* vecinp, int32_t* vecout, int32_t& sign) {
  if (nlen < 2) {
    report().blank();
    report().w("genpermute: error! nlen = ", nlen);
    stop_run();
  }
  std::copy(vecinp, vecinp + nlen, vecout);
  sign = 1;
  int32_t k = 0;
  // Find the last ascent; everything after position k is then non-increasing. For {1,3,2} this is
  // k = 1, the swap below gives {2,3,1}, and the reversal gives {2,1,3} with sign +1 (one swap
  // plus one transposition).
  for (int32_t i = nlen - 1; i >= 1; --i) {
    if (vecout[i - 1] < vecout[i]) {
      k = i;
      break;
    }
  }
  if (k == 0) {
    report().blank();
    report().w("genpermute: error! vecinp is already the last permutation ");
    report().w(ilist(vecinp, nlen));
    report().w(0);
    stop_run();
  }
  // The tail is non-increasing, so the first larger element from the right is the smallest one
  // that can replace position k. The search ends at k + 1 at the latest.
  int32_t l = nlen;
  while (!(vecout[l - 1] > vecout[k - 1])) --l;
  std::swap(vecout[k - 1], vecout[l - 1]);
  sign = -1;
  // The tail is still non-increasing after the swap, so reversing it yields its smallest
  // arrangement.
  std::reverse(vecout + k, vecout + nlen);
  // Reversing r elements is r(r-1)/2 transpositions.
  const int64_t r = nlen - k;
  if ((r * (r - 1) / 2) % 2 != 0) sign = -sign;
}

void piksrt(int32_t n, double* arr) {
  for (int32_t j = 2; j <= n; ++j) {
    const double a = arr[j - 1];
    int32_t i = j - 1;
    // The bound is tested first, so nothing before arr[0] is read when a is the smallest value so
    // far.
    while (i >= 1 && arr[i - 1] > a) {
      arr[i] = arr[i - 1];
      --i;
    }
    arr[i] = a;
  }
}

// ---------------------------------------------------------------- integers

int64_t ifrac(int32_t n) { return saturating_product(2, n); }

int64_t ifrac2(int32_t n, int32_t m) {
  if (n <= m) return 1;
  // Multiplying only the remaining factors avoids dividing factorials that may have saturated: n =
  // 25, m = 23 gives 24 * 25 = 600.
  return saturating_product(static_cast<int64_t>(m) + 1, n);
}

void jmod(int32_t a, int32_t b, int32_t& r, int32_t& q) {
  if (a < 1 || b < 1) {
    report().blank();
    report().w(" error in jmod ", a, b);
    stop_run();
  }
  // Shifting to 0-based and back keeps multiples of b at the end of their block: a = 6, b = 3
  // gives r = 3, q = 2, not r = 0.
  r = (a - 1) % b + 1;
  q = (a - 1) / b + 1;
}

int32_t imodms(const State& s, int32_t idraw) {
  const int32_t nms = s.info1.norbs * s.info1.nspin;
  // nms < 1 cannot come with drawers; refusing it keeps the division safe.
  if (idraw < 1 || idraw > s.info1.ndrawer || nms < 1) {
    report().blank();
    report().w(" error! wrong input for imodms ", idraw, s.info1.ndrawer);
    stop_run();
  }
  // With nms = 4, drawers 1 to 4 give 1 and drawer 5 gives 2.
  return (idraw - 1) / nms + 1;
}

// ---------------------------------------------------------------- checks

void checkhermicity(const cplx* A, int32_t n, cplx* W, int32_t ndim, int32_t& lherm,
                    double& dev) {
  if (ndim < n) {
    report().w("checkhermicity: error! ndim < nmat ", ndim, n);
    stop_run();
  }
  double big = 0.0;
  bool nan = false;
  for (int32_t j = 1; j <= n; ++j) {
    for (int32_t i = 1; i <= n; ++i) {
      // W must not share storage with A, because A(j,i) is still read after W(i,j) is written. On
      // the diagonal the difference is twice the imaginary part, so a Hermitian A needs a real
      // diagonal.
      const cplx w = at(A, n, i, j) - std::conj(at(A, n, j, i));
      at(W, ndim, i, j) = w;
      const double d = std::abs(w);
      // A NaN fails the comparison with big and would go unnoticed without its own flag.
      if (std::isnan(d)) nan = true;
      if (d > big) big = d;
    }
  }
  dev = nan ? std::numeric_limits<double>::quiet_NaN() : big;
  // A NaN or infinite deviation is no evidence of Hermiticity: the test is
  // written so that only a finite deviation within the bound passes.
  lherm = (std::isfinite(dev) && dev <= 1e-12) ? 1 : 0;
}

void checksparsity(const cplx* A, const cplx* B, int32_t n, int32_t ndim, double thres,
                   int32_t& lsame, int32_t& ndiff) {
  if (ndim < n) {
    report().w("checksparsity: error! ndim < nmat ", ndim, n);
    stop_run();
  }
  ndiff = 0;
  for (int32_t j = 1; j <= n; ++j) {
    for (int32_t i = 1; i <= n; ++i) {
      // A NaN entry compares false and so counts as not exceeding thres.
      const bool a = std::abs(at(A, ndim, i, j)) > thres;
      const bool b = std::abs(at(B, ndim, i, j)) > thres;
      if (a != b) ++ndiff;
    }
  }
  lsame = ndiff == 0 ? 1 : 0;
}

void dmaxmat(int32_t m, int32_t n, const double* A, int32_t lda, double& amax) {
  // An empty matrix gives 0. With amax as the first argument of std::max, a NaN entry is passed
  // over.
  amax = 0.0;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= m; ++i) amax = std::max(amax, std::abs(at(A, lda, i, j)));
}

void dmaxmat2(int32_t m, int32_t n, const double* A, int32_t lda, double& amax, int32_t& i,
              int32_t& j) {
  amax = 0.0;
  i = 0;
  j = 0;
  for (int32_t c = 1; c <= n; ++c) {
    for (int32_t r = 1; r <= m; ++r) {
      const double a = std::abs(at(A, lda, r, c));
      // The >= gives even an all-zero matrix a position, (m, n); i and j stay 0 if the matrix is
      // empty or holds only NaN.
      if (a >= amax) {
        amax = a;
        i = r;
        j = c;
      }
    }
  }
}

void cmaxmat(int32_t m, int32_t n, const cplx* A, int32_t lda, double& amax) {
  amax = 0.0;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= m; ++i) amax = std::max(amax, std::abs(at(A, lda, i, j)));
}

void dmaxdiffzmat(int32_t m, int32_t n, const cplx* A, int32_t lda, const cplx* B, int32_t ldb,
                  double& amax) {
  amax = 0.0;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= m; ++i)
      amax = std::max(amax, std::abs(at(A, lda, i, j) - at(B, ldb, i, j)));
}

// ---------------------------------------------------------------- prints

void amatout(int32_t m, int32_t n, const double* A) {
  print_blocks(m, n, [&](int32_t i, int32_t j) { return at(A, m, i, j); });
}

void cmatout(int32_t m, int32_t n, const cplx* A, double* work) {
  const int64_t mn = static_cast<int64_t>(std::max(m, 0)) * std::max(n, 0);
  report().blank();
  report().w(" real part ");
  // work serves both parts in turn, so the real part has to be printed before the imaginary part
  // overwrites it.
  for (int64_t k = 0; k < mn; ++k) work[k] = A[k].real();
  amatout(m, n, work);
  report().flush();
  report().blank();
  report().w(" imag part ");
  for (int64_t k = 0; k < mn; ++k) work[k] = A[k].imag();
  amatout(m, n, work);
  report().flush();
}

void symout(int32_t n, const double* ap, std::string_view title) {
  report().f("(/10X,(A))", std::string(title));
  print_blocks(n, n, [&](int32_t i, int32_t j) {
    // Ordering the indices maps (i,j) and (j,i) to one stored element: (2,3) and (3,2) both read
    // ap[4].
    const int64_t hi = std::max(i, j), lo = std::min(i, j);
    return ap[hi * (hi - 1) / 2 + lo - 1];
  });
}

}  // namespace tirk
