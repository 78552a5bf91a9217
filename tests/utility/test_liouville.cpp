// Liouville-space superoperators: every builder and product is checked
// against the Hilbert-space product it stands for (A*rho, rho*A, A*rho*B
// computed as plain matrix products), plus physics that no restatement can
// pass: the commutator with H annihilates functions of H, and commutators and
// Lindblad dissipators preserve the trace.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/liouville.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;
using testing::apply;
using testing::Dense;
using testing::expect_refusal;
using testing::max_diff;
using testing::mul;
using testing::op;
using testing::random_square;
using testing::vec;

// A random sparse matrix: each element nonzero with probability p.
Dense random_sparse(int n, std::mt19937& g, double p) {
  // Elements that fail the draw keep the zero they were constructed with. A p of 1 or more keeps
  // every element, because the uniform draw lies in [0, 1).
  std::normal_distribution<double> d;
  std::uniform_real_distribution<double> u;
  Dense m(n);
  for (auto& x : m.a)
    if (u(g) < p) x = cplx(d(g), d(g));
  return m;
}

// The impurity Hamiltonian of a small Hubbard-like model from the Fock
// operators: levels, on-site repulsion and hopping between orbitals.
Dense fock_hamiltonian(int norbs, int nspin) {
  // The complex hopping gives H complex off-diagonal elements once there are two orbitals to hop
  // between, so a lost conjugation does not go unnoticed.
  return testing::fock_hamiltonian(norbs, nspin, {-0.7, 0.4, 0.1, 2.3, cplx(0.5, 0.2)});
}

// ------------------------------------------------------------ zhil2liou

TEST(Zhil2liou, MatchesHilbertProductsForEveryOption) {
  // The fixed seed makes the generator produce the same sequence in every run, so a failure can be
  // repeated.
  std::mt19937 g(11);
  for (int n : {1, 4, 16}) {
    const int n2 = n * n;
    const Dense A = random_square(n, g, n + 3);  // lda > n
    const Dense rho = random_square(n, g);
    // Two spare rows per column, so that code which confuses the leading dimension with n^2 puts
    // elements in the wrong place.
    const int ldl = n2 + 2;
    for (char side : {'L', 'R', 'l', 'r'})
      for (char t : {'N', 'T', 'C', 'R', 'n', 't', 'c', 'r'}) {
        // Filled with a marker value that the padding check below looks for. The matrix is made
        // anew for each option, so nothing carries over from the previous one.
        CV L(static_cast<size_t>(ldl) * n2, cplx(9.0, 9.0));
        zhil2liou(side, t, n, A.data(), A.ld, L.data(), ldl);
        // The expected result is formed in Hilbert space: op is applied to A first and the plain
        // product is taken on the chosen side. Stacking the columns of that product must equal the
        // superoperator acting on the stacked rho.
        const Dense opa = op(A, t);
        const Dense want = (std::toupper(side) == 'L') ? mul(opa, rho) : mul(rho, opa);
        EXPECT_LT(max_diff(apply(L, ldl, vec(rho)), vec(want)), 1e-12)
            << "n=" << n << " side=" << side << " trans=" << t;
        // rows beyond n^2 of each column are left alone
        for (int c = 0; c < n2; ++c)
          for (int r = n2; r < ldl; ++r) ASSERT_EQ(L[r + static_cast<size_t>(c) * ldl], cplx(9, 9));
      }
  }
}

TEST(Zhil2liou, DiagonalExample) {
  Dense A(2);
  A(1, 1) = 1;
  A(2, 2) = 2;
  CV L(16);
  zhil2liou('L', 'N', 2, A.data(), 2, L.data(), 4);
  // The zero-based index r stands for row r % 2 and column r / 2 of rho. Left multiplication
  // scales by row, so the diagonal reads 1, 2, 1, 2. The elements are plain copies of A or zero,
  // so they are compared exactly.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(L[r + 4 * c], r == c ? cplx(r % 2 == 0 ? 1 : 2) : cplx(0)) << r << c;
  // L still holds the left-hand result, so the builder has to assign and not add. Right
  // multiplication scales by column, which makes the diagonal 1, 1, 2, 2.
  zhil2liou('R', 'N', 2, A.data(), 2, L.data(), 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(L[r + 4 * c], r == c ? cplx(r < 2 ? 1 : 2) : cplx(0)) << r << c;
}

// [H, f(H)] = 0: the commutator superoperator has every function of H in its
// kernel; and Tr[H, rho] = 0 for every rho, so the rows that make up the
// trace sum to zero in every column.
TEST(Zhil2liou, CommutatorAnnihilatesFunctionsOfHAndKeepsTrace) {
  // One and two orbitals with two spins each.
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}}) {
    const Dense H = fock_hamiltonian(norbs, nspin);
    const int n = H.n, n2 = n * n;
    CV L(static_cast<size_t>(n2) * n2), R(L.size());
    zhil2liou('L', 'N', n, H.data(), n, L.data(), n2);
    zhil2liou('R', 'N', n, H.data(), n, R.data(), n2);
    // From here on L is the commutator rho -> H rho - rho H, not the left multiplication it was
    // built as.
    for (size_t k = 0; k < L.size(); ++k) L[k] -= R[k];

    // exp(-H) through the eigen-decomposition of H
    Dense V = H;
    // zheev needs at least 3n - 2 real and 2n - 1 complex work elements, so these sizes are ample.
    // It overwrites V with the eigenvectors, which is why V starts as a copy of H.
    std::vector<double> w(n), rw(3 * n);
    CV work(4 * n);
    ASSERT_EQ(blas::zheev('V', 'U', n, V.data(), n, w.data(), work.data(), 4 * n, rw.data()), 0);
    Dense D(n);
    // The function is applied to the eigenvalues on the diagonal; the product V D V^H below turns
    // it back into a matrix in the original basis.
    for (int k = 1; k <= n; ++k) D(k, k) = std::exp(-w[k - 1]);
    const Dense expH = mul(mul(V, D), op(V, 'C'));
    EXPECT_LT(max_diff(apply(L, n2, vec(expH)), CV(n2)), 1e-12);
    // H*H is a second function of H that does not go through the eigen-decomposition, so this
    // check stands apart from the zheev call above.
    EXPECT_LT(max_diff(apply(L, n2, vec(mul(H, H))), CV(n2)), 1e-12);
    // ... but not a generic matrix
    std::mt19937 g(3);
    // Without this lower bound a superoperator that is zero everywhere would pass all the other
    // checks of this test.
    EXPECT_GT(max_diff(apply(L, n2, vec(random_square(n, g))), CV(n2)), 1e-3);

    // Column m is the image of the matrix with a single 1 at position m, so by linearity a zero
    // trace in every column means a zero trace for every rho.
    for (int m = 0; m < n2; ++m) {
      cplx tr = 0;
      // The diagonal element (r, r) of the image sits at row (r - 1)(n + 1); for n = 4 these are
      // the rows 0, 5, 10 and 15.
      for (int r = 1; r <= n; ++r) tr += L[(r - 1) + static_cast<size_t>(n) * (r - 1) + static_cast<size_t>(m) * n2];
      ASSERT_LT(std::abs(tr), 1e-13) << m;
    }
  }
}

// ------------------------------------------------------------ zh2lmlr

TEST(Zh2lmlr, SandwichMatchesProductAndIdentityGivesLeftMultiplication) {
  std::mt19937 g(5);
  for (int n : {1, 4, 16}) {
    const int n2 = n * n;
    // A and B get different leading dimensions, so an implementation that swaps them or falls back
    // on n reads wrong elements.
    const Dense A = random_square(n, g, n + 1), B = random_square(n, g, n + 2),
                rho = random_square(n, g);
    CV L(static_cast<size_t>(n2) * n2);
    zh2lmlr(n, A.data(), A.ld, B.data(), B.ld, L.data(), n2);
    EXPECT_LT(max_diff(apply(L, n2, vec(rho)), vec(mul(mul(A, rho), B))), 1e-11) << n;

    // With B the identity each element of the sandwich is an element of A times 1 or 0. No
    // rounding enters, so the result must equal the left multiplication exactly.
    const Dense I = testing::identity(n);
    CV L2(L.size());
    zh2lmlr(n, A.data(), A.ld, I.data(), n, L.data(), n2);
    zhil2liou('L', 'N', n, A.data(), A.ld, L2.data(), n2);
    EXPECT_EQ(max_diff(L, L2), 0.0) << n;
  }
}

// A Lindblad dissipator a rho a^H - {a^H a, rho}/2 preserves the trace.
TEST(Zh2lmlr, LindbladDissipatorPreservesTrace) {
  State s;
  testing::load_fock_operators(s, 2, 2);
  const int n = s.info1.nrho, n2 = n * n;
  Dense a(n);
  // One annihilation-type table, index pair (2, 1), is copied into a Dense so that the matrix
  // helpers can work on it.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a(i, j) = s.matmod.amsori(i, j, 2, 1);
  const Dense ah = op(a, 'C');
  const Dense nop = mul(ah, a);
  CV D(static_cast<size_t>(n2) * n2), Ll(D.size()), Lr(D.size());
  // The first term of the dissipator, rho -> a rho a^H, is written straight into D; the
  // anticommutator is subtracted below.
  zh2lmlr(n, a.data(), n, ah.data(), n, D.data(), n2);
  // left and right multiplication by a^H a through the 'C' option on a^H a
  // (Hermitian, so op = itself) and through 'N'
  zhil2liou('L', 'C', n, nop.data(), n, Ll.data(), n2);
  zhil2liou('R', 'N', n, nop.data(), n, Lr.data(), n2);
  // Trace preservation rests on the factor 0.5: Tr(a rho a^H) equals Tr(a^H a rho) by cyclic
  // permutation, and the left and right terms each take away half of it.
  for (size_t k = 0; k < D.size(); ++k) D[k] -= 0.5 * (Ll[k] + Lr[k]);
  double worst = 0;
  // As in the commutator test, each column is the image of one basis matrix. Only the largest
  // trace is kept, so a failure reports the worst deviation.
  for (int m = 0; m < n2; ++m) {
    cplx tr = 0;
    for (int r = 1; r <= n; ++r) tr += D[(r - 1) + static_cast<size_t>(n) * (r - 1) + static_cast<size_t>(m) * n2];
    worst = std::max(worst, std::abs(tr));
  }
  EXPECT_LT(worst, 1e-14);
  // and it is not the zero map
  EXPECT_GT(max_diff(D, CV(D.size())), 0.1);
}

// ------------------------------------------------------------ products

// A coordinate list over Liouville indices with the tables the products
// take: Hilbert row/column of each index, and the per-column grouping.
struct LList {
  int n = 0;
  // Both are 1-based Liouville indices from 1 to n*n, with the entry value at the same position in
  // val.
  std::vector<int32_t> row, col;
  CV val;
  // The first two tables go from a Liouville index to its Hilbert row and column. The next two go
  // back, nnrc2v for the element (r, c) and ncrc2v for the element (c, r). The last two locate the
  // run of entries that belongs to each Liouville column.
  std::vector<int32_t> nlvrow, nlvcol, nnrc2v, ncrc2v, first, count;
};

// The superoperator of rho -> A*rho ("L") or rho*A ("R") for a sparse
// Hilbert-space matrix A, as a list grouped by column.
LList side_list(const Dense& A, char side) {
  // Only an upper-case 'L' selects left multiplication; any other letter gives the right-hand
  // form.
  const int n = A.n, n2 = n * n;
  LList l;
  l.n = n;
  struct E { int32_t r, c; cplx v; };
  std::vector<E> es;
  for (int q = 1; q <= n; ++q)
    for (int p = 1; p <= n; ++p) {
      const cplx v = A(p, q);
      // Each nonzero of A yields n list entries, one per untouched row or column of rho, so the
      // list has n times as many entries as A has nonzeros.
      if (v == cplx(0)) continue;
      for (int k = 1; k <= n; ++k) {
        // For n = 2 and the element A(1,2), the left form gives the (row, column) pairs (1,2) and
        // (3,4), and the right form gives (3,1) and (4,2).
        if (side == 'L')
          es.push_back({p + n * (k - 1), q + n * (k - 1), v});  // (A rho)(p,k) += A(p,q) rho(q,k)
        else
          es.push_back({k + n * (q - 1), k + n * (p - 1), v});  // (rho A)(k,q) += rho(k,p) A(p,q)
      }
    }
  // first and count can describe a column only if its entries are adjacent, and the loops above do
  // not produce them that way for the left form. A stable sort also keeps the order within a
  // column, so the same A gives the same list.
  std::stable_sort(es.begin(), es.end(), [](const E& x, const E& y) { return x.c < y.c; });
  // A column without entries keeps first = 1 and count = 0, so a reader must go by count and not
  // by first.
  l.first.assign(n2, 1);
  l.count.assign(n2, 0);
  for (size_t k = 0; k < es.size(); ++k) {
    l.row.push_back(es[k].r);
    l.col.push_back(es[k].c);
    l.val.push_back(es[k].v);
    // The count is still 0 when the first entry of a column is met, and that is when its 1-based
    // position is stored. Sorted columns 1, 1, 3 give first = 1 and count = 2 for column 1, and
    // first = 3 and count = 1 for column 3.
    if (l.count[es[k].c - 1]++ == 0) l.first[es[k].c - 1] = static_cast<int32_t>(k + 1);
  }
  // The row runs fastest, so each push_back lands at slot (c - 1) * n + r - 1, the place of that
  // Liouville index.
  for (int c = 1; c <= n; ++c)
    for (int r = 1; r <= n; ++r) {
      l.nlvrow.push_back(r);
      l.nlvcol.push_back(c);
    }
  l.nnrc2v.resize(n2);
  l.ncrc2v.resize(n2);
  for (int c = 1; c <= n; ++c)
    for (int r = 1; r <= n; ++r) {
      // For n = 4, r = 2 and c = 3 the slot is 9, nnrc2v holds 10 and ncrc2v holds 7, the index of
      // the transposed element (3, 2).
      l.nnrc2v[(r - 1) + (c - 1) * n] = (c - 1) * n + r;
      l.ncrc2v[(r - 1) + (c - 1) * n] = (r - 1) * n + c;
    }
  return l;
}

// A Hilbert-space matrix as a coordinate list with 1-based rows and columns.
struct CooB {
  std::vector<int32_t> row, col;
  CV val;
};
// Walks the matrix by its order and not by its leading dimension, so padding never enters the
// list. A zero matrix gives three empty vectors.
CooB to_coo(const Dense& B) {
  CooB c;
  for (int j = 1; j <= B.n; ++j)
    for (int i = 1; i <= B.n; ++i)
      if (B(i, j) != cplx(0)) {
        c.row.push_back(i);
        c.col.push_back(j);
        c.val.push_back(B(i, j));
      }
  return c;
}

// Both factors have a real and an imaginary part, so swapping them or conjugating one changes the
// result.
const cplx kAlpha(0.7, -0.3), kBeta(0.25, 0.5);

// C_ref = beta*C0 + alpha*(A op(B)) or alpha*(op(B) A).
Dense reference(const Dense& A, char side, const Dense& B, char t, const Dense& C0) {
  // op acts on B alone. The superoperator is always built from A as it stands, so the letter t of
  // the products must never touch the A side.
  const Dense prod = side == 'L' ? mul(A, op(B, t)) : mul(op(B, t), A);
  return testing::axpby(kAlpha, prod, kBeta, C0);
}

TEST(ZlmatZcoomv, DenseSuperoperatorWithListOrDenseB) {
  std::mt19937 g(21);
  for (int n : {1, 4, 16}) {
    // One padding row in L, to tell its leading dimension from n^2.
    const int n2 = n * n, ldl = n2 + 1;
    const Dense A = random_square(n, g);
    // The same matrix is used as a dense array by v2 and as a list by v1, so both are measured
    // against one reference.
    const Dense B = random_sparse(n, g, 0.3);
    const CooB bl = to_coo(B);
    for (char side : {'L', 'R'}) {
      CV L(static_cast<size_t>(ldl) * n2);
      zhil2liou(side, 'N', n, A.data(), n, L.data(), ldl);
      for (char t : {'N', 'T', 'C', 'R', 'c'}) {
        const Dense C0 = random_square(n, g, n + 2);
        const Dense want = reference(A, side, B, t, C0);
        // Each product adds to beta times its target, so each needs its own untouched copy of C0.
        Dense C1 = C0, C2 = C0;
        // One element more than needed, because B may come out empty, most easily for n = 1, and
        // work would then have no storage at all.
        CV work(bl.val.size() + 1);
        zlmat_zcoomv1(t, n, kAlpha, L.data(), ldl, bl.val.data(), static_cast<int>(bl.val.size()),
                      bl.row.data(), bl.col.data(), kBeta, C1.data(), C1.ld, work.data());
        zlmat_zcoomv2(t, n, kAlpha, L.data(), ldl, B.data(), B.ld, kBeta, C2.data(), C2.ld);
        EXPECT_LT(max_diff(C1, want), 1e-12) << "v1 n=" << n << side << t;
        EXPECT_LT(max_diff(C2, want), 1e-12) << "v2 n=" << n << side << t;
        // padding rows of C untouched
        for (int j = 1; j <= n; ++j)
          for (int i = n + 1; i <= C0.ld; ++i) ASSERT_EQ(C1(i, j), C0(i, j));
      }
    }
  }
}

TEST(ZlmatZcoomv, ListSuperoperatorMatchesHilbertProduct) {
  std::mt19937 g(33);
  for (int n : {1, 4, 16, 64}) {
    // On average three nonzeros per row whatever the size. For n = 1 the probability is 3, which
    // always keeps the single element.
    const Dense A = random_sparse(n, g, 3.0 / n);
    const Dense B = random_sparse(n, g, 0.2);
    const CooB bl = to_coo(B);
    const int nb = static_cast<int>(bl.val.size());
    for (char side : {'L', 'R'}) {
      const LList l = side_list(A, side);
      const int nl = static_cast<int>(l.val.size());
      for (char t : {'N', 'T', 'C', 'R', 'n'}) {
        const Dense C0 = random_square(n, g, n + 1);
        const Dense want = reference(A, side, B, t, C0);
        // C0 has a padding row, and v3, v4 and v5 each start from their own copy of it.
        Dense C3 = C0, C4 = C0;
        zlmat_zcoomv3(t, n, kAlpha, nl, l.row.data(), l.col.data(), l.val.data(), B.data(), B.ld,
                      kBeta, C3.data(), C3.ld, l.nlvrow.data(), l.nlvcol.data());
        Dense W = random_square(n, g, n + 2);  // garbage work matrix
        zlmat_zcoomv4(t, n, kAlpha, nl, l.row.data(), l.col.data(), l.val.data(), bl.val.data(),
                      nb, bl.row.data(), bl.col.data(), kBeta, C4.data(), C4.ld, W.data(), W.ld,
                      l.nlvrow.data(), l.nlvcol.data());
        EXPECT_LT(max_diff(C3, want), 1e-12) << "v3 n=" << n << side << t;
        EXPECT_LT(max_diff(C4, want), 1e-12) << "v4 n=" << n << side << t;
        // v5 accepts only N and C, as the refusal cases further down show. It takes no column
        // indices of the list; first and count supply the grouping, so it depends on the sort in
        // side_list.
        if (std::toupper(t) == 'N' || std::toupper(t) == 'C') {
          Dense C5 = C0;
          zlmat_zcoomv5(t, n, kAlpha, nl, l.row.data(), l.val.data(), bl.val.data(), nb,
                        bl.row.data(), bl.col.data(), kBeta, C5.data(), C5.ld, l.nlvrow.data(),
                        l.nlvcol.data(), l.nnrc2v.data(), n, l.ncrc2v.data(), n, l.first.data(),
                        l.count.data());
          EXPECT_LT(max_diff(C5, want), 1e-12) << "v5 n=" << n << side << t;
        }
      }
    }
  }
}

// The sparse hierarchy calls the list products from many threads at once,
// each with its own target: the results must not depend on that.
TEST(ZlmatZcoomv, ConcurrentCallsAgreeWithSerial) {
  std::mt19937 g(41);
  const int n = 16, nb = 12;
  const Dense A = random_sparse(n, g, 0.2);
  const LList l = side_list(A, 'R');
  const int nl = static_cast<int>(l.val.size());
  // All factors are drawn before any product runs, so the serial and the parallel pass read
  // identical input.
  std::vector<Dense> Bs;
  std::vector<CooB> bls;
  for (int k = 0; k < nb; ++k) {
    Bs.push_back(random_sparse(n, g, 0.3));
    bls.push_back(to_coo(Bs.back()));
  }
  // Apart from C3 and C5 everything here is only read, so calls with different targets can run
  // side by side.
  auto run = [&](int k, Dense& C3, Dense& C5) {
    const CooB& bl = bls[k];
    zlmat_zcoomv3('C', n, kAlpha, nl, l.row.data(), l.col.data(), l.val.data(), Bs[k].data(), n,
                  cplx(0), C3.data(), n, l.nlvrow.data(), l.nlvcol.data());
    zlmat_zcoomv5('C', n, kAlpha, nl, l.row.data(), l.val.data(), bl.val.data(),
                  static_cast<int>(bl.val.size()), bl.row.data(), bl.col.data(), cplx(0),
                  C5.data(), n, l.nlvrow.data(), l.nlvcol.data(), l.nnrc2v.data(), n,
                  l.ncrc2v.data(), n, l.first.data(), l.count.data());
  };
  // s3 and s5 take the serial results, p3 and p5 the parallel ones. Every k has its own element,
  // so no two threads write to the same matrix.
  std::vector<Dense> s3(nb, Dense(n)), s5(nb, Dense(n)), p3(nb, Dense(n)), p5(nb, Dense(n));
  for (int k = 0; k < nb; ++k) run(k, s3[k], s5[k]);
#pragma omp parallel for num_threads(4) schedule(dynamic)
  for (int k = 0; k < nb; ++k) run(k, p3[k], p5[k]);
  // The comparison is made after the parallel region. Serial and parallel results must agree to
  // the last bit, while v3 and v5 may add their terms in a different order and so get a tolerance.
  for (int k = 0; k < nb; ++k) {
    EXPECT_EQ(max_diff(s3[k], p3[k]), 0.0);
    EXPECT_EQ(max_diff(s5[k], p5[k]), 0.0);
    EXPECT_LT(max_diff(s3[k], s5[k]), 1e-13);
  }
}

// A negligible alpha (below 1e-32) only scales C, in every product, and then
// no letter is checked; so does an empty B in the list-list product.
TEST(ZlmatZcoomv, NegligibleAlphaOrEmptyFactorOnlyScales) {
  std::mt19937 g(7);
  const int n = 4;
  const Dense A = random_sparse(n, g, 0.6), B = random_square(n, g);
  const CooB bl = to_coo(B);
  const LList l = side_list(A, 'L');
  const int nl = static_cast<int>(l.val.size()), nb = static_cast<int>(bl.val.size());
  // The dense superoperator has n^2 rows and n^2 columns, that is 256 elements for n = 4.
  CV Ld(static_cast<size_t>(n) * n * n * n);
  zhil2liou('L', 'N', n, A.data(), n, Ld.data(), n * n);
  // Just below the cutoff, so the shortcut must be taken although alpha is not zero.
  const cplx tiny(1e-33, 0), beta(0.5, -2.0);
  CV work(nb);
  Dense W(n);
  // 'X' is no valid letter, so a product that went past the shortcut to its letter check would
  // refuse. The case with an empty B uses the ordinary kAlpha, which leaves the zero count as the
  // only reason for the shortcut.
  const std::vector<std::pair<const char*, std::function<void(Dense&)>>> cases = {
      {"v1", [&](Dense& C) { zlmat_zcoomv1('X', n, tiny, Ld.data(), n * n, bl.val.data(), nb, bl.row.data(), bl.col.data(), beta, C.data(), n, work.data()); }},
      {"v2", [&](Dense& C) { zlmat_zcoomv2('X', n, tiny, Ld.data(), n * n, B.data(), n, beta, C.data(), n); }},
      {"v3", [&](Dense& C) { zlmat_zcoomv3('X', n, tiny, nl, l.row.data(), l.col.data(), l.val.data(), B.data(), n, beta, C.data(), n, l.nlvrow.data(), l.nlvcol.data()); }},
      {"v4", [&](Dense& C) { zlmat_zcoomv4('X', n, tiny, nl, l.row.data(), l.col.data(), l.val.data(), bl.val.data(), nb, bl.row.data(), bl.col.data(), beta, C.data(), n, W.data(), n, l.nlvrow.data(), l.nlvcol.data()); }},
      {"v4 nnz_b=0", [&](Dense& C) { zlmat_zcoomv4('X', n, kAlpha, nl, l.row.data(), l.col.data(), l.val.data(), bl.val.data(), 0, bl.row.data(), bl.col.data(), beta, C.data(), n, W.data(), n, l.nlvrow.data(), l.nlvcol.data()); }},
      {"v5", [&](Dense& C) { zlmat_zcoomv5('X', n, tiny, nl, l.row.data(), l.val.data(), bl.val.data(), nb, bl.row.data(), bl.col.data(), beta, C.data(), n, l.nlvrow.data(), l.nlvcol.data(), l.nnrc2v.data(), n, l.ncrc2v.data(), n, l.first.data(), l.count.data()); }},
  };
  for (const auto& [name, f] : cases) {
    const Dense C0 = random_square(n, g);
    Dense C = C0;
    f(C);
    // The target must be exactly beta times the old value; even a rounding-sized contribution from
    // the product would fail.
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) ASSERT_EQ(C(i, j), beta * C0(i, j)) << name;
  }
}

// beta = 0 gives alpha*L*vec(op(B)) even when C holds NaN.
TEST(ZlmatZcoomv, ZeroBetaOverwritesGarbage) {
  std::mt19937 g(8);
  const int n = 4;
  const Dense A = random_sparse(n, g, 0.6), B = random_square(n, g);
  const LList l = side_list(A, 'L');
  Dense C(n), zero(n);
  // Zero times NaN is NaN, so a product that merely scaled C by beta would carry the NaN into the
  // result. It has to overwrite C when beta is zero.
  for (auto& x : C.a) x = cplx(NAN, NAN);
  zlmat_zcoomv3('N', n, kAlpha, static_cast<int>(l.val.size()), l.row.data(), l.col.data(),
                l.val.data(), B.data(), n, cplx(0), C.data(), n, l.nlvrow.data(), l.nlvcol.data());
  // With the old content of C gone, what remains is alpha times the plain product A B.
  Dense want = mul(A, B);
  for (auto& x : want.a) x *= kAlpha;
  EXPECT_LT(max_diff(C, want), 1e-13);
}

// ------------------------------------------------------------ refusals

TEST(LiouvilleRefusals, ExactLinesAndStop) {
  // The same two buffers serve for all array arguments, because a refused call leaves no result to
  // compare.
  cplx buf[64] = {};
  int32_t ib[64] = {};
  // The lists are 1-based, so 1 is a valid index in every table, and the sizes or letters under
  // test remain the only thing wrong.
  for (auto& x : ib) x = 1;
  // alpha is one and not negligible, since the shortcut for a tiny alpha would return before the
  // letter is looked at.
  const cplx one(1);
  // text is the fixed part of the message and values the numbers or the letter printed after it,
  // in order.
  struct Case {
    const char* text;
    std::vector<std::string> values;
    std::function<void()> f;
  };
  // The zlmat products report four numbers: the order n, then the two sizes that describe the
  // superoperator and B, and last the leading dimension of C. A size is a leading dimension for a
  // dense factor and an entry count for a list, so v2 called with ldb = 0 reports 2, 4, 0, 2.
  const std::vector<Case> cases = {
      {"zhil2liou: error! dimh, lhmat, llmat ", {"2", "2", "3"},
       [&] { zhil2liou('L', 'N', 2, buf, 2, buf, 3); }},
      {"zhil2liou: error! dimh, lhmat, llmat ", {"2", "1", "4"},
       [&] { zhil2liou('L', 'N', 2, buf, 1, buf, 4); }},
      {"zhil2liou: error! unknown transa ", {"X"}, [&] { zhil2liou('L', 'X', 2, buf, 2, buf, 4); }},
      {"zhil2liou: error! unknown lefta ", {"Q"}, [&] { zhil2liou('Q', 'N', 2, buf, 2, buf, 4); }},
      {"zlmat_zcoomv1: error! wrong para found ", {"-1", "1", "0", "1"},
       [&] { zlmat_zcoomv1('N', -1, one, buf, 1, buf, 0, ib, ib, one, buf, 1, buf); }},
      {"zlmat_zcoomv1: error! wrong para found ", {"2", "4", "-1", "2"},
       [&] { zlmat_zcoomv1('N', 2, one, buf, 4, buf, -1, ib, ib, one, buf, 2, buf); }},
      {"zlmat_zcoomv1: error! wrong para found ", {"2", "0", "1", "2"},
       [&] { zlmat_zcoomv1('N', 2, one, buf, 0, buf, 1, ib, ib, one, buf, 2, buf); }},
      {"zlmat_zcoomv1: error! wrong para found ", {"2", "4", "1", "0"},
       [&] { zlmat_zcoomv1('N', 2, one, buf, 4, buf, 1, ib, ib, one, buf, 0, buf); }},
      {"zlmat_zcoomv1: error! unknown transb ", {"Z"},
       [&] { zlmat_zcoomv1('Z', 2, one, buf, 4, buf, 1, ib, ib, one, buf, 2, buf); }},
      {"zlmat_zcoomv2: error! wrong para found ", {"2", "4", "0", "2"},
       [&] { zlmat_zcoomv2('N', 2, one, buf, 4, buf, 0, one, buf, 2); }},
      {"zlmat_zcoomv2: error! wrong para found ", {"-3", "4", "2", "2"},
       [&] { zlmat_zcoomv2('N', -3, one, buf, 4, buf, 2, one, buf, 2); }},
      {"zlmat_zcoomv2: error! unknown transb ", {"H"},
       [&] { zlmat_zcoomv2('H', 2, one, buf, 4, buf, 2, one, buf, 2); }},
      {"zlmat_zcoomv3: error! wrong para found ", {"2", "-1", "2", "2"},
       [&] { zlmat_zcoomv3('N', 2, one, -1, ib, ib, buf, buf, 2, one, buf, 2, ib, ib); }},
      {"zlmat_zcoomv3: error! wrong para found ", {"2", "1", "2", "0"},
       [&] { zlmat_zcoomv3('N', 2, one, 1, ib, ib, buf, buf, 2, one, buf, 0, ib, ib); }},
      {"zlmat_zcoomv3: error! unknown transb ", {"x"},
       [&] { zlmat_zcoomv3('x', 2, one, 1, ib, ib, buf, buf, 2, one, buf, 2, ib, ib); }},
      {"zlmat_zcoomv4: error! wrong para found ", {"2", "1", "-2", "2"},
       [&] { zlmat_zcoomv4('N', 2, one, 1, ib, ib, buf, buf, -2, ib, ib, one, buf, 2, buf, 2, ib, ib); }},
      {"zlmat_zcoomv4: error! wrong para found ", {"-1", "1", "1", "2"},
       [&] { zlmat_zcoomv4('N', -1, one, 1, ib, ib, buf, buf, 1, ib, ib, one, buf, 2, buf, 2, ib, ib); }},
      // the letter of the list-list product is checked by the product it hands over to
      {"zlmat_zcoomv3: error! unknown transb ", {"K"},
       [&] { zlmat_zcoomv4('K', 2, one, 1, ib, ib, buf, buf, 1, ib, ib, one, buf, 2, buf, 2, ib, ib); }},
      {"zlmat_zcoomv5: error! wrong para found ", {"2", "-4", "1", "2"},
       [&] { zlmat_zcoomv5('N', 2, one, -4, ib, buf, buf, 1, ib, ib, one, buf, 2, ib, ib, ib, 2, ib, 2, ib, ib); }},
      {"zlmat_zcoomv5: error! wrong para found ", {"2", "1", "1", "0"},
       [&] { zlmat_zcoomv5('N', 2, one, 1, ib, buf, buf, 1, ib, ib, one, buf, 0, ib, ib, ib, 2, ib, 2, ib, ib); }},
      // 5 takes only N and C
      {"zlmat_zcoomv5: error! unknown transb ", {"T"},
       [&] { zlmat_zcoomv5('T', 2, one, 1, ib, buf, buf, 1, ib, ib, one, buf, 2, ib, ib, ib, 2, ib, 2, ib, ib); }},
      {"zlmat_zcoomv5: error! unknown transb ", {"R"},
       [&] { zlmat_zcoomv5('R', 2, one, 1, ib, buf, buf, 1, ib, ib, one, buf, 2, ib, ib, ib, 2, ib, 2, ib, ib); }},
  };
  for (const auto& c : cases) expect_refusal(c.f, true, c.text, c.values);
}

// Leading dimensions below the order would run past the caller's arrays:
// refused with the same message as the other bad sizes.
TEST(LiouvilleRefusals, LeadingDimensionBelowOrder) {
  cplx buf[64] = {};
  int32_t ib[64] = {};
  const cplx one(1);
  // A superoperator for n = 3 needs 9 rows, so a leading dimension of 8 is one short. The list for
  // B is empty, and the call must be refused all the same.
  expect_refusal([&] { zlmat_zcoomv1('N', 3, one, buf, 8, buf, 0, ib, ib, one, buf, 3, buf); },
                 true, "zlmat_zcoomv1: error! wrong para found ", {"3", "8", "0", "3"});
  // Here only the leading dimension of C, 2 for an order of 3, is too small.
  expect_refusal([&] { zlmat_zcoomv2('N', 3, one, buf, 9, buf, 3, one, buf, 2); }, true,
                 "zlmat_zcoomv2: error! wrong para found ", {"3", "9", "3", "2"});
  // The list of the superoperator is empty and C is large enough, so the refusal comes from the
  // leading dimension 2 of B alone.
  expect_refusal([&] { zlmat_zcoomv3('N', 3, one, 0, ib, ib, buf, buf, 2, one, buf, 3, ib, ib); },
                 true, "zlmat_zcoomv3: error! wrong para found ", {"3", "0", "2", "3"});
}

}  // namespace
}  // namespace tirk
