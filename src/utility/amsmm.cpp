#include "utility/amsmm.hpp"

#include <algorithm>
#include <cctype>
#include <complex>
#include <cstddef>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/coo.hpp"
#include "utility/fermiop.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
std::string letter(char c) { return std::string(1, c); }

inline ptrdiff_t at(int32_t i, int32_t j, int32_t ld) {  // 1-based (i, j)
  return (i - 1) + static_cast<ptrdiff_t>(j - 1) * ld;
}

// The annihilation operator as its sign pattern: entries +1 (flag 0) or -1.
// Its values are real, so a^H = a^T.
struct SignOp {
  const int32_t* row;
  const int32_t* col;
  const int32_t* sgn;
  int32_t n;
  double value(int32_t k, bool /*conj*/) const { return sgn[k] != 0 ? -1.0 : 1.0; }
};

// The operator restricted by the projector: complex values, any pattern.
struct ProjOp {
  const int32_t* row;
  const int32_t* col;
  const cplx* val;
  int32_t n;
  cplx value(int32_t k, bool conj) const { return conj ? std::conj(val[k]) : val[k]; }
};

SignOp sign_op(const FermiOp& a) { return {a.row, a.col, a.sgn, a.nnz}; }
ProjOp proj_op(const FermiOp& a) { return {a.row, a.col, a.cval, a.nnz}; }

SignOp sign_op(const State& s, int32_t iorbs, int32_t ispin) {
  const auto& m = s.matmod;
  return {m.rowams.ptr(1, iorbs, ispin), m.colams.ptr(1, iorbs, ispin),
          m.sgnams.ptr(1, iorbs, ispin), s.info4.nams};
}

ProjOp proj_op(const State& s, int32_t iorbs, int32_t ispin) {
  const auto& m = s.matmod;
  return {m.row_ams.ptr(1, iorbs, ispin), m.col_ams.ptr(1, iorbs, ispin),
          m.cval_ams.ptr(1, iorbs, ispin), m.nnz_ams(iorbs, ispin)};
}

// A view-form kernel's operands must all be of the operator's order.
void view_check(const char* name, int32_t nrho, int32_t nb, int32_t nc) {
  if (nb != nrho || nc != nrho) {
    report().w(std::string(name) + ": error matrix dimension");
    report().w(std::string(name) + ": nrho = ", nrho, " n of B = ", nb, " n of C = ", nc);
    stop_run();
  }
}

[[noreturn]] void refuse(const std::string& text, char c) {
  report().blank();
  report().w(text, letter(c));
  stop_run();
}

// Letter checks of the dense family: transa and transb 'N'/'C', sidea 'L'/'R'.
void check_dense_letters(const char* name, char sidea, char transa, char transb) {
  const char ta = upper(transa), tb = upper(transb), sd = upper(sidea);
  if (ta != 'N' && ta != 'C') refuse(std::string(" error input for transa in ") + name, transa);
  if (tb != 'N' && tb != 'C') refuse(std::string(" error input for transb in ") + name, transb);
  if (sd != 'L' && sd != 'R') refuse(std::string(" error input for sidea in ") + name, sidea);
}

// Letter checks of the coordinate family ("<name>: error input for ...").
void check_coo_letters(const char* name, char sidea, char transa, char transb) {
  const char ta = upper(transa), tb = upper(transb), sd = upper(sidea);
  if (ta != 'N' && ta != 'C') refuse(std::string(name) + ": error input for transa ", transa);
  if (tb != 'N' && tb != 'C') refuse(std::string(name) + ": error input for transb ", transb);
  if (sd != 'L' && sd != 'R') refuse(std::string(name) + ": error input for sidea ", sidea);
}

// W2 := op(a) op(B) ('L') or op(B) op(a) ('R') with W1 := op(B) on the way;
// then C := alpha*W2 + beta*C.  Each stored entry moves one whole row
// (left) or column (right); rows are handled column by column so that
// every access runs down a contiguous column.
template <class Op>
void dense_product(const Op& op, int32_t n, bool left, bool ca, bool bconj, cplx alpha,
                   const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc, cplx* w1,
                   int32_t ldw1, cplx* w2, int32_t ldw2) {
  if (bconj) zmat_a2b_dns('C', n, b, ldb, w1, ldw1);
  const bool bzero = (beta == cplx(0.0, 0.0));
  auto update_c = [&](int32_t j) {
    const cplx* y = w2 + static_cast<ptrdiff_t>(j) * ldw2;
    cplx* cj = c + static_cast<ptrdiff_t>(j) * ldc;
    if (bzero)
      for (int32_t i = 0; i < n; ++i) cj[i] = cmul(alpha, y[i]);
    else
      for (int32_t i = 0; i < n; ++i) cj[i] = cmul(alpha, y[i]) + cmul(beta, cj[i]);
  };
  if (left) {
    // "N": row r of W2 += s * row c of W1;  "C": row c += conj(s) * row r.
    const int32_t* dst = ca ? op.col : op.row;
    const int32_t* src = ca ? op.row : op.col;
    for (int32_t j = 0; j < n; ++j) {
      cplx* x = w1 + static_cast<ptrdiff_t>(j) * ldw1;
      if (!bconj)
        std::copy(b + static_cast<ptrdiff_t>(j) * ldb, b + static_cast<ptrdiff_t>(j) * ldb + n, x);
      cplx* y = w2 + static_cast<ptrdiff_t>(j) * ldw2;
      std::fill(y, y + n, cplx(0.0, 0.0));
      for (int32_t k = 0; k < op.n; ++k) y[dst[k] - 1] += cmul(op.value(k, ca), x[src[k] - 1]);
      update_c(j);
    }
  } else {
    // "N": column c of W2 += s * column r of W1;  "C": column r += conj(s) * column c.
    if (!bconj) zmat_a2b_dns('N', n, b, ldb, w1, ldw1);
    for (int32_t j = 0; j < n; ++j) {
      cplx* y = w2 + static_cast<ptrdiff_t>(j) * ldw2;
      std::fill(y, y + n, cplx(0.0, 0.0));
    }
    const int32_t* dst = ca ? op.row : op.col;
    const int32_t* src = ca ? op.col : op.row;
    for (int32_t k = 0; k < op.n; ++k) {
      const auto v = op.value(k, ca);
      const cplx* x = w1 + static_cast<ptrdiff_t>(src[k] - 1) * ldw1;
      cplx* y = w2 + static_cast<ptrdiff_t>(dst[k] - 1) * ldw2;
      for (int32_t i = 0; i < n; ++i) y[i] += cmul(v, x[i]);
    }
    for (int32_t j = 0; j < n; ++j) update_c(j);
  }
}

// f(i, j) for every (i, j), 1-based, of an n x n block in square tiles: for
// element loops that read one operand transposed, so that its strided side
// stays in cache.
template <class F>
void tiled(int32_t n, F f) {
  constexpr int32_t tile = 32;
  for (int32_t j0 = 1; j0 <= n; j0 += tile)
    for (int32_t i0 = 1; i0 <= n; i0 += tile) {
      const int32_t j1 = std::min(n, j0 + tile - 1), i1 = std::min(n, i0 + tile - 1);
      for (int32_t j = j0; j <= j1; ++j)
        for (int32_t i = i0; i <= i1; ++i) f(i, j);
    }
}

void dimension_check(const char* name, int32_t nrho, int32_t ldb, int32_t ldc) {
  if (ldb != nrho || ldc != nrho) {
    report().w(std::string(name) + ": error matrix dimension");
    report().w(std::string(name) + ": nrho = ", nrho, " ldb = ", ldb, " ldc = ", ldc);
    stop_run();
  }
}

void coo_dense_check(const char* name, int32_t nrho, int32_t ldc) {
  if (ldc != nrho) {
    report().w(std::string(name) + ": error matrix dimension");
    report().w(std::string(name) + ": nrho = ", nrho, " ldc = ", ldc);
    stop_run();
  }
}

template <class Op>
void dense_family(const char* name, const Op& op, int32_t nrho, char sidea, char transa,
                  char transb, cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c,
                  int32_t ldc, cplx* w1, int32_t ldw1, cplx* w2, int32_t ldw2) {
  check_dense_letters(name, sidea, transa, transb);
  dense_product(op, nrho, upper(sidea) == 'L', upper(transa) == 'C', upper(transb) == 'C', alpha, b,
                ldb, beta, c, ldc, w1, ldw1, w2, ldw2);
}

// The serial scratch matrices, obtained when missing (nrho x nrho).
template <class A>
void ensure(A& x, int32_t nrho) {
  if (!x.allocated() || x.extent(1) < nrho || x.extent(2) < nrho) x.allocate(nrho, nrho);
}

template <class Op>
void serial_dense(const char* name, const Op& op, State& s, char sidea, char transa, char transb,
                  cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc) {
  const int32_t nrho = s.info1.nrho;
  dimension_check(name, nrho, ldb, ldc);
  check_dense_letters(name, sidea, transa, transb);
  auto& t = s.tmpmatmod.amsmm;
  ensure(t.opb, nrho);
  ensure(t.prod, nrho);
  const auto ld1 = static_cast<int32_t>(t.opb.extent(1));
  const auto ld2 = static_cast<int32_t>(t.prod.extent(1));
  dense_product(op, nrho, upper(sidea) == 'L', upper(transa) == 'C', upper(transb) == 'C', alpha, b,
                ldb, beta, c, ldc, t.opb.data(), ld1, t.prod.data(), ld2);
  t.opb.fill(cplx(0.0, 0.0));
  t.prod.fill(cplx(0.0, 0.0));
}

// W += alpha op(a) op(B) ('L') or alpha op(B) op(a) ('R') with B a
// coordinate list.  The
// operator entries are indexed by the one of their indices that must meet
// an index of B, so each entry of B finds its partners directly:
//   'L','N': a(r,c) B'(c,q) -> (r,q)     'L','C': a(r,c) B'(r,q) -> (c,q)
//   'R','N': B'(p,r) a(r,c) -> (p,c)     'R','C': B'(p,c) a(r,c) -> (p,r)
// with B' = op(B).
template <class Op>
void coo_accumulate(const Op& op, int32_t nrho, bool left, bool ca, bool bconj, cplx alpha,
                    const cplx* bval, int32_t nnz_b, const int32_t* birow, const int32_t* bicol,
                    cplx* w, int32_t ldw) {
  const bool keycol = (left != ca);
  CooBuckets& bk = thread_buckets(0);
  bk.build(nrho, op.n, keycol ? op.col : op.row);
  const int32_t* other = keycol ? op.row : op.col;
  for (int32_t j = 0; j < nnz_b; ++j) {
    const int32_t p = bconj ? bicol[j] : birow[j];
    const int32_t q = bconj ? birow[j] : bicol[j];
    const cplx bv = bconj ? std::conj(bval[j]) : bval[j];
    const int32_t key = left ? p : q;
    for (const int32_t* e = bk.begin(key); e != bk.end(key); ++e) {
      const int32_t k = *e;
      const cplx v = cmul(alpha, cmul(op.value(k, ca), bv));
      if (left)
        w[at(other[k], q, ldw)] += v;
      else
        w[at(p, other[k], ldw)] += v;
    }
  }
}

template <class Op>
void coo_dense_family(const char* name, const Op& op, int32_t nrho, char sidea, char transa,
                      char transb, cplx alpha, const cplx* bval, int32_t nnz_b,
                      const int32_t* birow, const int32_t* bicol, cplx beta, cplx* c, int32_t ldc) {
  if (nnz_b == 0) {
    scale_block(nrho, nrho, beta, c, ldc);
    return;
  }
  if (nnz_b < 0) {
    report().blank();
    report().w(std::string(name) + ": error, negative nnz_b found ", nnz_b);
    stop_run();
  }
  check_coo_letters(name, sidea, transa, transb);
  // C := beta*C, then the product is added straight into C: with beta = 1
  // (the accumulating calls of the hierarchy products) the cost is that of
  // the list alone.
  scale_block(nrho, nrho, beta, c, ldc);
  coo_accumulate(op, nrho, upper(sidea) == 'L', upper(transa) == 'C', upper(transb) == 'C', alpha,
                 bval, nnz_b, birow, bicol, c, ldc);
}

template <class Op>
void coo_coo_family(const char* name, const Op& op, int32_t nrho, char sidea, char transa,
                    char transb, cplx alpha, const cplx* bval, int32_t nnz_b, const int32_t* birow,
                    const int32_t* bicol, cplx beta, cplx* cval, int32_t nnz_c,
                    const int32_t* cirow, const int32_t* cicol, cplx* w, int32_t ldw) {
  if (nnz_c == 0) return;
  if (nnz_c < 0) {
    report().blank();
    report().w(std::string(name) + ": error, negative nnz_c found ", nnz_c);
    stop_run();
  }
  if (nnz_b == 0) {
    scale_list(nnz_c, beta, cval);
    return;
  }
  if (nnz_b < 0) {
    report().blank();
    report().w(std::string(name) + ": error, negative nnz_b found ", nnz_b);
    stop_run();
  }
  check_coo_letters(name, sidea, transa, transb);
  // Only C's positions of W are read back: they start at zero, and
  // contributions that land elsewhere are never read.
  for (int32_t j = 0; j < nnz_c; ++j) w[at(cirow[j], cicol[j], ldw)] = cplx(0.0, 0.0);
  coo_accumulate(op, nrho, upper(sidea) == 'L', upper(transa) == 'C', upper(transb) == 'C',
                 cplx(1.0, 0.0), bval, nnz_b, birow, bicol, w, ldw);
  for (int32_t j = 0; j < nnz_c; ++j)
    cval[j] = beta_plus(beta, cval[j], cmul(alpha, w[at(cirow[j], cicol[j], ldw)]));
}

// Element (i, j) of op(B) for a dense B.
template <char TB>
inline cplx opb(const cplx* b, int32_t ldb, int32_t i, int32_t j) {
  if constexpr (TB == 'N') return b[at(i, j, ldb)];
  if constexpr (TB == 'T') return b[at(j, i, ldb)];
  if constexpr (TB == 'R') return std::conj(b[at(i, j, ldb)]);
  return std::conj(b[at(j, i, ldb)]);
}

// C_j := beta*C_j + alpha*[op(a) op(B) or op(B) op(a)](p_j, q_j), computed
// from the operator entries that meet position (p, q):
//   'L','N': sum over r_k = p of s_k op(B)(c_k, q)
//   'L','C': sum over c_k = p of conj(s_k) op(B)(r_k, q)
//   'R','N': sum over c_k = q of s_k op(B)(p, r_k)
//   'R','C': sum over r_k = q of conj(s_k) op(B)(p, c_k)
template <char TB, class Op>
void pattern_product(const Op& op, int32_t nrho, bool left, bool ca, cplx alpha, const cplx* b,
                     int32_t ldb, cplx beta, cplx* cval, int32_t nnz_c, const int32_t* cirow,
                     const int32_t* cicol) {
  const bool keycol = (left == ca);
  CooBuckets& bk = thread_buckets(1);
  bk.build(nrho, op.n, keycol ? op.col : op.row);
  const int32_t* other = keycol ? op.row : op.col;
  for (int32_t j = 0; j < nnz_c; ++j) {
    const int32_t p = cirow[j], q = cicol[j];
    const int32_t key = left ? p : q;
    cplx t(0.0, 0.0);
    for (const int32_t* e = bk.begin(key); e != bk.end(key); ++e) {
      const int32_t k = *e;
      const cplx x = left ? opb<TB>(b, ldb, other[k], q) : opb<TB>(b, ldb, p, other[k]);
      t += cmul(op.value(k, ca), x);
    }
    cval[j] = beta_plus(beta, cval[j], cmul(alpha, t));
  }
}

template <class Op>
void pattern_family(const char* name, const Op& op, int32_t nrho, char sidea, char transa,
                    char transb, cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* cval,
                    int32_t nnz_c, const int32_t* cirow, const int32_t* cicol) {
  if (nnz_c == 0) return;
  if (nnz_c < 0) {
    report().blank();
    report().w(std::string(name) + ": error, negative nnz_c found ", nnz_c);
    stop_run();
  }
  const char ta = upper(transa), sd = upper(sidea), tb = upper(transb);
  if (ta != 'N' && ta != 'C') refuse(std::string(name) + ": error input for transa ", transa);
  if (sd != 'L' && sd != 'R') refuse(std::string(name) + ": error input for sidea ", sidea);
  // op(B) is read element by element; its letter is refused as the dense
  // copy of op(B) would refuse it.
  if (tb != 'N' && tb != 'T' && tb != 'C' && tb != 'R')
    refuse("zmat_a2b_dns: error! unknown input transa ", transb);
  const bool left = (sd == 'L'), ca = (ta == 'C');
  switch (tb) {
    case 'N':
      pattern_product<'N'>(op, nrho, left, ca, alpha, b, ldb, beta, cval, nnz_c, cirow, cicol);
      break;
    case 'T':
      pattern_product<'T'>(op, nrho, left, ca, alpha, b, ldb, beta, cval, nnz_c, cirow, cicol);
      break;
    case 'R':
      pattern_product<'R'>(op, nrho, left, ca, alpha, b, ldb, beta, cval, nnz_c, cirow, cicol);
      break;
    default:
      pattern_product<'C'>(op, nrho, left, ca, alpha, b, ldb, beta, cval, nnz_c, cirow, cicol);
      break;
  }
}

}  // namespace

void zamsmm1(State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
             cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc) {
  serial_dense("zamsmm1", sign_op(s, iorbs, ispin), s, sidea, transa, transb, alpha, b, ldb, beta,
               c, ldc);
}

void zamsmm1_omp(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                 cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc, cplx* w1,
                 int32_t ldw1, cplx* w2, int32_t ldw2) {
  const int32_t nrho = s.info1.nrho;
  dimension_check("zamsmm1_omp", nrho, ldb, ldc);
  dense_family("zamsmm1_omp", sign_op(s, iorbs, ispin), nrho, sidea, transa, transb, alpha, b, ldb,
               beta, c, ldc, w1, ldw1, w2, ldw2);
}

void zamsmm1_proj(State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                  cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc) {
  serial_dense("zamsmm1_proj", proj_op(s, iorbs, ispin), s, sidea, transa, transb, alpha, b, ldb,
               beta, c, ldc);
}

void zamsmm_coo(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                cplx alpha, const cplx* bval, int32_t nnz_b, const int32_t* birow,
                const int32_t* bicol, cplx beta, cplx* c, int32_t ldc, cplx* /*w*/,
                int32_t /*ldw*/) {
  coo_dense_check("zamsmm_coo", s.info1.nrho, ldc);
  coo_dense_family("zamsmm_coo", sign_op(s, iorbs, ispin), s.info1.nrho, sidea, transa, transb, alpha, bval,
                   nnz_b, birow, bicol, beta, c, ldc);
}

void zamsmm_coo_proj(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                     int32_t ispin, cplx alpha, const cplx* bval, int32_t nnz_b,
                     const int32_t* birow, const int32_t* bicol, cplx beta, cplx* c, int32_t ldc,
                     cplx* /*w*/, int32_t /*ldw*/) {
  coo_dense_check("zamsmm_coo_proj", s.info1.nrho, ldc);
  coo_dense_family("zamsmm_coo_proj", proj_op(s, iorbs, ispin), s.info1.nrho, sidea, transa, transb, alpha,
                   bval, nnz_b, birow, bicol, beta, c, ldc);
}

void zamsmm1_coo(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                 cplx alpha, const cplx* bval, int32_t nnz_b, const int32_t* birow,
                 const int32_t* bicol, cplx beta, cplx* cval, int32_t nnz_c, const int32_t* cirow,
                 const int32_t* cicol, cplx* w, int32_t ldw) {
  coo_coo_family("zamsmm1_coo", sign_op(s, iorbs, ispin), s.info1.nrho, sidea, transa, transb, alpha, bval,
                 nnz_b, birow, bicol, beta, cval, nnz_c, cirow, cicol, w, ldw);
}

void zamsmm1_coo_proj(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                      int32_t ispin, cplx alpha, const cplx* bval, int32_t nnz_b,
                      const int32_t* birow, const int32_t* bicol, cplx beta, cplx* cval,
                      int32_t nnz_c, const int32_t* cirow, const int32_t* cicol, cplx* w,
                      int32_t ldw) {
  coo_coo_family("zamsmm1_coo_proj", proj_op(s, iorbs, ispin), s.info1.nrho, sidea, transa, transb, alpha,
                 bval, nnz_b, birow, bicol, beta, cval, nnz_c, cirow, cicol, w, ldw);
}

void zamsmm2_coo(const State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
                 cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* cval, int32_t nnz_c,
                 const int32_t* cirow, const int32_t* cicol, cplx* /*w*/, int32_t /*ldw*/) {
  pattern_family("zamsmm2_coo", sign_op(s, iorbs, ispin), s.info1.nrho, sidea, transa, transb, alpha, b, ldb,
                 beta, cval, nnz_c, cirow, cicol);
}

void zamsmm2_coo_proj(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                      int32_t ispin, cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* cval,
                      int32_t nnz_c, const int32_t* cirow, const int32_t* cicol, cplx* /*w*/,
                      int32_t /*ldw*/) {
  pattern_family("zamsmm2_coo_proj", proj_op(s, iorbs, ispin), s.info1.nrho, sidea, transa, transb, alpha, b,
                 ldb, beta, cval, nnz_c, cirow, cicol);
}

void zamsmm(State& s, char sidea, char transa, char transb, int32_t iorbs, int32_t ispin,
            cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c, int32_t ldc) {
  const char ta = upper(transa), tb = upper(transb), sd = upper(sidea);
  if (ta != 'N' && ta != 'C') refuse(" error input for transa in zamsmm", transa);
  if (tb != 'N' && tb != 'C') refuse(" error input for transb in zamsmm", transb);
  if (sd != 'L' && sd != 'R') refuse(" error input for sidea in zamsmm", sidea);
  const int32_t n = s.info1.nrho;
  auto& t = s.tmpmatmod.amsmm;
  ensure(t.rb, n);
  ensure(t.ib, n);
  ensure(t.rc, n);
  ensure(t.ic, n);
  const auto lbr = static_cast<int32_t>(t.rb.extent(1));
  const auto lbi = static_cast<int32_t>(t.ib.extent(1));
  const auto lcr = static_cast<int32_t>(t.rc.extent(1));
  const auto lci = static_cast<int32_t>(t.ic.extent(1));
  double* br = t.rb.data();
  double* bi = t.ib.data();
  // B' = alpha op(B) for the left side, its transpose for the right side,
  // so that both sides become op'(a) times B' for the real product.
  const bool left = (sd == 'L');
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      // element (i, j) of op(B)
      const cplx x = (tb == 'N') ? b[at(i, j, ldb)] : std::conj(b[at(j, i, ldb)]);
      const cplx y = cmul(alpha, x);
      const ptrdiff_t pr = left ? at(i, j, lbr) : at(j, i, lbr);
      const ptrdiff_t pi = left ? at(i, j, lbi) : at(j, i, lbi);
      br[pr] = y.real();
      bi[pi] = y.imag();
    }
  const char opa = (left == (ta == 'N')) ? 'N' : 'T';
  const auto& m = s.matmod;
  const double* val = m.valams.ptr(1, iorbs, ispin);
  const int32_t* row = m.rowams.ptr(1, iorbs, ispin);
  const int32_t* col = m.colams.ptr(1, iorbs, ispin);
  const int32_t nams = s.info4.nams;
  coo_dmm(opa, n, n, n, 1.0, val, row, col, nams, br, lbr, 0.0, t.rc.data(), lcr);
  coo_dmm(opa, n, n, n, 1.0, val, row, col, nams, bi, lbi, 0.0, t.ic.data(), lci);
  const double* cr = t.rc.data();
  const double* ci = t.ic.data();
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      const ptrdiff_t qr = left ? at(i, j, lcr) : at(j, i, lcr);
      const ptrdiff_t qi = left ? at(i, j, lci) : at(j, i, lci);
      cplx& cij = c[at(i, j, ldc)];
      cij = beta_plus(beta, cij, cplx(cr[qr], ci[qi]));
    }
}

void zamsmm_spa_omp(const State& s, char sidea, char transa, char transb, int32_t iorbs,
                    int32_t ispin, cplx alpha, const cplx* b, int32_t ldb, cplx beta, cplx* c,
                    int32_t ldc, double* w1, int32_t ld1, double* w2, int32_t ld2, double* w3,
                    int32_t ld3, double* w4, int32_t ld4) {
  const int32_t n = s.info1.nrho;
  if (ldb != n || ldc != n) {
    report().w("zamsmm_spa_omp: error matrix dimension");
    report().w("zamsmm_spa_omp: nrho = ", n, " ldb = ", ldb, " ldc = ", ldc);
    stop_run();
  }
  const char sd = upper(sidea), tb = upper(transb);
  int32_t icase = 0;
  if (sd == 'L' && tb == 'N') icase = 1;
  if (sd == 'L' && tb == 'C') icase = 2;
  if (sd == 'R' && tb == 'N') icase = 3;
  if (sd == 'R' && tb == 'C') icase = 4;
  if (icase == 0) {
    report().blank();
    report().w("zamsmm_spa_omp: wrong case found ", icase - 1);
    stop_run();
  }
  // B' in W1 (real part) and W2 (imaginary part):
  //   1: alpha B      2: alpha B^H      3: (alpha B)^H      4: conj(alpha) B
  // and the letter of the operator: the right side multiplies by a^T
  // (a^H for the real operator) and takes the conjugate transpose at the end.
  const bool an = (upper(transa) == 'N');
  const bool left = (icase <= 2);
  const char opa = left ? (an ? 'N' : 'T') : (an ? 'T' : 'N');
  // Cases 2 and 3 read B transposed: tiles.
  tiled(n, [&](int32_t i, int32_t j) {
    cplx y;
    switch (icase) {
      case 1:
        y = cmul(alpha, b[at(i, j, ldb)]);
        break;
      case 2:
        y = cmul(alpha, std::conj(b[at(j, i, ldb)]));
        break;
      case 3:
        y = std::conj(cmul(alpha, b[at(j, i, ldb)]));
        break;
      default:
        y = cmul(std::conj(alpha), b[at(i, j, ldb)]);
        break;
    }
    w1[at(i, j, ld1)] = y.real();
    w2[at(i, j, ld2)] = y.imag();
  });
  const auto& sp = s.sparsemod;
  const double* val = sp.ams_spa.ptr(1, iorbs, ispin);
  const int32_t* ja = sp.ja_spa.ptr(1, iorbs, ispin);
  const int32_t* ia = sp.ia_spa.ptr(1, iorbs, ispin);
  csr_dmm(opa, n, n, n, 1.0, val, ja, ia, ia + 1, w1, ld1, 0.0, w3, ld3);
  csr_dmm(opa, n, n, n, 1.0, val, ja, ia, ia + 1, w2, ld2, 0.0, w4, ld4);
  const bool keep = std::abs(beta) >= 1e-32;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      const cplx bc = keep ? cmul(beta, c[at(i, j, ldc)]) : cplx(0.0, 0.0);
      w1[at(i, j, ld1)] = bc.real();
      w2[at(i, j, ld2)] = bc.imag();
    }
  // The right side reads the two products transposed: tiles.
  tiled(n, [&](int32_t i, int32_t j) {
    const double r1 = w1[at(i, j, ld1)], r2 = w2[at(i, j, ld2)];
    if (left)
      c[at(i, j, ldc)] = cplx(w3[at(i, j, ld3)] + r1, w4[at(i, j, ld4)] + r2);
    else
      c[at(i, j, ldc)] = cplx(w3[at(j, i, ld3)] + r1, r2 - w4[at(j, i, ld4)]);
  });
}

// ---------------------------------------------------------------- view forms

namespace {

// Calls f with the operator in its coordinate form: the sign pattern or the
// projected values.
template <class F>
void with_op(const FermiOp& a, F f) {
  if (a.projected())
    f(proj_op(a));
  else
    f(sign_op(a));
}

}  // namespace

void zamsmm1_omp(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, ZCView b,
                 cplx beta, ZView c, ZView w1, ZView w2) {
  view_check("zamsmm1_omp", a.n, b.n, c.n);
  with_op(a, [&](const auto& op) {
    dense_family("zamsmm1_omp", op, a.n, sidea, transa, transb, alpha, b.p, b.ld, beta, c.p, c.ld,
                 w1.p, w1.ld, w2.p, w2.ld);
  });
}

void zamsmm_coo(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, CooCView b,
                cplx beta, ZView c) {
  view_check("zamsmm_coo", a.n, a.n, c.n);
  with_op(a, [&](const auto& op) {
    coo_dense_family("zamsmm_coo", op, a.n, sidea, transa, transb, alpha, b.val, b.nnz, b.row,
                     b.col, beta, c.p, c.ld);
  });
}

void zamsmm1_coo(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, CooCView b,
                 cplx beta, CooView c, ZView w) {
  view_check("zamsmm1_coo", a.n, a.n, w.n);
  with_op(a, [&](const auto& op) {
    coo_coo_family("zamsmm1_coo", op, a.n, sidea, transa, transb, alpha, b.val, b.nnz, b.row,
                   b.col, beta, c.val, c.nnz, c.row, c.col, w.p, w.ld);
  });
}

void zamsmm2_coo(const FermiOp& a, char sidea, char transa, char transb, cplx alpha, ZCView b,
                 cplx beta, CooView c) {
  view_check("zamsmm2_coo", a.n, b.n, a.n);
  with_op(a, [&](const auto& op) {
    pattern_family("zamsmm2_coo", op, a.n, sidea, transa, transb, alpha, b.p, b.ld, beta, c.val,
                   c.nnz, c.row, c.col);
  });
}

}  // namespace tirk
