// Lists, permutations, integer helpers, matrix checks and matrix prints.
// Expected report lines were produced by gfortran list-directed and
// formatted writes of the same items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "support/report_lines.hpp"
#include "utility/utils.hpp"

namespace tirk {
namespace {

using V = std::vector<int32_t>;

using testing::stop_report;

// ---------------------------------------------------------------- lists

TEST(Lists, Add2listInsertsAfterEqualElements) {
  // pos counts from 1 and is where the new element lands: 5 put into {2, 5, 7} goes behind the 5
  // already there, at position 3.
  struct Case {
    V src;
    int32_t value;
    V dst;
    int32_t pos;
  } cases[] = {
      {{2, 5, 7}, 5, {2, 5, 5, 7}, 3},
      {{2, 5, 7}, 1, {1, 2, 5, 7}, 1},
      {{2, 5, 7}, 9, {2, 5, 7, 9}, 4},
      {{2, 5, 7}, 6, {2, 5, 6, 7}, 3},
      {{}, 3, {3}, 1},
  };
  for (const auto& c : cases) {
    const int32_t n = static_cast<int32_t>(c.src.size());
    // The fill of -1 makes a slot that add2list leaves unwritten show up in the comparison.
    V dst(c.src.size() + 1, -1);
    int32_t pos = -1;
    // The two n are the size of the source array and the number of elements in use; the size of
    // the destination follows its pointer.
    add2list(c.src.data(), n, n, dst.data(), n + 1, c.value, pos);
    EXPECT_EQ(dst, c.dst) << "value " << c.value;
    EXPECT_EQ(pos, c.pos) << "value " << c.value;
  }
}

TEST(Lists, Add2listInPlace) {
  V v = {1, 4, 4, 8, 0};  // room for one more
  int32_t pos = 0;
  // Source and destination are the same array, so the tail has to be moved before it is
  // overwritten: 8 goes to slot 5, then the new 4 takes slot 4, behind both existing ones.
  add2list(v.data(), 5, 4, v.data(), 5, 4, pos);
  EXPECT_EQ(v, (V{1, 4, 4, 4, 8}));
  EXPECT_EQ(pos, 4);
}

TEST(Lists, Add2listRefusesShortArrays) {
  V src = {1, 2, 3}, dst(3);
  int32_t pos = 0;
  // Three elements plus the new one need four slots and the destination has three. The message
  // gives source size, destination size and list length.
  EXPECT_EQ(stop_report([&] { add2list(src.data(), 3, 3, dst.data(), 3, 4, pos); }),
            "\n add2list: error size            3           3           3\n");
  // Here the destination is large enough, but the source array is declared with 2 slots for a list
  // of 3.
  EXPECT_EQ(stop_report([&] { add2list(src.data(), 2, 3, dst.data(), 4, 4, pos); }),
            "\n add2list: error size            2           4           3\n");
}

TEST(Lists, Remove4list2) {
  // The removal is by value and in place. Later elements move down one slot and the array keeps
  // its length, so the old last value is left twice: {1, 3, 5} without 3 becomes {1, 5, 5}. pos is
  // 0 when the value is absent.
  struct Case {
    V vec;
    int32_t value;
    V after;
    int32_t pos;
  } cases[] = {
      {{1, 3, 5}, 3, {1, 5, 5}, 2},
      {{1, 3, 5}, 1, {3, 5, 5}, 1},
      {{1, 3, 5}, 5, {1, 3, 5}, 3},  // last: nothing moves, vec(nlen) keeps its value
      {{1, 3, 5}, 4, {1, 3, 5}, 0},  // absent inside the range
      {{1, 3, 5}, 6, {1, 3, 5}, 0},  // beyond the last element
      {{2, 2, 2}, 2, {2, 2, 2}, 1},  // first occurrence
  };
  for (const auto& c : cases) {
    V v = c.vec;
    int32_t pos = -1;
    remove4list2(v.data(), static_cast<int32_t>(v.size()), c.value, pos);
    EXPECT_EQ(pos, c.pos) << "value " << c.value;
    EXPECT_EQ(v, c.after) << "value " << c.value;
  }
  // The list has a valid element but is passed with length 0, which stops instead of returning pos
  // = 0.
  V v = {1};
  int32_t pos = 0;
  EXPECT_EQ(stop_report([&] { remove4list2(v.data(), 0, 1, pos); }),
            "\n remove4list2: error! nlen            0\n");
}

TEST(Lists, Remove4list) {
  V src = {4, 7, 9}, dst(2, -1);
  // Unlike remove4list2, the last argument is a position counted from 1, not a value: position 2
  // of {4, 7, 9} drops the 7.
  remove4list(src.data(), 3, 3, dst.data(), 2, 2);
  EXPECT_EQ(dst, (V{4, 9}));
  remove4list(src.data(), 3, 3, dst.data(), 2, 3);
  EXPECT_EQ(dst, (V{4, 7}));

  // One element: only a note, the destination is left alone.
  V one = {5}, d1 = {-3};
  {
    ReportCapture cap;
    remove4list(one.data(), 1, 1, d1.data(), 1, 1);
    EXPECT_EQ(cap.str(), " remove4list: the resultant list is empty \n");
  }
  EXPECT_EQ(d1, (V{-3}));

  // Positions outside 1..3 stop, above the range here and below it in the next call.
  EXPECT_EQ(stop_report([&] { remove4list(src.data(), 3, 3, dst.data(), 2, 4); }),
            "\n remove4list: error dimension            3           4\n");
  EXPECT_EQ(stop_report([&] { remove4list(src.data(), 3, 3, dst.data(), 2, 0); }),
            "\n remove4list: error dimension            3           0\n");
  // Two elements would remain, but the destination has room for one.
  EXPECT_EQ(stop_report([&] { remove4list(src.data(), 3, 3, dst.data(), 1, 1); }),
            "\n remove4list: error size            3           1           3\n");
}

TEST(Lists, FindsubvecPositionsAreInTheShrinkingList) {
  V vec0 = {1, 2, 3, 4}, inp = {2, 4}, vec1(4, -1), ipos(4, -1);
  int32_t nrest = -1;
  // Each element of inp is looked up in what is left after the earlier removals. Taking 2 out of
  // {1, 2, 3, 4} leaves {1, 3, 4}, so 4 is found at position 3, not 4. Entries of ipos past the
  // two removals are expected to be 0.
  findsubvec(vec0.data(), 4, inp.data(), 2, vec1.data(), nrest, ipos.data());
  EXPECT_EQ(ipos, (V{2, 3, 0, 0}));
  EXPECT_EQ(nrest, 2);
  // Just the first nrest entries of vec1 are checked; the rest is left open.
  EXPECT_EQ(vec1[0], 1);
  EXPECT_EQ(vec1[1], 3);

  // Removing everything, in reverse order: each is the last of what is left.
  V all = {4, 3, 2, 1};
  // nrest may fall to 0: removing the whole list is not an error.
  findsubvec(vec0.data(), 4, all.data(), 4, vec1.data(), nrest, ipos.data());
  EXPECT_EQ(ipos, (V{4, 3, 2, 1}));
  EXPECT_EQ(nrest, 0);
}

TEST(Lists, FindsubvecRefusals) {
  V vec0 = {1, 3, 4, 6}, vec1(4), ipos(4);
  int32_t nrest = 0;
  V inp = {3, 5};
  // The 3 is found and removed first, so the report names the second element, 5, and lists the
  // remainder 1, 4, 6 instead of the original list.
  EXPECT_EQ(stop_report([&] {
              findsubvec(vec0.data(), 4, inp.data(), 2, vec1.data(), nrest, ipos.data());
            }),
            "\n findsubvec: error! cannot find vecinp(           2 )           5\n"
            " vec1:            1           4           6\n");
  // Three elements cannot be taken from a list of two; the lengths are refused before any search
  // is reported.
  EXPECT_EQ(stop_report([&] {
              findsubvec(vec0.data(), 2, inp.data(), 3, vec1.data(), nrest, ipos.data());
            }),
            "\n findsubvec: error! len0, nlen            2           3\n");
  // Zero lengths go through the same path; the text of the report is not compared.
  stop_report([&] { findsubvec(vec0.data(), 0, inp.data(), 0, vec1.data(), nrest, ipos.data()); });
}

TEST(Lists, CheckInumVec) {
  V v = {7, 3, 7, 9};
  struct Case {
    // pos is the first match counted from 1, or 0 with iflag -1 when there is none. n limits the
    // search: 9 sits in slot 4, so it is found with n = 4 and missed with n = 3. An empty range is
    // a plain miss, not a stop.
    int32_t value, n, pos, iflag;
  } cases[] = {{7, 4, 1, 0}, {9, 4, 4, 0}, {9, 3, 0, -1}, {5, 4, 0, -1}, {7, 0, 0, -1}};
  for (const auto& c : cases) {
    // Both outputs start at 99, a value no case expects, so an output left unset fails.
    int32_t pos = 99, iflag = 99;
    check_inum_vec(c.value, v.data(), c.n, pos, iflag);
    EXPECT_EQ(pos, c.pos) << c.value << " in " << c.n;
    EXPECT_EQ(iflag, c.iflag) << c.value << " in " << c.n;
  }
}

TEST(Lists, CompInumVec12IsMultisetContainment) {
  // Mode 1 looks for each element of a in b, mode 2 for each element of b in a. A partner is used
  // up once matched. pos is the index, from 1, of the first element without a partner, or 0 when
  // all have one.
  struct Case {
    V a, b;
    int32_t imode, pos;
  } cases[] = {
      {{2, 2, 5}, {5, 2, 7, 2}, 1, 0},  // {2,2,5} within {5,2,7,2}
      {{2, 2, 5}, {5, 2, 7}, 1, 2},     // the second 2 has no partner
      {{2, 2, 5}, {5, 2, 7}, 2, 3},     // 7 is not in a
      {{1, 7, 5}, {5, 7}, 2, 0},
      {{}, {1}, 1, 0},
  };
  for (const auto& c : cases) {
    // One slot more than needed, so that the work arrays are not empty when a list is.
    V w1(c.a.size() + 1), w2(c.b.size() + 1);
    int32_t pos = -1;
    comp_inum_vec12(c.a.data(), static_cast<int32_t>(c.a.size()), c.b.data(),
                    static_cast<int32_t>(c.b.size()), w1.data(), w2.data(), c.imode, pos);
    EXPECT_EQ(pos, c.pos);
  }
  V a = {1, 2}, b = {3}, w1(2), w2(1);
  int32_t pos = 0;
  // A mode other than 1 or 2 stops, and the report shows both lists with their lengths.
  EXPECT_EQ(stop_report([&] {
              comp_inum_vec12(a.data(), 2, b.data(), 1, w1.data(), w2.data(), 3, pos);
            }),
            "\n comp_inum_vec12: error! unknown imode            3\n"
            "  nvec1:  ndim1 =             2\n"
            "           1           2\n"
            "  nvec2:  ndim2 =             1\n"
            "           3\n");
}

// ---------------------------------------------------------------- permutations

int32_t parity_by_inversions(const V& from, const V& to) {
  // Position of each element of `to` in `from` (distinct elements).
  V p;
  // An element missing from `from` would get the index one past its end, so both lists must hold
  // the same elements.
  for (int32_t x : to) p.push_back(static_cast<int32_t>(std::find(from.begin(), from.end(), x) - from.begin()));
  int inv = 0;
  // Counts pairs in the wrong order. From {1, 3, 2} to {2, 1, 3} the positions are {2, 0, 1}, with
  // two inversions, so the parity is 1.
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = i + 1; j < p.size(); ++j) inv += p[i] > p[j];
  return inv % 2 == 0 ? 1 : -1;
}

TEST(Permutations, GenpermuteCases) {
  // sign is the parity of the step from in to out, not of out itself. With repeated values it
  // still follows the exchanges made: {1, 1, 2} to {1, 2, 1} is one exchange, -1, while {1, 2, 1}
  // to {2, 1, 1} expects 1.
  struct Case {
    V in, out;
    int32_t sign;
  } cases[] = {
      {{1, 2, 3}, {1, 3, 2}, -1},
      {{1, 3, 2}, {2, 1, 3}, 1},
      {{2, 3, 1}, {3, 1, 2}, 1},
      {{1, 1, 2}, {1, 2, 1}, -1},
      {{1, 2, 1}, {2, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    V out(c.in.size());
    int32_t sign = 0;
    genpermute(static_cast<int32_t>(c.in.size()), c.in.data(), out.data(), sign);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(sign, c.sign);
  }
}

TEST(Permutations, GenpermuteWalksAllPermutationsWithTheirParity) {
  // From (1,...,5) every call gives the next of the 120 permutations in
  // lexicographic order; the parity is checked against inversion counts.
  V cur = {1, 2, 3, 4, 5};
  // Kept unchanged as the fixed reference for the accumulated parity, while cur moves on.
  const V first = cur;
  V expect = cur;
  std::set<V> seen = {cur};
  int32_t total_sign = 1;
  // 119 steps lead from the first permutation to the last; one more call would stop.
  for (int k = 1; k < 120; ++k) {
    V out(5);
    int32_t sign = 0;
    genpermute(5, cur.data(), out.data(), sign);
    // The standard algorithm advances its own copy, so an error in genpermute cannot carry over
    // into the expected value.
    ASSERT_TRUE(std::next_permutation(expect.begin(), expect.end()));
    ASSERT_EQ(out, expect);
    ASSERT_EQ(sign, parity_by_inversions(cur, out)) << k;
    // Parities multiply under composition, so the product of the single signs must equal the
    // parity of out relative to the first permutation.
    total_sign *= sign;
    EXPECT_EQ(total_sign, parity_by_inversions(first, out));
    seen.insert(out);
    cur = out;
  }
  // All 120 permutations were visited, without a repeat.
  EXPECT_EQ(seen.size(), 120u);
  V out(5);
  int32_t sign = 0;
  // cur is now {5, 4, 3, 2, 1}, which has no successor: the call stops and does not wrap round to
  // the first permutation.
  EXPECT_EQ(stop_report([&] { genpermute(5, cur.data(), out.data(), sign); }),
            "\n genpermute: error! vecinp is already the last permutation \n"
            "           5           4           3           2           1\n"
            "           0\n");
}

TEST(Permutations, GenpermuteRefusals) {
  V one = {1}, out(1);
  int32_t sign = 0;
  // A list of one element has no next permutation, and the length itself is refused.
  EXPECT_EQ(stop_report([&] { genpermute(1, one.data(), out.data(), sign); }),
            "\n genpermute: error! nlen =            1\n");
  V last = {3, 2, 1}, o3(3);
  stop_report([&] { genpermute(3, last.data(), o3.data(), sign); });
}

TEST(Permutations, PiksrtIsAStableAscendingSort) {
  // -0.0 and 0.0 compare equal: a stable sort keeps their order.
  std::vector<double> a = {3.5, 0.0, -1.0, -0.0, 2.0, 0.0, -7.25, 3.5, -0.0};
  std::vector<double> ref = a;
  std::stable_sort(ref.begin(), ref.end());
  piksrt(static_cast<int32_t>(a.size()), a.data());
  ASSERT_EQ(a.size(), ref.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i], ref[i]);
    // Since 0.0 == -0.0, the value comparison cannot see two zeros change places; the sign bit
    // can.
    EXPECT_EQ(std::signbit(a[i]), std::signbit(ref[i])) << "position " << i;
  }
  double single = 4.0;
  // Lengths 1 and 0 are valid and must leave the element as it is.
  piksrt(1, &single);
  piksrt(0, &single);
  EXPECT_EQ(single, 4.0);
}

// ---------------------------------------------------------------- integers

TEST(Integers, Factorials) {
  // The result expected when a factorial or quotient does not fit in 64 bits: 20! fits and 21!
  // does not.
  constexpr int64_t big = std::numeric_limits<int64_t>::max();
  // frac2 is n!/m!, and 1 when m is not below n. 30!/25! = 26 * 27 * 28 * 29 * 30 = 17100720 has
  // to come out exactly although neither factorial fits, so it cannot be formed from two saturated
  // values.
  struct Case {
    int32_t n, m;
    int64_t frac2;
  } c2[] = {{5, 2, 60}, {2, 5, 1}, {5, 5, 1}, {20, 0, 2432902008176640000LL}, {21, 1, big},
            {40, 20, big}, {30, 25, 17100720LL}};
  // Arguments below 1 give 1, negative ones included.
  EXPECT_EQ(ifrac(-3), 1);
  EXPECT_EQ(ifrac(0), 1);
  EXPECT_EQ(ifrac(1), 1);
  EXPECT_EQ(ifrac(5), 120);
  EXPECT_EQ(ifrac(20), 2432902008176640000LL);
  EXPECT_EQ(ifrac(21), big);  // does not fit: saturates
  for (const auto& c : c2) EXPECT_EQ(ifrac2(c.n, c.m), c.frac2) << c.n << "!/" << c.m << "!";
}

TEST(Integers, Jmod) {
  // The remainder r runs from 1 to b, not from 0, and q is rounded up, so that a = (q - 1) * b +
  // r. For 6 and 3 this gives r = 3, q = 2, and for 7 and 3 it gives r = 1, q = 3. The last case
  // has a at the int32 limit, where computing a + b - 1 would overflow.
  struct Case {
    int32_t a, b, r, q;
  } cases[] = {{6, 3, 3, 2}, {7, 3, 1, 3}, {1, 1, 1, 1}, {1, 5, 1, 1}, {5, 5, 5, 1},
               {2147483647, 2, 1, 1073741824}};
  for (const auto& c : cases) {
    int32_t r = 0, q = 0;
    jmod(c.a, c.b, r, q);
    EXPECT_EQ(r, c.r) << c.a << "," << c.b;
    EXPECT_EQ(q, c.q) << c.a << "," << c.b;
  }
  int32_t r = 0, q = 0;
  // Both arguments must be at least 1; a zero in either place stops.
  EXPECT_EQ(stop_report([&] { jmod(0, 3, r, q); }), "\n  error in jmod            0           3\n");
  EXPECT_EQ(stop_report([&] { jmod(3, 0, r, q); }), "\n  error in jmod            3           0\n");
}

TEST(Integers, Imodms) {
  State s;
  s.info1.norbs = 2;
  s.info1.nspin = 2;
  s.info1.ndrawer = 16;
  // With these settings four consecutive drawers share a block: drawers 1 to 4 give block 1,
  // drawer 5 starts block 2 and drawer 16 ends block 4.
  struct Case {
    int32_t idraw, block;
  } cases[] = {{1, 1}, {4, 1}, {5, 2}, {16, 4}};
  for (const auto& c : cases) EXPECT_EQ(imodms(s, c.idraw), c.block) << c.idraw;
  // ndrawer is the upper limit and is printed after the refused index; the call below tries an
  // index under the lower limit of 1.
  EXPECT_EQ(stop_report([&] { imodms(s, 17); }),
            "\n  error! wrong input for imodms           17          16\n");
  stop_report([&] { imodms(s, 0); });
}

// ---------------------------------------------------------------- checks

TEST(Checks, Checkhermicity) {
  const cplx i(0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // dev is the largest modulus in A - A^H and lherm is 1 while it stays within 1e-12. A diagonal
  // element 1 + i differs from its conjugate by 2i, so it alone gives 2.0. NaN or infinity must
  // reach dev and clear lherm.
  struct Case {
    const char* what;
    std::vector<cplx> a;  // 2 x 2, column-major
    int32_t lherm;
    double dev;  // NaN: expect NaN
  } cases[] = {
      {"Hermitian", {1.0, -i, i, 2.0}, 1, 0.0},
      {"Jordan block", {1.0, 0.0, 1.0, 1.0}, 0, 1.0},
      {"within 1e-12", {1.0, -i, i + 0.5e-12, 2.0}, 1, 0.5e-12},
      {"just beyond", {1.0, -i, i + 2e-12, 2.0}, 0, 2e-12},
      {"complex diagonal", {cplx(1, 1), 0.0, 0.0, 2.0}, 0, 2.0},
      {"NaN element", {1.0, cplx(nan, 0), 0.0, 2.0}, 0, nan},
      {"infinite element", {1.0, cplx(inf, 0), 0.0, 2.0}, 0, inf},
  };
  for (const auto& c : cases) {
    // The fill marks storage the routine must not write: with leading dimension 3 and two rows in
    // use, w[2] and w[5] are padding.
    std::vector<cplx> w(9, cplx(-5, -5));  // leading dimension 3
    int32_t lherm = -1;
    double dev = -1;
    checkhermicity(c.a.data(), 2, w.data(), 3, lherm, dev);
    EXPECT_EQ(lherm, c.lherm) << c.what;
    // NaN equals nothing, itself included, and the difference of two infinities is NaN, so both
    // need a test of their own before EXPECT_NEAR.
    if (std::isnan(c.dev))
      EXPECT_TRUE(std::isnan(dev)) << c.what;
    else if (std::isinf(c.dev))
      EXPECT_EQ(dev, c.dev) << c.what;
    else
      EXPECT_NEAR(dev, c.dev, 1e-15) << c.what;
    // W = A - A^H in the leading dimension given; the third row is untouched.
    if (!std::isnan(c.dev) && !std::isinf(c.dev)) {
      // Left out for NaN and infinity, where an exact comparison of elements may fail even for a
      // correct W.
      for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 2; ++row)
          EXPECT_EQ(w[col * 3 + row], c.a[col * 2 + row] - std::conj(c.a[row * 2 + col])) << c.what;
    }
    EXPECT_EQ(w[2], cplx(-5, -5));
    EXPECT_EQ(w[5], cplx(-5, -5));
  }
  std::vector<cplx> a(4), w(4);
  int32_t lherm = 0;
  double dev = 0;
  // The leading dimension of w is 1, too small for two rows; the report prints it before the
  // order.
  EXPECT_EQ(stop_report([&] { checkhermicity(a.data(), 2, w.data(), 1, lherm, dev); }),
            " checkhermicity: error! ndim < nmat            1           2\n");
}

TEST(Checks, Checksparsity) {
  // Same nonzero pattern with different values: same, whatever the values.
  std::vector<cplx> a = {1.0, 0.0, cplx(0, 3), 0.0, 2.0, 0.0, 0.0, 0.0, 1e-20};
  std::vector<cplx> b = {-7.0, 0.0, 1e-3, 0.0, cplx(0, 9), 0.0, 0.0, 0.0, 5.0};
  // ndiff counts the places where just one of the two matrices has an element above thres in
  // modulus. A missing and an extra element do not cancel, they count as 2.
  struct Case {
    const char* what;
    std::vector<cplx> b;
    double thres;
    int32_t lsame, ndiff;
  } cases[] = {
      {"same pattern", b, 1e-32, 1, 0},
      {"one extra", {-7.0, 1e-30, 1e-3, 0.0, cplx(0, 9), 0.0, 0.0, 0.0, 5.0}, 1e-32, 0, 1},
      {"one missing, one extra", {0.0, 1.0, 1e-3, 0.0, cplx(0, 9), 0.0, 0.0, 0.0, 5.0}, 1e-32, 0, 2},
      {"threshold hides the small ones", b, 1e-2, 0, 2},  // 3i vs 1e-3, 1e-20 vs 5
      {"equal to threshold is not above", {1.0, 0.0, 0.5, 0.0, 2.0, 0.0, 0.0, 0.0, 0.5}, 0.5, 0, 1},
  };
  for (const auto& c : cases) {
    int32_t lsame = -1, ndiff = -1;
    checksparsity(a.data(), c.b.data(), 3, 3, c.thres, lsame, ndiff);
    EXPECT_EQ(lsame, c.lsame) << c.what;
    EXPECT_EQ(ndiff, c.ndiff) << c.what;
  }
  int32_t lsame = -1, ndiff = -1;
  // Order 0 compares nothing, so the patterns count as the same.
  checksparsity(a.data(), b.data(), 0, 3, 1e-32, lsame, ndiff);
  EXPECT_EQ(lsame, 1);
  EXPECT_EQ(ndiff, 0);
  // The order comes before the leading dimension in the call, while the report prints them the
  // other way round.
  EXPECT_EQ(stop_report([&] { checksparsity(a.data(), b.data(), 3, 2, 0.0, lsame, ndiff); }),
            " checksparsity: error! ndim < nmat            2           3\n");
}

TEST(Checks, LargestElements) {
  // 2 x 3 inside a leading dimension of 3 (the third row must be ignored).
  std::vector<double> d = {1.0, -4.0, 99.0, 4.0, 2.0, 99.0, -3.0, 0.5, 99.0};
  double amax = -1;
  int32_t i = -1, j = -1;
  // The largest modulus is returned, without its sign. A result of 99 would mean that the padding
  // row had been read.
  dmaxmat(2, 3, d.data(), 3, amax);
  EXPECT_EQ(amax, 4.0);
  dmaxmat2(2, 3, d.data(), 3, amax, i, j);
  EXPECT_EQ(amax, 4.0);
  EXPECT_EQ(i, 1);  // ties (-4 at (2,1), 4 at (1,2)): the last in column order
  EXPECT_EQ(j, 2);
  std::vector<double> z(6, 0.0);
  // In a matrix of zeros each element ties with the maximum, so the last one, (2,3), is reported.
  dmaxmat2(2, 3, z.data(), 2, amax, i, j);
  EXPECT_EQ(amax, 0.0);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(j, 3);
  // With no rows there is no element to point at, and both indices are 0, which no real element
  // has.
  dmaxmat2(0, 3, z.data(), 1, amax, i, j);
  EXPECT_EQ(amax, 0.0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(j, 0);
  dmaxmat(2, 0, z.data(), 2, amax);
  EXPECT_EQ(amax, 0.0);

  // Moduli without overflow.
  std::vector<cplx> c = {cplx(3e200, 4e200), cplx(0, -1), cplx(1e-300, 0), 0.0};
  cmaxmat(2, 2, c.data(), 2, amax);
  EXPECT_DOUBLE_EQ(amax, 5e200);
  // The huge first elements are equal and cancel. What remains is |3 + 4i| = 5 in the second place
  // and |-i| = 1 in the last.
  std::vector<cplx> c2 = {cplx(3e200, 4e200), cplx(3, 4), 0.0, 0.0};
  std::vector<cplx> c3 = {cplx(3e200, 4e200), cplx(0, 0), 0.0, cplx(0, 1)};
  dmaxdiffzmat(2, 2, c2.data(), 2, c3.data(), 2, amax);
  EXPECT_DOUBLE_EQ(amax, 5.0);
  cmaxmat(0, 0, c.data(), 1, amax);
  EXPECT_EQ(amax, 0.0);
}

// ---------------------------------------------------------------- prints

TEST(Prints, AmatoutTwoBySevenMatchesFortran) {
  // The values probe the number format: an exponent of three digits drops the D, as in
  // -0.100000-299, and 999999.95 rounds up into the next power of ten, 0.100000D+07.
  const std::vector<double> row1 = {1.0, -2.5, 0.0, 1234567890.0, -9.87654321e-5, 1.0e100, 0.5};
  const std::vector<double> row2 = {3.14159265358979, -1.0e-300, 42.0, 7.0 / 3.0, 1.0e-10,
                                    -6.02214076e23, 999999.95};
  std::vector<double> a(14);
  // Interleaves the two rows into column-major order, as amatout reads them.
  for (int j = 0; j < 7; ++j) {
    a[j * 2] = row1[j];
    a[j * 2 + 1] = row2[j];
  }
  ReportCapture cap;
  // Five columns go on a line block, so seven columns give a second block that carries on with
  // column 6.
  amatout(2, 7, a.data());
  EXPECT_EQ(cap.str(),
            "             1             2             3             4             5\n"
            "   1  0.100000D+01 -0.250000D+01  0.000000D+00  0.123457D+10 -0.987654D-04\n"
            "   2  0.314159D+01 -0.100000-299  0.420000D+02  0.233333D+01  0.100000D-09\n"
            "             6             7\n"
            "   1  0.100000+101  0.500000D+00\n"
            "   2 -0.602214D+24  0.100000D+07\n");
}

TEST(Prints, AmatoutDegenerateShapes) {
  std::vector<double> a(6, 1.0);
  {
    ReportCapture cap;
    // Without columns there is no block at all, not even a header.
    amatout(3, 0, a.data());
    EXPECT_EQ(cap.str(), "");
  }
  {
    ReportCapture cap;
    // Without rows the column headers still appear, in one line of five and one of a single
    // column.
    amatout(0, 6, a.data());
    EXPECT_EQ(cap.str(),
              "             1             2             3             4             5\n"
              "             6\n");
  }
}

TEST(Prints, CmatoutPrintsRealThenImaginaryPart) {
  std::vector<cplx> a = {cplx(1, -1), cplx(2, 0.5)};  // 2 x 1
  // Room for one real number per element, that is for one of the two parts at a time.
  std::vector<double> work(2);
  ReportCapture cap;
  cmatout(2, 1, a.data(), work.data());
  EXPECT_EQ(cap.str(),
            "\n  real part \n"
            "             1\n"
            "   1  0.100000D+01\n"
            "   2  0.200000D+01\n"
            "\n  imag part \n"
            "             1\n"
            "   1 -0.100000D+01\n"
            "   2  0.500000D+00\n");
}

TEST(Prints, SymoutReadsThePackedTriangle) {
  // Packed (i,j), i >= j: (1,1) (2,1) (2,2) (3,1) (3,2) (3,3).
  const std::vector<double> ap = {11, 21, 22, 31, 32, 33};
  ReportCapture cap;
  // Element (i,j) with i >= j is number i(i-1)/2 + j, so (3,2) is the fifth, 32. The upper half is
  // printed by symmetry: 32 also stands in row 2, column 3.
  symout(3, ap.data(), "my title");
  EXPECT_EQ(cap.str(),
            "\n          my title\n"
            "             1             2             3\n"
            "   1  0.110000D+02  0.210000D+02  0.310000D+02\n"
            "   2  0.210000D+02  0.220000D+02  0.320000D+02\n"
            "   3  0.310000D+02  0.320000D+02  0.330000D+02\n");
}

}  // namespace
}  // namespace tirk
