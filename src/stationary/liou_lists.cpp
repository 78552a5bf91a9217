/*
 * Expands every operator a(iorbs, ispin) into coordinate lists that act on a matrix stored as a
 * vector, and hands out copies of those lists to multiply with. pre_atrx_bicg has to run first: it
 * counts the entries from dense matrices, sizes the shared storage by the longest list, fills the
 * lists and stops the run if a length disagrees. The copy routines then leave the master lists in
 * auxmod untouched and fold only the copy, so one list can serve several triangular forms.
 * ams_dcoogemv applies such a copy, or its transpose, to a real vector.
 */
#include "stationary/liou_lists.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "utility/liouville_bicg.hpp"

namespace tirk {

namespace {

using DenseBuilder = void (*)(int, const double*, int, double*, int);
using ListBuilder = void (*)(State&, int, int, int, int&);

// Pairs the two builders of one list, so that the dense count and the list length can be compared;
// side and form are also the last two indices of the auxmod arrays.
struct ListKind {
  int side, form;
  DenseBuilder dense;
  ListBuilder list;
  const char* name;
};
// In the order the lists are counted and built.
constexpr ListKind kinds[4] = {{1, 1, h2lmln, h2laln, "h2laln"},
                               {2, 1, h2lmrn, h2larn, "h2larn"},
                               {1, 2, h2lmlt, h2lalt, "h2lalt"},
                               {2, 2, h2lmrt, h2lart, "h2lart"}};

// Copies the list into (rows, cols, vals) and folds the copy by mode.
void copy_list(const State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
               int32_t iform, int32_t mode, int32_t& len, int32_t* rows, int32_t* cols,
               double* vals) {
  // The target arrays must hold len entries; nlams is enough for any list, being the maximum of
  // lenams.
  const auto& ax = s.auxmod;
  len = ax.lenams(iorbs, ispin, isgn, iside, iform);
  const int32_t* r = ax.lrowams.ptr(1, iorbs, ispin, isgn, iside, iform);
  const int32_t* c = ax.lcolams.ptr(1, iorbs, ispin, isgn, iside, iform);
  const double* v = ax.lvalams.ptr(1, iorbs, ispin, isgn, iside, iform);
  std::copy(r, r + len, rows);
  std::copy(c, c + len, cols);
  std::copy(v, v + len, vals);
  // The plain copies pass -1 and leave here with the list unfolded.
  if (mode < 0 || mode > 2) return;
  const int32_t n = s.info1.nrho;
  for (int32_t e = 0; e < len; ++e) {
    if (mode == 2) {
      // Inverts position = i + n*(j-1). With n = 3, row 8 gives i = 7 % 3 + 1 = 2 and j = 7 / 3 +
      // 1 = 3, an upper element, so its value becomes 0. The entry itself stays, which keeps len
      // unchanged.
      const int32_t i = (rows[e] - 1) % n + 1, j = (rows[e] - 1) / n + 1;
      if (i < j) vals[e] = 0.0;
    } else {
      const int32_t i = (cols[e] - 1) % n + 1, j = (cols[e] - 1) / n + 1;
      if (i < j) {
        // With n = 3, column 8 is element (2, 3) and moves to (2-1)*3 + 3 = 6, the position of (3,
        // 2). The list may then hold the same row and column twice; the product sums such entries,
        // so they need no merging.
        cols[e] = (i - 1) * n + j;
        if (mode == 1) vals[e] = -vals[e];
      }
    }
  }
}

void copy_shared(State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
                 int32_t iform, int32_t mode) {
  auto& ax = s.auxmod;
  copy_list(s, iorbs, ispin, isgn, iside, iform, mode, ax.copy.len, ax.copy.rows.data(),
            ax.copy.cols.data(), ax.copy.vals.data());
}

void copy_thread(const State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
                 int32_t iform, int32_t mode, LiouListCopy& out) {
  copy_list(s, iorbs, ispin, isgn, iside, iform, mode, out.len, out.rows.data(), out.cols.data(),
            out.vals.data());
}

}  // namespace

void pre_atrx_bicg(State& s) {
  auto& rep = report();
  auto& ax = s.auxmod;
  const int32_t norbs = s.info1.norbs, nspin = s.info1.nspin, nsgn = 2;
  const int32_t n = s.info1.nrho;
  const int32_t n2 = n * n;
  request(ax.lenams, "lenams", norbs, nspin, nsgn, 2, 2);
  ax.lenams.fill(0);

  // Counts from the dense superoperators of a(iorbs, ispin), held for this
  // call only (nrho^4 reals).
  D2 a, liou;
  request(a, "pre_atrx_bicg operator", n, n);
  request(liou, "pre_atrx_bicg superoperator", n2, n2);
  double* L = liou.data();
  // Computed in 64 bits because nrho^4 outgrows 32 bits early: nrho = 256 gives n2 = 65536 and
  // already 2^32 elements.
  const int64_t nl = static_cast<int64_t>(n2) * n2;
  for (int32_t ispin = 1; ispin <= nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= norbs; ++iorbs) {
      const double* src = s.matmod.amsall.ptr(1, 1, iorbs, ispin);
      std::copy(src, src + static_cast<int64_t>(n) * n, a.data());
      for (const ListKind& k : kinds) {
        k.dense(n, a.data(), n, L, n2);
        int32_t count = 0;
        for (int64_t e = 0; e < nl; ++e)
          if (std::fabs(L[e]) >= 1e-9) ++count;
        // One count serves both isgn values, since transposing a only moves its nonzeros. Each
        // side and form occurs once in kinds, so every length is added to its initial zero just
        // once.
        for (int32_t isgn = 1; isgn <= nsgn; ++isgn) ax.lenams(iorbs, ispin, isgn, k.side, k.form) += count;
      }
    }
  int32_t nlams = 0;
  // The longest list becomes the first dimension of the arrays requested below, so this must
  // precede those requests.
  for (int64_t e = 0; e < ax.lenams.size(); ++e) nlams = std::max(nlams, ax.lenams.data()[e]);
  s.info4.nlams = nlams;
  rep.blank();
  rep.w(" maximal non-zero elements for lams ", nlams);
  rep.w(" nrho * nams                        ", n * s.info4.nams);
  rep.w(" # of all elements                  ", static_cast<int64_t>(n2) * n2);
  rep.flush();

  request(ax.lrowams, "lrowams", nlams, norbs, nspin, nsgn, 2, 2);
  request(ax.lcolams, "lcolams", nlams, norbs, nspin, nsgn, 2, 2);
  request(ax.lvalams, "lvalams", nlams, norbs, nspin, nsgn, 2, 2);
  request(ax.copy.rows, "auxmod.copy.rows", nlams);
  request(ax.copy.cols, "auxmod.copy.cols", nlams);
  request(ax.copy.vals, "auxmod.copy.vals", nlams);

  rep.blank();
  // Mismatches are gathered over all lists before the run stops, so that the report names each of
  // them.
  bool failed = false;
  for (int32_t ispin = 1; ispin <= nspin; ++ispin)
    for (int32_t iorbs = 1; iorbs <= norbs; ++iorbs)
      for (int32_t isgn = 1; isgn <= nsgn; ++isgn)
        for (const ListKind& k : kinds) {
          int count = 0;
          k.list(s, iorbs, ispin, isgn, count);
          const int32_t want = ax.lenams(iorbs, ispin, isgn, k.side, k.form);
          if (count != want) {
            rep.w(std::string(" error counting in ") + k.name + " ", iorbs, ispin, count, want);
            failed = true;
          }
        }
  if (failed) {
    rep.w(" error! check h2lams! ");
    stop_run();
  }
  rep.w(" h2lams completed succesfully ");
  rep.flush();
}

// There is a single serial copy, so the next lcpams or modlams call overwrites this one.
void lcpams(State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside, int32_t iform) {
  copy_shared(s, iorbs, ispin, isgn, iside, iform, -1);
}

// Reads the state and writes only to out, so threads that each pass their own out do not disturb
// one another.
void lcpams_omp(const State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
                int32_t iform, LiouListCopy& out) {
  copy_thread(s, iorbs, ispin, isgn, iside, iform, -1, out);
}

void modlams(State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside, int32_t iform,
             int32_t mode) {
  copy_shared(s, iorbs, ispin, isgn, iside, iform, mode);
}

void modlams_omp(const State& s, int32_t iorbs, int32_t ispin, int32_t isgn, int32_t iside,
                 int32_t iform, int32_t mode, LiouListCopy& out) {
  copy_thread(s, iorbs, ispin, isgn, iside, iform, mode, out);
}

// y is cleared before x is read, so the two must not overlap. n only sets how much of y is cleared
// and has to cover every position the list writes to; the transpose is formed by swapping the
// roles of row and col.
void ams_dcoogemv(char trans, int32_t n, const double* val, const int32_t* row,
                  const int32_t* col, int32_t nnz, const double* x, double* y) {
  const bool nota = trans == 'N' || trans == 'n';
  const bool conja = trans == 'T' || trans == 't';
  if (!nota && !conja) {
    report().w("ams_dcoogemv: error! nota = ", nota, " conja = ", conja);
    stop_run();
  }
  std::fill(y, y + std::max(n, 0), 0.0);
  if (nota)
    for (int32_t e = 0; e < nnz; ++e) y[row[e] - 1] += x[col[e] - 1] * val[e];
  else
    for (int32_t e = 0; e < nnz; ++e) y[col[e] - 1] += x[row[e] - 1] * val[e];
}

}  // namespace tirk
