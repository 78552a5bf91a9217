// Coordinate-form kernels and the sparse products under them: every product
// is compared with a plain dense product of the same matrices over a table of
// option letters (both cases) and sizes; conversions are checked by round
// trips; refusals by their exact lines and the stop.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "support/dense_ref.hpp"
#include "support/report_lines.hpp"
#include "utility/coo.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;
using testing::axpby;
using testing::CooList;
using testing::Dense;
using testing::expect_refusals;
using testing::max_diff;
using testing::mul;
using testing::op;
using testing::random_dense;
using testing::random_list;
using testing::Refusal;
using testing::report_line;
using testing::to_dense;

// The list in a shuffled order, with one position listed twice.
CooList shuffled_with_duplicate(const CooList& l, std::mt19937& g) {
  // Shuffling breaks the column-major order, so a kernel that relies on sorted entries gives a
  // wrong product.
  CooList s = testing::shuffled(l, g);
  // An empty list has no position to repeat and comes back empty; otherwise the result is one
  // entry longer than the input, which work lists sized from it must allow for.
  if (!s.v.empty()) {
    s.r.push_back(s.r[0]);
    s.c.push_back(s.c[0]);
    // The value is nonzero, so a kernel that overwrites a repeated position instead of summing it
    // disagrees with the dense reference.
    s.v.emplace_back(0.25, -1.5);
  }
  return s;
}

// N leaves the matrix as it is, T transposes, C transposes and conjugates, and R conjugates
// without transposing.
const std::vector<char> kTrans = {'N', 'T', 'C', 'R', 'n', 't', 'c', 'r'};
const std::vector<int> kSizes = {4, 16, 64};
// Both factors have nonzero real and imaginary parts, so conjugating a factor by mistake, or
// dropping a part of it, changes the result.
const cplx kAlpha(0.7, -1.3), kBeta(-0.4, 0.9);

// ------------------------------------------------------------ sparse layer

TEST(SparseBlas, CoordinateProductsMatchDenseForEveryLetter) {
  std::mt19937 g(11);
  // The three sizes differ, so swapped dimensions cannot cancel out.
  const int m = 7, k = 5, n = 6;  // A is m x k
  const CooList a = shuffled_with_duplicate(random_list(m, k, 0.5, g), g);
  const Dense ad = to_dense(a, m, k);
  for (char t : kTrans) {
    const bool tr = (std::toupper(t) == 'T' || std::toupper(t) == 'C');
    // Transposing turns the 7 by 5 matrix A into 5 by 7, so B then needs 7 rows and C has 5;
    // without it B has 5 rows and C has 7.
    const int rows_b = tr ? m : k, rows_c = tr ? k : m;
    // left: C := alpha op(A) B + beta C
    Dense b = random_dense(rows_b, n, g, rows_b + 2);
    // The leading dimensions exceed the row counts, so a kernel that steps from column to column
    // by the row count reads the wrong elements.
    Dense c = random_dense(rows_c, n, g, rows_c + 1);
    // Computed before the call, because the kernel overwrites c and the beta term needs its old
    // content.
    const Dense want = axpby(kAlpha, mul(op(ad, t), b), kBeta, c);
    // The sizes are those of the stored A, m by k, with n between them, and they are passed the
    // same way whether or not A is transposed.
    coo_zmm(t, m, n, k, kAlpha, a.v.data(), a.r.data(), a.c.data(), a.nnz(), b.data(), b.ld, kBeta,
            c.data(), c.ld);
    EXPECT_LT(max_diff(c, want), 1e-12) << "left " << t;
    // right: C := alpha B op(A) + beta C, B with 3 rows
    Dense br = random_dense(3, tr ? k : m, g, 5);
    // From the right, op(A) sets the number of columns of C: 5 for a plain A and 7 for a
    // transposed one.
    Dense cr = random_dense(3, tr ? m : k, g);
    const Dense want_r = axpby(kAlpha, mul(br, op(ad, t)), kBeta, cr);
    coo_zmm_right(t, 3, m, k, kAlpha, a.v.data(), a.r.data(), a.c.data(), a.nnz(), br.data(), br.ld,
                  kBeta, cr.data(), cr.ld);
    EXPECT_LT(max_diff(cr, want_r), 1e-12) << "right " << t;
  }
}

TEST(SparseBlas, RealProductsMatchDenseAndBetaZeroIgnoresC) {
  std::mt19937 g(12);
  std::normal_distribution<double> d;
  const int m = 6, k = 4, n = 3;
  std::vector<double> dense(static_cast<size_t>(m) * k, 0.0);
  std::vector<int32_t> r, c;
  std::vector<double> v;
  // Since 7i + 3j leaves the same remainder as i on division by 3, rows 3 and 6 are empty and the
  // other four are full, 16 entries in all. The compressed form thus has an empty row in the
  // middle and one at the end.
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= m; ++i)
      if ((i * 7 + j * 3) % 3 != 0) {
        const double x = d(g);
        dense[(i - 1) + static_cast<size_t>(j - 1) * m] = x;
        r.push_back(i);
        c.push_back(j);
        v.push_back(x);
      }
  std::vector<double> acsr(v.size());
  std::vector<int32_t> jcol(v.size()), ia(m + 1);
  // The capacity passed is exactly the number of entries, so this also checks that a full array is
  // not taken for an overflow.
  ASSERT_EQ(dense_to_csr(m, k, dense.data(), m, static_cast<int>(v.size()), acsr.data(),
                         jcol.data(), ia.data()),
            0);
  // Row starts are 1-based and the last one points past the final entry: 16 entries give 17.
  EXPECT_EQ(ia[m], static_cast<int32_t>(v.size()) + 1);
  // Too little room: the row at which it overflowed.
  EXPECT_GT(dense_to_csr(m, k, dense.data(), m, 2, acsr.data(), jcol.data(), ia.data()), 0);
  // The call that ran out of room was given the same output arrays, so they are filled again
  // before the products use them.
  ASSERT_EQ(dense_to_csr(m, k, dense.data(), m, static_cast<int>(v.size()), acsr.data(),
                         jcol.data(), ia.data()),
            0);
  for (char t : {'N', 'T', 'C', 'n', 't'}) {
    const bool tr = (t != 'N' && t != 'n');
    const int rb = tr ? m : k, rc = tr ? k : m;
    std::vector<double> b(static_cast<size_t>(rb) * n);
    for (auto& x : b) x = d(g);
    // Plain triple-loop reference with alpha = 2 and no beta term, since beta is 0 in both calls
    // below.
    std::vector<double> want(static_cast<size_t>(rc) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < rc; ++i)
        for (int l = 0; l < rb; ++l) {
          // Element (i, l) of op(A) in column-major storage: under transposition it is element (l,
          // i) of A, hence the swapped indices.
          const double aa =
              tr ? dense[l + static_cast<size_t>(i) * m] : dense[i + static_cast<size_t>(l) * m];
          want[i + static_cast<size_t>(j) * rc] += 2.0 * aa * b[l + static_cast<size_t>(j) * rb];
        }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both targets start as NaN, which no tolerance accepts, so a kernel that reads C with beta =
    // 0 fails in the comparison below.
    std::vector<double> c1(static_cast<size_t>(rc) * n, nan), c2(c1);
    coo_dmm(t, m, n, k, 2.0, v.data(), r.data(), c.data(), static_cast<int32_t>(v.size()), b.data(),
            rb, 0.0, c1.data(), rc);
    // One array serves for row starts and row ends: a row ends where the next one begins, so ia
    // shifted by one gives the ends.
    csr_dmm(t, m, n, k, 2.0, acsr.data(), jcol.data(), ia.data(), ia.data() + 1, b.data(), rb, 0.0,
            c2.data(), rc);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(c1[i], want[i], 1e-12) << t;
      EXPECT_NEAR(c2[i], want[i], 1e-12) << t;
    }
  }
}

// ------------------------------------------------------------ conversions

TEST(CooConvert, DenseToListIsColumnMajorAndRoundTrips) {
  std::mt19937 g(3);
  Dense a = random_dense(5, 3, g, 8);
  // One exact zero and one tiny value, so that the thresholds used below give different counts.
  a(2, 1) = 0.0;
  a(4, 3) = cplx(1e-9, 0.0);
  std::vector<int32_t> r(15), c(15);
  CV v(15);
  // Starts at an impossible count, so a conversion that never sets it is noticed.
  int32_t nnz = -1;
  zmat_dns2coo(nnz, r.data(), c.data(), v.data(), a.data(), 5, 3, a.ld, 0.0);
  ASSERT_EQ(nnz, 15);  // threshold 0: every element, zeros included
  // Five rows per column: entry k = 7 must be column 7 / 5 + 1 = 2 and row 7 % 5 + 1 = 3.
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(c[k], k / 5 + 1);
    EXPECT_EQ(r[k], k % 5 + 1);
  }
  zmat_dns2coo(nnz, r.data(), c.data(), v.data(), a.data(), 5, 3, a.ld, 1e-6);
  // The zero and the 1e-9 element fall below the threshold, leaving 15 - 2 = 13.
  EXPECT_EQ(nnz, 13);
  Dense back(5, 3, 6);
  // Old content that has to disappear: the expansion must clear the positions the list does not
  // name.
  for (auto& x : back.a) x = cplx(9, 9);
  zmat_coo2dns(nnz, r.data(), c.data(), v.data(), back.data(), 5, 3, back.ld);
  // The threshold dropped this element, so the matrix to compare with has 0 there. The comparison
  // is exact because the round trip copies values without arithmetic.
  a(4, 3) = 0.0;
  EXPECT_EQ(max_diff(back, a), 0.0);
  // A threshold far above all the values leaves an empty list, which must be reported as 0 and not
  // as the earlier 13.
  zmat_dns2coo(nnz, r.data(), c.data(), v.data(), a.data(), 5, 3, a.ld, 1e6);
  EXPECT_EQ(nnz, 0);
}

TEST(CooConvert, DuplicatesAssignedByExpansionAndSummedByAccumulation) {
  // The first and third entries share position (1, 2), with different values.
  const std::vector<int32_t> r = {1, 2, 1}, c = {2, 1, 2};
  const CV v = {cplx(1, 1), cplx(3, 0), cplx(5, -2)};
  Dense d(2, 2);
  zmat_coo2dns(3, r.data(), c.data(), v.data(), d.data(), 2, 2, 2);
  EXPECT_EQ(d(1, 2), cplx(5, -2));  // later entry wins
  EXPECT_EQ(d(1, 1), cplx(0, 0));
  for (char t : kTrans) {
    Dense x(2, 2, 3), y(2, 2, 4);
    x(1, 1) = 1.0;
    y(2, 2) = 2.0;
    // The reference adds repeated entries, so it holds (1 + i) + (5 - 2i) = 6 - i at (1, 2),
    // whereas plain expansion keeps 5 - 2i.
    const CooList l{r, c, v};
    const Dense want_x = axpby(kAlpha, op(to_dense(l, 2, 2), t), 1.0, x);
    const Dense want_y = axpby(kBeta, op(to_dense(l, 2, 2), t), 1.0, y);
    // The single-target call works on a copy, so that the pair call below starts from the same x
    // and can be held to the same reference.
    Dense x1 = x;
    zmat_accu_coo2dns(t, kAlpha, 3, r.data(), c.data(), v.data(), x1.data(), x1.ld);
    EXPECT_LT(max_diff(x1, want_x), 1e-14) << t;
    // Adds the same list into two targets, each with its own factor and leading dimension; the
    // different starting values of x and y reveal a mix-up of the two.
    zmat_accu_coo2dns_pair(t, 3, r.data(), c.data(), v.data(), kAlpha, x.data(), x.ld, kBeta,
                           y.data(), y.ld);
    EXPECT_LT(max_diff(x, want_x), 1e-14) << t;
    EXPECT_LT(max_diff(y, want_y), 1e-14) << t;
  }
}

TEST(CooConvert, CopiesUnderEveryLetter) {
  std::mt19937 g(4);
  const CooList l = shuffled_with_duplicate(random_list(6, 6, 0.4, g), g);
  const Dense a = random_dense(6, 6, g, 7);
  for (char t : kTrans) {
    CooList o{std::vector<int32_t>(l.r.size()), std::vector<int32_t>(l.r.size()), CV(l.v.size())};
    zmat_a2b_coo(t, l.nnz(), l.r.data(), l.c.data(), l.v.data(), o.r.data(), o.c.data(),
                 o.v.data());
    // Compared as dense matrices, so this check does not depend on the order of the output
    // entries; the order is tested separately below.
    EXPECT_LT(max_diff(to_dense(o, 6, 6), op(to_dense(l, 6, 6), t)), 1e-15) << t;
    Dense b(6, 6, 9);
    zmat_a2b_dns(t, 6, a.data(), a.ld, b.data(), b.ld);
    // Copying and conjugating do not round, so the match has to be exact.
    EXPECT_EQ(max_diff(b, op(a, t)), 0.0) << t;
  }
  // A list transposed twice is the input, in its input order.
  CooList t1{l.r, l.c, l.v}, t2{l.r, l.c, l.v};
  zmat_a2b_coo('t', l.nnz(), l.r.data(), l.c.data(), l.v.data(), t1.r.data(), t1.c.data(),
               t1.v.data());
  zmat_a2b_coo('T', l.nnz(), t1.r.data(), t1.c.data(), t1.v.data(), t2.r.data(), t2.c.data(),
               t2.v.data());
  // Comparing the index arrays themselves, not the matrices, catches a transpose that sorts its
  // output.
  EXPECT_EQ(t2.r, l.r);
  EXPECT_EQ(t2.c, l.c);
  EXPECT_EQ(t2.v, l.v);
  // A large transpose crosses the tile edges.
  const Dense big = random_dense(70, 70, g, 71);
  Dense bt(70, 70);
  zmat_a2b_dns('C', 70, big.data(), big.ld, bt.data(), bt.ld);
  EXPECT_EQ(max_diff(bt, op(big, 'C')), 0.0);
}

TEST(CooConvert, GatherAddTraceAndHermitianPart) {
  // A mirrored pair, (1, 2) and (2, 1), followed by a diagonal entry.
  const std::vector<int32_t> r = {1, 2, 2}, c = {2, 1, 2};
  CV v = {cplx(2, 3), cplx(7, 0), cplx(5, 1)};
  Dense w(3, 3, 4);
  for (auto& x : w.a) x = cplx(99, 99);  // stale work
  CV u = v;
  // The upper triangle is the source: 2 + 3i at (1, 2) stays, (2, 1) becomes its conjugate 2 - 3i,
  // and the diagonal keeps just its real part, 5.
  zmat_herm_coo('u', 3, u.data(), r.data(), c.data(), w.data(), 3, w.ld);
  EXPECT_EQ(u[0], cplx(2, 3));
  EXPECT_EQ(u[1], cplx(2, -3));
  EXPECT_EQ(u[2], cplx(5, 0));
  // The routine works in place, so the original values are restored before the other triangle is
  // tried.
  u = v;
  // Now (2, 1) = 7 is the source and (1, 2) takes its conjugate, which is 7 as well.
  zmat_herm_coo('L', 3, u.data(), r.data(), c.data(), w.data(), 3, w.ld);
  EXPECT_EQ(u[0], cplx(7, 0));
  EXPECT_EQ(u[1], cplx(7, 0));
  // An entry whose mirror is not listed becomes 0.
  const std::vector<int32_t> r1 = {3}, c1 = {1};
  CV v1 = {cplx(4, 4)};
  // With U the value at (3, 1) comes from (1, 3), which the list does not have. The work matrix
  // still holds numbers from before, so the 0 also shows that it is cleared where needed.
  zmat_herm_coo('U', 1, v1.data(), r1.data(), c1.data(), w.data(), 3, w.ld);
  EXPECT_EQ(v1[0], cplx(0, 0));

  Dense a(3, 3, 5);
  a(1, 2) = cplx(1, 2);
  a(2, 1) = cplx(3, 4);
  a(2, 2) = cplx(5, 6);
  a(3, 3) = cplx(-1, 0);
  CV g(3);
  zmat_extract_coo(3, r.data(), c.data(), g.data(), a.data(), 3, a.ld);
  // Values come back in list order; the element at (3, 3) is not in the list and is left out.
  EXPECT_EQ(g, (CV{cplx(1, 2), cplx(3, 4), cplx(5, 6)}));
  cplx tr;
  zmat_trace(a.data(), a.ld, 3, tr);
  // The diagonal is 0, 5 + 6i and -1, which adds up to 4 + 6i.
  EXPECT_EQ(tr, cplx(4, 6));
  // For size 0 the sum must be set to 0, not left at the value of the previous call.
  zmat_trace(a.data(), a.ld, 0, tr);
  EXPECT_EQ(tr, cplx(0, 0));

  CV b = {cplx(1, 0), cplx(0, 1)};
  const CV x = {cplx(2, 1), cplx(1, -1)};
  // Computes b = 2x + i b. The first element is 2(2 + i) + i = 4 + 3i and the second is 2(1 - i) +
  // i * i = 1 - 2i.
  zmat_add_coo('N', 2, 2.0, x.data(), cplx(0, 1), b.data());
  EXPECT_EQ(b[0], cplx(4, 3));
  EXPECT_EQ(b[1], cplx(1, -2));
  // The letter r conjugates x but not b: (2 - i) + (4 + 3i) = 6 + 2i, and (1 + i) + (1 - 2i) = 2 -
  // i.
  zmat_add_coo('r', 2, 1.0, x.data(), 1.0, b.data());
  EXPECT_EQ(b[0], cplx(6, 2));
  EXPECT_EQ(b[1], cplx(2, -1));
}

TEST(CooConvert, SparsityComparison) {
  Dense a(3, 2), b(3, 2);
  a(1, 1) = 1;
  a(3, 2) = 1;
  b(1, 1) = 1;
  b(2, 2) = 1;
  int32_t same = -1, cont = -1, na = -1, nb = -1;
  // An element counts when it passes the threshold 0.5. Both matrices have two such elements, but
  // (3, 2) of a is missing from b, so a is neither equal to b in pattern nor contained in it.
  zmat_comp_sparsity(a.data(), 3, 2, 3, b.data(), 3, 2, 3, same, cont, na, nb, 0.5);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(cont, 0);
  EXPECT_EQ(na, 2);
  EXPECT_EQ(nb, 2);
  // Now b has every position of a and (2, 2) besides: containment holds while equality does not.
  b(3, 2) = 1;
  zmat_comp_sparsity(a.data(), 3, 2, 3, b.data(), 3, 2, 3, same, cont, na, nb, 0.5);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(cont, 1);
  EXPECT_EQ(nb, 3);
  zmat_comp_sparsity(a.data(), 3, 2, 3, a.data(), 3, 2, 3, same, cont, na, nb, 0.5);
  EXPECT_EQ(same, 1);
  EXPECT_EQ(cont, 1);
}

// ------------------------------------------------------------ products

TEST(CooProduct, ListTimesDenseForEveryLetterSideAndSize) {
  std::mt19937 g(21);
  for (int n : kSizes) {
    const CooList a = shuffled_with_duplicate(random_list(n, n, 0.3, g), g);
    const Dense ad = to_dense(a, n, n);
    const Dense b = random_dense(n, n, g, n + 3);
    const Dense c0 = random_dense(n, n, g, n + 1);
    // Work list as long as A, including its repeated entry.
    CooList wl{std::vector<int32_t>(a.r.size()), std::vector<int32_t>(a.r.size()), CV(a.v.size())};
    Dense w1(n, n), w2(n, n);
    for (char side : {'L', 'l', 'R', 'r'})
      for (char ta : kTrans)
        for (char tb : kTrans) {
          const bool left = (side == 'L' || side == 'l');
          // The side letter says where the list A stands; each letter stays with its own matrix,
          // so ta still applies to A when A is on the right.
          const Dense prod = left ? mul(op(ad, ta), op(b, tb)) : mul(op(b, tb), op(ad, ta));
          const Dense want = axpby(kAlpha, prod, kBeta, c0);
          // The kernel overwrites its target, so each combination starts from a fresh copy of c0.
          Dense c = c0;
          zmat_zcoomm(side, ta, tb, n, kAlpha, a.v.data(), a.r.data(), a.c.data(), a.nnz(),
                      b.data(), b.ld, kBeta, c.data(), c.ld, wl.v.data(), wl.r.data(), wl.c.data(),
                      w1.data(), w1.ld, w2.data(), w2.ld);
          // The tolerance grows with n because each element sums about n products. ASSERT stops at
          // the first bad combination, rather than printing hundreds of them.
          ASSERT_LT(max_diff(c, want), 1e-11 * n)
              << "n=" << n << " side=" << side << " transa=" << ta << " transb=" << tb;
        }
    // B sharing storage with C: the product reads B before C is written.
    for (char side : {'L', 'R'}) {
      Dense c = b;
      // Uses b and not c, since c is about to be overwritten. In the check below b also stands in
      // for the old C.
      const Dense prod = side == 'L' ? mul(ad, b) : mul(b, ad);
      zmat_zcoomm(side, 'N', 'N', n, kAlpha, a.v.data(), a.r.data(), a.c.data(), a.nnz(), c.data(),
                  c.ld, kBeta, c.data(), c.ld, wl.v.data(), wl.r.data(), wl.c.data(), w1.data(),
                  w1.ld, w2.data(), w2.ld);
      EXPECT_LT(max_diff(c, axpby(kAlpha, prod, kBeta, b)), 1e-11 * n) << side;
    }
    // beta = 0: stale work in C (here NaN) does not leak into the result.
    for (int32_t nnz : {a.nnz(), 0}) {
      Dense c(n, n, n + 1);
      // Fills the padding rows of c as well as the matrix itself.
      for (auto& x : c.a) x = cplx(std::nan(""), 0.0);
      zmat_zcoomm('R', 'C', 'T', n, kAlpha, a.v.data(), a.r.data(), a.c.data(), nnz, b.data(),
                  b.ld, 0.0, c.data(), c.ld, wl.v.data(), wl.r.data(), wl.c.data(), w1.data(),
                  w1.ld, w2.data(), w2.ld);
      // Because A is on the right, the reference is B transposed times A conjugate-transposed; for
      // an empty A it is the zero matrix.
      const Dense want = nnz ? axpby(kAlpha, mul(op(b, 'T'), op(ad, 'C')), 0.0, Dense(n, n))
                             : Dense(n, n);
      EXPECT_LT(max_diff(c, want), 1e-11 * n) << nnz;
    }
    // An empty A scales C whatever the letters.
    Dense c = c0;
    // Unknown letters and null work pointers go through here because an empty A returns before
    // they are looked at, a behaviour that must be kept if the checks are reordered.
    zmat_zcoomm('x', 'y', 'z', n, kAlpha, a.v.data(), a.r.data(), a.c.data(), 0, b.data(), b.ld,
                kBeta, c.data(), c.ld, nullptr, nullptr, nullptr, nullptr, n, nullptr, n);
    EXPECT_LT(max_diff(c, axpby(0.0, c0, kBeta, c0)), 1e-14);
  }
}

TEST(CooProduct, ListTimesListDenseResultForEveryLetterSideAndSize) {
  std::mt19937 g(22);
  for (int n : kSizes) {
    // Column-major lists, as the callers pass them.
    const CooList a = random_list(n, n, 0.25, g), b = random_list(n, n, 0.25, g);
    const Dense ad = to_dense(a, n, n), bd = to_dense(b, n, n);
    const Dense c0 = random_dense(n, n, g, n + 2);
    for (char side : {'L', 'r', 'R', 'l'})
      for (char ta : kTrans)
        for (char tb : kTrans) {
          const bool left = (side == 'L' || side == 'l');
          const Dense prod = left ? mul(op(ad, ta), op(bd, tb)) : mul(op(bd, tb), op(ad, ta));
          Dense c = c0;
          // Both work pointers are null, so the kernel has to manage without them.
          zmat_zcoomm4(side, ta, tb, kAlpha, a.v.data(), a.nnz(), a.r.data(), a.c.data(),
                       b.v.data(), b.nnz(), b.r.data(), b.c.data(), kBeta, c.data(), c.ld, n, n,
                       nullptr, nullptr);
          ASSERT_LT(max_diff(c, axpby(kAlpha, prod, kBeta, c0)), 1e-11 * n)
              << "n=" << n << " side=" << side << " transa=" << ta << " transb=" << tb;
        }
  }
  // Dense reference product of two lists.
  const CooList a = random_list(16, 16, 0.3, g), b = random_list(16, 16, 0.3, g);
  const Dense c0 = random_dense(16, 16, g, 17);
  Dense c = c0;
  // Takes no side or option letters: the product is A times B as given. The matrix size comes
  // before the leading dimension, 17 here.
  zmat_zcoomm3(kAlpha, a.v.data(), a.nnz(), a.r.data(), a.c.data(), b.v.data(), b.nnz(), b.r.data(),
               b.c.data(), kBeta, c.data(), 16, c.ld);
  EXPECT_LT(max_diff(c, axpby(kAlpha, mul(to_dense(a, 16, 16), to_dense(b, 16, 16)), kBeta, c0)),
            1e-12);
}

TEST(CooProduct, ResultsOnAGivenPattern) {
  std::mt19937 g(23);
  for (int n : kSizes) {
    const CooList a = random_list(n, n, 0.25, g), b = random_list(n, n, 0.25, g);
    // The target pattern is unsorted and names one position twice; each of the two entries must
    // receive the full product element plus its own scaled old value.
    const CooList cpat = shuffled_with_duplicate(random_list(n, n, 0.3, g), g);
    const Dense ad = to_dense(a, n, n), bd = to_dense(b, n, n);
    const Dense bdense = random_dense(n, n, g, n + 1);
    Dense w(n, n, n + 2);
    // Large leftovers in the work matrix, so a missing clear shows up as an error far above the
    // tolerance.
    for (auto& x : w.a) x = cplx(1e3, -1e3);  // stale work
    CooList wa{std::vector<int32_t>(a.r.size()), std::vector<int32_t>(a.r.size()), CV(a.v.size())};
    for (char side : {'L', 'r', 'R', 'l'})
      for (char ta : kTrans)
        for (char tb : kTrans) {
          const bool left = (side == 'L' || side == 'l');
          // Folded to upper case to decide whether the second product applies; the kernels still
          // get the original letters, to test both cases.
          const char uta = static_cast<char>(std::toupper(ta)),
                     utb = static_cast<char>(std::toupper(tb));
          // list x dense on C's pattern: every letter
          {
            const Dense p =
                left ? mul(op(ad, ta), op(bdense, tb)) : mul(op(bdense, tb), op(ad, ta));
            // The kernel updates this copy, while cpat.v keeps the old values for the beta term.
            CV cv = cpat.v;
            zmat_zcoomm1(side, ta, tb, n, kAlpha, a.v.data(), a.nnz(), a.r.data(), a.c.data(),
                         bdense.data(), bdense.ld, kBeta, cv.data(), cpat.nnz(), cpat.r.data(),
                         cpat.c.data(), wa.v.data(), wa.r.data(), wa.c.data());
            // The reference is the full dense product, read just at the listed positions; elements
            // outside the pattern have no place in the target.
            for (int k = 0; k < cpat.nnz(); ++k)
              ASSERT_LT(std::abs(cv[k] - (kBeta * cpat.v[k] + kAlpha * p(cpat.r[k], cpat.c[k]))),
                        1e-11 * n)
                  << "zcoomm1 n=" << n << side << ta << tb;
          }
          // list x list on C's pattern: 'N' and 'R' only
          if ((uta == 'N' || uta == 'R') && (utb == 'N' || utb == 'R')) {
            const Dense p = left ? mul(op(ad, ta), op(bd, tb)) : mul(op(bd, tb), op(ad, ta));
            CV cv = cpat.v;
            // The six list work pointers are null; the product is formed with the dense work
            // matrix w, which is passed last.
            zmat_zcoomm2(side, ta, tb, n, kAlpha, a.v.data(), a.nnz(), a.r.data(), a.c.data(),
                         b.v.data(), b.nnz(), b.r.data(), b.c.data(), kBeta, cv.data(), cpat.nnz(),
                         cpat.r.data(), cpat.c.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, w.data(), w.ld);
            for (int k = 0; k < cpat.nnz(); ++k)
              ASSERT_LT(std::abs(cv[k] - (kBeta * cpat.v[k] + kAlpha * p(cpat.r[k], cpat.c[k]))),
                        1e-11 * n)
                  << "zcoomm2 n=" << n << side << ta << tb;
          }
        }
    // An empty factor only scales C.
    CV cv = cpat.v;
    zmat_zcoomm2('L', 'N', 'N', n, kAlpha, a.v.data(), a.nnz(), a.r.data(), a.c.data(), b.v.data(),
                 0, b.r.data(), b.c.data(), kBeta, cv.data(), cpat.nnz(), cpat.r.data(),
                 cpat.c.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, w.data(),
                 w.ld);
    // A single multiplication per entry, the same as in the kernel, so exact equality is expected.
    for (int k = 0; k < cpat.nnz(); ++k) EXPECT_EQ(cv[k], kBeta * cpat.v[k]);
  }
}

// ------------------------------------------------------------ refusals

TEST(CooRefusal, EachPrintsItsLinesAndStops) {
  // Valid small inputs with all indices 1, so that in each case below the count, size or letter
  // under test is what triggers the refusal.
  std::vector<int32_t> r(4, 1), c(4, 1), ro(4), co(4);
  // The 16 elements of d serve as up to four 2 by 2 matrices, at offsets 0, 4, 8 and 12.
  CV v(4, 1.0), vo(4), d(16);
  int32_t i1, i2, i3, i4;
  const auto s = [](char ch) { return std::string(1, ch); };
  // Each row holds a label, a call that must be refused and the exact text it must print, with the
  // offending values in the order given. The calls run later, inside expect_refusals.
  const std::vector<Refusal> table = {
      {"a2b_coo nnz",
       [&] {
         zmat_a2b_coo('N', -1, r.data(), c.data(), v.data(), ro.data(), co.data(), vo.data());
       },
       report_line(true, "zmat_a2b_coo: error! nnz < 0 found ", -1)},
      {"a2b_coo letter",
       [&] { zmat_a2b_coo('x', 2, r.data(), c.data(), v.data(), ro.data(), co.data(), vo.data()); },
       report_line(true, "zmat_a2b_coo: error! unknown input transa ", s('x'))},
      {"a2b_dns letter", [&] { zmat_a2b_dns('Q', 2, d.data(), 2, d.data() + 8, 2); },
       report_line(true, "zmat_a2b_dns: error! unknown input transa ", s('Q'))},
      {"accu nnz",
       [&] { zmat_accu_coo2dns('N', 1.0, -3, r.data(), c.data(), v.data(), d.data(), 4); },
       report_line(true, "zmat_accu_coo2dns: error! negative nnz found ", -3)},
      {"accu letter",
       [&] { zmat_accu_coo2dns('u', 1.0, 1, r.data(), c.data(), v.data(), d.data(), 4); },
       report_line(false, "zmat_accu_coo2dns: error! unknown transa ", s('u'))},
      {"accu pair nnz",
       [&] {
         zmat_accu_coo2dns_pair('N', -2, r.data(), c.data(), v.data(), 1.0, d.data(), 4, 1.0,
                                d.data(), 4);
       },
       report_line(true, "zmat_accu_coo2dns_pair: error! negative nnz found ", -2)},
      {"accu pair letter",
       [&] {
         zmat_accu_coo2dns_pair('k', 1, r.data(), c.data(), v.data(), 1.0, d.data(), 4, 1.0,
                                d.data(), 4);
       },
       report_line(false, "zmat_accu_coo2dns_pair: error! unknown transa ", s('k'))},
      {"add nnz", [&] { zmat_add_coo('N', -1, 1.0, v.data(), 1.0, vo.data()); },
       report_line(true, "zmat_add_coo: error! negative nnz found ", -1)},
      {"add letter", [&] { zmat_add_coo('T', 1, 1.0, v.data(), 1.0, vo.data()); },
       report_line(true, "zmat_add_coo: error! wrong transa ", s('T'))},
      {"sparsity size",
       [&] { zmat_comp_sparsity(d.data(), 2, 0, 2, d.data(), 2, 2, 2, i1, i2, i3, i4, 0.0); },
       report_line(true, "zmat_comp_sparsity: wrong size ", 2, 0, 2, 2)},
      {"sparsity dimension",
       [&] { zmat_comp_sparsity(d.data(), 2, 2, 2, d.data(), 3, 2, 3, i1, i2, i3, i4, 0.0); },
       report_line(true, "zmat_comp_sparsity: wrong dimension ", 2, 2, 3, 2)},
      {"coo2dns size", [&] { zmat_coo2dns(5, r.data(), c.data(), v.data(), d.data(), 2, 2, 2); },
       report_line(true, "zmat_coo2dns: error size nnz ", 5, 2, 2)},
      {"coo2dns negative",
       [&] { zmat_coo2dns(-1, r.data(), c.data(), v.data(), d.data(), 2, 2, 2); },
       report_line(true, "zmat_coo2dns: error size nnz ", -1, 2, 2)},
      {"extract", [&] { zmat_extract_coo(-4, r.data(), c.data(), vo.data(), d.data(), 2, 2); },
       report_line(true, "zmat_extract_coo: error, negative nnz found ", -4)},
      {"herm uplo", [&] { zmat_herm_coo('X', 1, v.data(), r.data(), c.data(), d.data(), 2, 2); },
       report_line(true, "zmat_herm_coo: error, unknown uplo ", s('X'))},
      {"zcoomm nnz",
       [&] {
         // A count can be too large as well as negative: a 2 by 2 matrix has 4 positions, so 5
         // entries are refused. The arrays hold only 4, so the check has to come before the first
         // read.
         zmat_zcoomm('L', 'N', 'N', 2, 1.0, v.data(), r.data(), c.data(), 5, d.data(), 2, 0.0,
                     d.data() + 4, 2, nullptr, nullptr, nullptr, d.data() + 8, 2, d.data() + 12, 2);
       },
       report_line(true, "zmat_zcoomm: error! wrong nnz found ", 5, 2)},
      {"zcoomm lefta",
       [&] {
         zmat_zcoomm('M', 'N', 'N', 2, 1.0, v.data(), r.data(), c.data(), 1, d.data(), 2, 0.0,
                     d.data() + 4, 2, nullptr, nullptr, nullptr, d.data() + 8, 2, d.data() + 12, 2);
       },
       report_line(true, "zmat_zcoomm: error! unknown lefta ", s('M'))},
      {"zcoomm transb right",
       [&] {
         // With A on the right the product checks transb itself and reports under its own name.
         zmat_zcoomm('r', 'N', 'y', 2, 1.0, v.data(), r.data(), c.data(), 1, d.data(), 2, 0.0,
                     d.data() + 4, 2, nullptr, nullptr, nullptr, d.data() + 8, 2, d.data() + 12, 2);
       },
       report_line(true, "zmat_zcoomm: error! unknown transb ", s('y'))},
      {"zcoomm transb left",
       [&] {
         // With A on the left the same bad letter is passed on to zmat_a2b_dns, so the message
         // carries that routine's name; changing how B is transposed can change this line.
         zmat_zcoomm('l', 'N', 'y', 2, 1.0, v.data(), r.data(), c.data(), 1, d.data(), 2, 0.0,
                     d.data() + 4, 2, nullptr, nullptr, nullptr, d.data() + 8, 2, d.data() + 12, 2);
       },
       report_line(true, "zmat_a2b_dns: error! unknown input transa ", s('y'))},
      {"zcoomm transa",
       [&] {
         zmat_zcoomm('l', 'H', 'N', 2, 1.0, v.data(), r.data(), c.data(), 1, d.data(), 2, 0.0,
                     d.data() + 4, 2, nullptr, nullptr, nullptr, d.data() + 8, 2, d.data() + 12, 2);
       },
       report_line(true, "zmat_zcoomm: error! unknown transa ", s('H'))},
      {"zcoomm1 nnz",
       [&] {
         // A negative count for the target pattern is refused too, and the message shows both
         // counts, A's first.
         zmat_zcoomm1('L', 'N', 'N', 2, 1.0, v.data(), 1, r.data(), c.data(), d.data(), 2, 1.0,
                      vo.data(), -2, r.data(), c.data(), vo.data(), ro.data(), co.data());
       },
       report_line(true, "zmat_zcoomm1: error! wrong nnz found ", 1, -2)},
      {"zcoomm1 transb",
       [&] {
         zmat_zcoomm1('L', 'N', 'q', 2, 1.0, v.data(), 1, r.data(), c.data(), d.data(), 2, 1.0,
                      vo.data(), 1, r.data(), c.data(), vo.data(), ro.data(), co.data());
       },
       report_line(true, "zmat_zcoomm1: error, unknown transb ", s('q'))},
      {"zcoomm1 lefta",
       [&] {
         zmat_zcoomm1('Z', 'N', 'N', 2, 1.0, v.data(), 1, r.data(), c.data(), d.data(), 2, 1.0,
                      vo.data(), 1, r.data(), c.data(), vo.data(), ro.data(), co.data());
       },
       report_line(true, "zmat_zcoomm1: error, unknown lefta ", s('Z'))},
      {"zcoomm2 nnz",
       [&] {
         // Three counts are checked and printed together, in the order A, B, C, so a wrong one can
         // be told by its place.
         zmat_zcoomm2('L', 'N', 'N', 2, 1.0, v.data(), 1, r.data(), c.data(), v.data(), -1,
                      r.data(), c.data(), 1.0, vo.data(), 1, r.data(), c.data(), nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, d.data(), 2);
       },
       report_line(true, "zmat_zcoomm2: error! wrong nnz found ", 1, -1, 1)},
      {"zcoomm2 transpose",
       [&] {
         // Transposing letters are refused here instead of being handled, in lower case too. The
         // message echoes the letters as they were passed and has a second line, so two report
         // lines are joined.
         zmat_zcoomm2('L', 'n', 't', 2, 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1, r.data(),
                      c.data(), 1.0, vo.data(), 1, r.data(), c.data(), nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, d.data(), 2);
       },
       report_line(true, "zmat_zcoomm2: need to transpose matrix ", s('n'), s('t')) +
           report_line(false, "              code may not be reliable ")},
      {"zcoomm2 lefta",
       [&] {
         zmat_zcoomm2('Q', 'N', 'N', 2, 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1, r.data(),
                      c.data(), 1.0, vo.data(), 1, r.data(), c.data(), nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, d.data(), 2);
       },
       report_line(true, "zmat_zcoomm2: error, unknown lefta ", s('Q'))},
      {"zcoomm3 nnz",
       [&] {
         zmat_zcoomm3(1.0, v.data(), -1, r.data(), c.data(), v.data(), 2, r.data(), c.data(), 1.0,
                      d.data(), 2, 2);
       },
       report_line(true, "zmat_zcoomm3: error! wrong nnz found ", -1, 2)},
      {"zcoomm4 nnz",
       [&] {
         // The counts are valid here; the refusal comes from the size 0, printed last.
         zmat_zcoomm4('L', 'N', 'N', 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1, r.data(),
                      c.data(), 1.0, d.data(), 0, 2, 2, nullptr, nullptr);
       },
       report_line(true, "zmat_zcoomm4: error! wrong nnz found ", 1, 1, 0)},
      {"zcoomm4 transa",
       [&] {
         zmat_zcoomm4('L', 'w', 'N', 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1, r.data(),
                      c.data(), 1.0, d.data(), 2, 2, 2, nullptr, nullptr);
       },
       report_line(true, "zmat_zcoomm4: error! unknown transa ", s('w'))},
      {"zcoomm4 transb",
       [&] {
         zmat_zcoomm4('L', 'N', 'w', 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1, r.data(),
                      c.data(), 1.0, d.data(), 2, 2, 2, nullptr, nullptr);
       },
       report_line(true, "zmat_zcoomm4: error! unknown transb ", s('w'))},
      {"zcoomm4 lefta",
       [&] {
         // The option letters are valid, which leaves the side letter as the reason for the
         // refusal.
         zmat_zcoomm4('x', 'N', 'N', 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1, r.data(),
                      c.data(), 1.0, d.data(), 2, 2, 2, nullptr, nullptr);
       },
       report_line(true, "zmat_zcoomm4: error, unknown lefta ", s('x'))},
  };
  expect_refusals(table);
}

TEST(CooRefusal, EarlyReturnsSkipTheLetterChecks) {
  std::vector<int32_t> r = {1}, c = {1};
  CV v = {cplx(2, 0)}, cv = {cplx(3, 0)};
  // Captures the report output for the rest of the test, so that the last check can show that
  // nothing was printed.
  ReportCapture cap;
  // Empty target pattern: nothing to do, 'T' is not examined.
  EXPECT_NO_THROW(zmat_zcoomm2('L', 'T', 'T', 1, 1.0, v.data(), 1, r.data(), c.data(), v.data(), 1,
                               r.data(), c.data(), 1.0, cv.data(), 0, r.data(), c.data(), nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1));
  // Empty factor: C is scaled, the letters are not examined.
  Dense d(1, 1);
  d(1, 1) = 3.0;
  // A has no entries while B has one, so one empty factor is enough to skip both the product and
  // the checks.
  EXPECT_NO_THROW(zmat_zcoomm4('x', 'y', 'z', 1.0, v.data(), 0, r.data(), c.data(), v.data(), 1,
                               r.data(), c.data(), 2.0, d.data(), 1, 1, 1, nullptr, nullptr));
  // Scaled once by beta = 2: 3 becomes 6, so the early return still does the beta part.
  EXPECT_EQ(d(1, 1), cplx(6, 0));
  EXPECT_EQ(cap.str(), "");
}

}  // namespace
}  // namespace tirk
