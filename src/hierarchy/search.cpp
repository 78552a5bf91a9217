/*
 * Finds where a list of drawers or operators is stored in the sorted index and operator tables.
 * The routines for neighbouring tiers first build the wanted list by dropping, adding or replacing
 * an entry. They then bisect for the list itself and, failing that, for its conjugate, because one
 * of the two may be all that is stored. iconj tells which form matched (0 direct, 1 conjugate),
 * and the drawer searches also return the sign picked up by reordering. Nothing is written to the
 * tables, which must already be sorted by tier.
 */
#include "hierarchy/search.hpp"

#include <vector>

#include "base/stop.hpp"
#include "hierarchy/coefwalk.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

// Lexicographic comparison of two lists of n entries: <0, 0, >0.
inline int cmp_list(const int32_t* a, const int32_t* b, int32_t n) {
  // The first differing entry decides, so {1,5} comes before {2,1}. The table records must be
  // sorted in this same order, or the bisection misses entries that are present.
  for (int32_t k = 0; k < n; ++k) {
    if (a[k] < b[k]) return -1;
    if (a[k] > b[k]) return 1;
  }
  return 0;
}

// Sorts key(0..n-1) ascending and returns the parity of the permutation,
// (-1)^(number of strictly inverted pairs).  Equal drawers keep their order:
// moving a drawer past an equal one is no exchange, so a list with a
// repeated drawer gets the sign of the moves it really takes (an exchange
// sort that swaps non-adjacent entries would carry one equal drawer past the
// other and flip the sign).
inline int8_t exchange_sort(int32_t* key, int32_t n) {
  // An insertion sort moves an entry one place at a time, and each step flips the sign. {3,1,2}
  // takes two steps and returns +1; {2,1} takes one and returns -1.
  int8_t sign = 1;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t v = key[i];
    int32_t j = i;
    // The strict comparison stops at an equal entry, which is what keeps repeated drawers from
    // adding a sign.
    while (j > 0 && key[j - 1] > v) {
      key[j] = key[j - 1];
      --j;
      sign = static_cast<int8_t>(-sign);
    }
    key[j] = v;
  }
  return sign;
}

// Bisection for key among the records table(first..last) (1-based) of length
// lrec; pos as in the header.
int64_t bisect(const int32_t* table1, int64_t first, int64_t last, int32_t lrec,
               const int32_t* key) {
  // first = 11, last = 16 and lrec = 2 give three records, starting at 11, 13 and 15. An empty
  // tier gives no records and returns -1. lrec must be at least 1.
  const int64_t nrec = (last - first + 1) / lrec;
  if (nrec <= 0) return -1;
  int64_t lo = 0, hi = nrec - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int64_t start = first + mid * lrec;  // 1-based position of the record
    const int c = cmp_list(key, table1 + (start - 1), lrec);
    // Returns the offset just before the record, so entry i sits at pos + i: a record starting at
    // 13 gives 12. Callers take pos > 0 as a hit, which relies on the searched tiers starting
    // beyond table position 1.
    if (c == 0) return start - 1;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

void print_list(const int32_t* v, int32_t n) {
  std::vector<int32_t> l(v, v + n);
  report().w(l);
}

}  // namespace

// work is the caller's buffer and holds the list actually searched for on return. iop1 selects the
// list itself (0) or its conjugate (1).
void findindex(const State& s, int64_t first, int64_t last, int32_t lrec, const int32_t* drawers,
               int32_t lwork, int32_t* work, int64_t& pos, int8_t iop1, int8_t& sign) {
  pos = 0;
  if (lwork < lrec) {
    report().blank();
    report().w(" error! lwork < lrec in findindex ", lwork, lrec);
    stop_run();
  }
  const Matmod& m = s.matmod;
  if (iop1 == 0) {
    // The list is not sorted here, so it must arrive in ascending order.
    for (int32_t k = 0; k < lrec; ++k) work[k] = drawers[k];
    sign = 1;
  } else if (iop1 == 1) {
    // Conjugation reverses the order of the factors and maps each drawer through iredex; the sign
    // is the parity of sorting the result. If iredex maps 3 to 4 and 7 to 2, {3,7} becomes {2,4}
    // with sign +1, whereas without the reversal it would be {4,2} and -1.
    for (int32_t k = 0; k < lrec; ++k) work[k] = m.iredex(drawers[lrec - 1 - k]);
    sign = exchange_sort(work, lrec);
  } else {
    report().blank();
    report().w(" error! unknown iop1 found in findindex ", iop1);
    sign = 1;
    pos = -1;  // no key to search for
    return;
  }
  pos = bisect(m.indextable.data(), first, last, lrec, work);
}

void findoprindex(const State& s, int64_t first, int64_t last, int32_t lrec,
                  const int32_t* oprs, int32_t lwork, int32_t* work, int64_t& pos, int8_t iop1) {
  pos = 0;
  if (lwork < lrec) {
    report().blank();
    report().w(" error! lwork < lrec in findoprindex ", lwork, lrec);
    stop_run();
  }
  const Matmod& m = s.matmod;
  if (iop1 == 0) {
    for (int32_t k = 0; k < lrec; ++k) work[k] = oprs[k];
  } else if (iop1 == 1) {
    for (int32_t k = 0; k < lrec; ++k) work[k] = m.jredex(oprs[lrec - 1 - k]);
    // The parity is dropped, since operator lists are only located here and carry no sign.
    exchange_sort(work, lrec);
  } else {
    report().blank();
    report().w(" error! unknown iop1 found in findoprindex ", iop1);
    pos = -1;
    return;
  }
  pos = bisect(m.oprtable.data(), first, last, lrec, work);
}

void findanytier(const State& s, int32_t itier, const int32_t* drawers, int64_t& pos,
                 int8_t& iconj, int8_t& sign) {
  iconj = -1;
  if (itier < 1) {
    report().blank();
    report().w("findanytier: error input itier ", itier);
    stop_run();
  }
  // Tier 1 has a single ADO and an empty list, so there is nothing to bisect.
  if (itier == 1) {
    pos = 1;
    iconj = 0;
    sign = 1;
    return;
  }
  const Matmod& m = s.matmod;
  const int32_t lrec = itier - 1;
  int32_t work[max_ntier];
  // The direct form goes first, so a list equal to its own conjugate is reported with iconj = 0.
  findindex(s, m.ifirst(itier), m.ilast(itier), lrec, drawers, max_ntier, work, pos, 0, sign);
  if (pos > 0) {
    iconj = 0;
    return;
  }
  findindex(s, m.ifirst(itier), m.ilast(itier), lrec, drawers, max_ntier, work, pos, 1, sign);
  if (pos > 0) {
    iconj = 1;
    return;
  }
  // A list found in neither form ends the run, so callers may pass only lists whose ADO or
  // conjugate is stored.
  report().blank();
  report().w("findanytier: error! search has failed! ", itier);
  print_list(drawers, lrec);
  stop_run();
}

void findlowertier(const State& s, int32_t itier, const int32_t* drawers, int32_t nomit,
                   int64_t& pos, int8_t& iconj, int8_t& sign) {
  iconj = -1;
  if (itier < 2) {
    report().blank();
    report().w(" error input itier in findlowertier ", itier);
    stop_run();
  }
  if (nomit < 1 || nomit > itier - 1) {
    report().blank();
    report().w(" error nomit input for findlowertier ", nomit);
    stop_run();
  }
  if (itier == 2) {
    pos = 1;
    iconj = 0;
    return;
  }
  // Guards the fixed-size local arrays, so it has to come before they are filled.
  if (itier - 2 > max_ntier) {
    report().blank();
    report().w(" error! lwork < lrec in findindex ", max_ntier, itier - 2);
    stop_run();
  }
  const Matmod& m = s.matmod;
  int32_t list[max_ntier], work[max_ntier];
  int32_t n = 0;
  // Dropping one entry leaves the rest in order, so no sort is needed: {2,5,9} with nomit = 2
  // becomes {2,9}, looked up one tier down.
  for (int32_t k = 1; k <= itier - 1; ++k)
    if (k != nomit) list[n++] = drawers[k - 1];
  const int32_t u = itier - 1;
  int8_t sg = 1;
  findindex(s, m.ifirst(u), m.ilast(u), n, list, max_ntier, work, pos, 0, sg);
  if (pos > 0) {
    iconj = 0;
    sign = sg;
    return;
  }
  findindex(s, m.ifirst(u), m.ilast(u), n, list, max_ntier, work, pos, 1, sg);
  if (pos > 0) {
    iconj = 1;
    // The sign covers only the reordering of the conjugated list. The place the omitted drawer was
    // taken from does not enter it.
    sign = sg;
    return;
  }
  report().blank();
  report().w(" error! findlowertier fail! ", itier, nomit);
  print_list(drawers, itier - 1);
  print_list(list, n);
  stop_run();
}

void findhighertier(const State& s, int32_t itier, const int32_t* drawers, int32_t nplus,
                    int64_t& pos, int8_t& iconj, int8_t& signl, int8_t& signr) {
  iconj = -1;
  const Info1& i1 = s.info1;
  if (itier >= s.adiabatic1.ntot) {
    report().blank();
    report().w(" error! input itier in findhighertier ", itier);
    stop_run();
  }
  if (nplus < 0 || nplus > i1.ndrawer) {
    report().blank();
    report().w(" error nplus input for findhighertier ", nplus);
    stop_run();
  }
  // The new list has itier entries, one more than the current ADO, and must fit the local arrays.
  if (itier > max_ntier) {
    report().blank();
    report().w(" error! lwork < lrec in findindex ", max_ntier, itier);
    stop_run();
  }
  const Matmod& m = s.matmod;
  int32_t a[max_ntier], b[max_ntier], work[max_ntier];
  const int32_t n = itier - 1;
  a[0] = nplus;
  for (int32_t k = 0; k < n; ++k) {
    a[k + 1] = drawers[k];
    b[k] = drawers[k];
  }
  b[n] = nplus;
  // The new drawer is put in front for signl and at the end for signr. Adding 4 to {2,5,7} takes
  // one step from the front (signl = -1) and two from the end (signr = +1). Both lists sort to
  // {2,4,5,7}, so searching for one of them is enough.
  signl = exchange_sort(a, itier);
  signr = exchange_sort(b, itier);
  const int32_t u = itier + 1;
  int64_t p = 0;
  int8_t sg = 1;
  findindex(s, m.ifirst(u), m.ilast(u), itier, a, max_ntier, work, p, 0, sg);
  if (p > 0) {
    pos = p;
    iconj = 0;
    return;
  }
  // If this fails too, the routine returns without stopping: iconj stays -1 and pos keeps the
  // caller's value, so callers must test iconj before using pos.
  findindex(s, m.ifirst(u), m.ilast(u), itier, a, max_ntier, work, p, 1, sg);
  if (p > 0) {
    pos = p;
    iconj = 1;
    // The parity of the conjugated list applies to both placements.
    signl = static_cast<int8_t>(signl * sg);
    signr = static_cast<int8_t>(signr * sg);
  }
}

void findsametier(const State& s, int32_t itier, const int32_t* drawers, int32_t nomit,
                  int32_t ndraw, int64_t& pos, int8_t& iconj, int8_t& sign) {
  iconj = -1;
  if (itier < 2) {
    report().blank();
    report().w("findsametier: error input itier ", itier);
    stop_run();
  }
  if (nomit < 1 || nomit > itier - 1) {
    report().blank();
    report().w("findsametier: error nomit ", nomit);
    stop_run();
  }
  if (ndraw < 1 || ndraw > s.info1.ndrawer) {
    report().blank();
    report().w("findsametier: error ndraw ", ndraw);
    stop_run();
  }
  const Matmod& m = s.matmod;
  const int32_t n = itier - 1;
  int32_t list[max_ntier], work[max_ntier];
  for (int32_t k = 0; k < n; ++k) list[k] = drawers[k];
  int32_t k = nomit;
  int8_t sgn = 1;
  // Slides the replacement left to its sorted place, one sign flip per step. {3,5,8} with nomit =
  // 3 and ndraw = 4 becomes {3,4,5} with sgn = -1. It never moves right, so ndraw must not exceed
  // the entry after nomit if the list is to stay ordered.
  while (k > 1 && list[k - 2] > ndraw) {
    list[k - 1] = list[k - 2];
    --k;
    sgn = static_cast<int8_t>(-sgn);
  }
  list[k - 1] = ndraw;
  int8_t sg = 1;
  findindex(s, m.ifirst(itier), m.ilast(itier), n, list, max_ntier, work, pos, 0, sg);
  if (pos > 0) {
    iconj = 0;
    sign = static_cast<int8_t>(sgn * sg);
    return;
  }
  findindex(s, m.ifirst(itier), m.ilast(itier), n, list, max_ntier, work, pos, 1, sg);
  if (pos > 0) {
    iconj = 1;
    // Combines the parity of the replacement with that of the conjugated list.
    sign = static_cast<int8_t>(sgn * sg);
    return;
  }
  report().blank();
  report().w("findsametier: error! search has failed! ", itier, nomit, ndraw);
  print_list(drawers, n);
  print_list(list, n);
  stop_run();
}

void findoprhigher(const State& s, int32_t itier, const int32_t* oprs, int32_t nplus,
                   int64_t& pos, int8_t& iconj) {
  const Info1& i1 = s.info1;
  if (itier >= i1.ntier) {
    report().blank();
    report().w(" error! input itier in findoprhigher ", itier, i1.ntier);
    stop_run();
  }
  if (nplus < 0 || nplus > i1.nopr) {
    report().blank();
    report().w(" error nplus input for findoprhigher ", nplus, i1.nopr);
    stop_run();
  }
  const Matmod& m = s.matmod;
  int32_t a[max_ntier], work[max_ntier];
  // Which end the operator is added to does not matter, because the list is sorted and its parity
  // ignored.
  a[0] = nplus;
  for (int32_t k = 0; k < itier - 1; ++k) a[k + 1] = oprs[k];
  exchange_sort(a, itier);
  const int32_t u = itier + 1;
  findoprindex(s, m.ioprfirst(u), m.ioprlast(u), itier, a, max_ntier, work, pos, 0);
  if (pos > 0) {
    iconj = 0;
    return;
  }
  findoprindex(s, m.ioprfirst(u), m.ioprlast(u), itier, a, max_ntier, work, pos, 1);
  if (pos > 0) {
    iconj = 1;
    return;
  }
  // A missing operator list is an ordinary outcome here, reported as -1 in both outputs instead of
  // ending the run.
  pos = -1;
  iconj = -1;
}

void compareindex(const State& s, int64_t pos, int32_t lrec, const int32_t* drawers,
                  int32_t& result) {
  // pos is the offset before the record, as the searches return it. The result is 1 when the given
  // list is the smaller one and -1 when it is the larger, the reverse of cmp_list: {2,5} against a
  // stored {2,7} gives 1.
  result = 0;
  for (int32_t i = 1; i <= lrec; ++i) {
    const int32_t v = s.matmod.indextable(pos + i);
    if (drawers[i - 1] != v) {
      result = drawers[i - 1] < v ? 1 : -1;
      return;
    }
  }
}

void compareoprindex(const State& s, int64_t pos, int32_t lrec, const int32_t* oprs,
                     int32_t& result) {
  // Same convention as compareindex, applied to a record of oprtable; 0 means all lrec entries
  // agree.
  result = 0;
  for (int32_t i = 1; i <= lrec; ++i) {
    const int32_t v = s.matmod.oprtable(pos + i);
    if (oprs[i - 1] != v) {
      result = oprs[i - 1] < v ? 1 : -1;
      return;
    }
  }
}

}  // namespace tirk
