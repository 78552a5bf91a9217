#include "utility/amstrace.hpp"

#include <cctype>
#include <complex>
#include <cstddef>
#include <string>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/sparse_blas.hpp"
#include "utility/fermiop.hpp"

namespace tirk {

namespace {

struct Entries {
  const int32_t* row;
  const int32_t* col;
  const int32_t* sgn;  // sign pattern, or
  const cplx* val;     // projected values
  int32_t n;
  cplx value(int32_t k) const {
    if (val) return val[k];
    return sgn[k] != 0 ? cplx(-1.0, 0.0) : cplx(1.0, 0.0);
  }
};

Entries entries(const FermiOp& a) { return {a.row, a.col, a.sgn, a.cval, a.nnz}; }

Entries sign_entries(const State& s, int32_t iorbs, int32_t ispin) {
  const auto& m = s.matmod;
  return {m.rowams.ptr(1, iorbs, ispin), m.colams.ptr(1, iorbs, ispin),
          m.sgnams.ptr(1, iorbs, ispin), nullptr, s.info4.nams};
}

Entries proj_entries(const State& s, int32_t iorbs, int32_t ispin) {
  const auto& m = s.matmod;
  return {m.row_ams.ptr(1, iorbs, ispin), m.col_ams.ptr(1, iorbs, ispin), nullptr,
          m.cval_ams.ptr(1, iorbs, ispin), m.nnz_ams(iorbs, ispin)};
}

// Returns true for 'T', false for 'N'; refuses any other letter.
bool transposed(const char* name, char transb) {
  const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(transb)));
  if (t != 'N' && t != 'T') {
    report().blank();
    report().w(std::string(name) + ": error! only transb = N or T allowed ",
               std::string(1, transb));
    stop_run();
  }
  return t == 'T';
}

void dense_trace(const char* name, const Entries& a, char transb, const cplx* b, int32_t ldb,
                 cplx& tr) {
  tr = cplx(0.0, 0.0);
  const bool t = transposed(name, transb);
  for (int32_t k = 0; k < a.n; ++k) {
    // "N": B(c_k, r_k);  "T": B(r_k, c_k)
    const int32_t i = t ? a.row[k] : a.col[k];
    const int32_t j = t ? a.col[k] : a.row[k];
    const cplx x = b[(i - 1) + static_cast<ptrdiff_t>(j - 1) * ldb];
    if (a.val)
      tr += cmul(a.val[k], x);
    else if (a.sgn[k] != 0)
      tr -= x;
    else
      tr += x;
  }
}

// Coordinate B: each list entry (i, j) meets the operator entries with
// c_k = i and r_k = j ("N") or r_k = i and c_k = j ("T"); the operator is
// indexed by the index that meets the list entry's row.
void list_trace(const char* name, int32_t nrho, const Entries& a, char transb, int32_t nnz_b,
                const cplx* bval, const int32_t* birow, const int32_t* bicol, cplx& tr) {
  tr = cplx(0.0, 0.0);
  const bool t = transposed(name, transb);
  if (nnz_b <= 0 || a.n <= 0) return;
  const int32_t* key = t ? a.row : a.col;
  const int32_t* other = t ? a.col : a.row;
  CooBuckets& bk = thread_buckets(0);
  bk.build(nrho, a.n, key);
  for (int32_t j = 0; j < nnz_b; ++j) {
    const int32_t r = birow[j], c = bicol[j];
    for (const int32_t* e = bk.begin(r); e != bk.end(r); ++e)
      if (other[*e] == c) tr += cmul(a.value(*e), bval[j]);
  }
}

}  // namespace

void zams_trace_ab(const State& s, char transb, int32_t iorbs, int32_t ispin, const cplx* b,
                   int32_t ldb, cplx& tr) {
  dense_trace("zams_trace_ab", sign_entries(s, iorbs, ispin), transb, b, ldb, tr);
}

void zams_trace_ab_proj(const State& s, char transb, int32_t iorbs, int32_t ispin, const cplx* b,
                        int32_t ldb, cplx& tr) {
  dense_trace("zams_trace_ab_proj", proj_entries(s, iorbs, ispin), transb, b, ldb, tr);
}

void zams_trace_ab_spa(const State& s, char transb, int32_t iorbs, int32_t ispin, int32_t nnz_b,
                       const cplx* bval, const int32_t* birow, const int32_t* bicol, cplx& tr) {
  list_trace("zams_trace_ab_spa", s.info1.nrho, sign_entries(s, iorbs, ispin), transb, nnz_b, bval, birow,
             bicol, tr);
}

void zams_trace_ab_spa_proj(const State& s, char transb, int32_t iorbs, int32_t ispin,
                            int32_t nnz_b, const cplx* bval, const int32_t* birow,
                            const int32_t* bicol, cplx& tr) {
  list_trace("zams_trace_ab_spa_proj", s.info1.nrho, proj_entries(s, iorbs, ispin), transb, nnz_b, bval, birow,
             bicol, tr);
}

void zams_trace_ab(const FermiOp& a, char transb, ZCView b, cplx& tr) {
  dense_trace(a.projected() ? "zams_trace_ab_proj" : "zams_trace_ab", entries(a), transb, b.p, b.ld,
              tr);
}

void zams_trace_ab_spa(const FermiOp& a, char transb, CooCView b, cplx& tr) {
  list_trace(a.projected() ? "zams_trace_ab_spa_proj" : "zams_trace_ab_spa", a.n, entries(a),
             transb, b.nnz, b.val, b.row, b.col, tr);
}

}  // namespace tirk
