// Superoperators of the BiCG solver: the dense builders and the operator
// lists must act on vec(rho) as the Hilbert-space products they stand for;
// the lists of the Fock operators must obey the fermionic anticommutation
// relations; the side products must match dense products with the
// operators.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/liouville_bicg.hpp"

namespace tirk {
namespace {

using DV = std::vector<double>;
using CV = std::vector<cplx>;
using testing::adjoint;
using testing::apply;
using testing::Dense;
using testing::expect_refusal;
using testing::max_diff;
using testing::mul;
using testing::random_square;
using testing::RDense;
using testing::transpose;
using testing::vec;

// ------------------------------------------------------------ dense builders

TEST(DenseSuperoperators, ActLikeTheirHilbertProducts) {
  using One = void (*)(int, const double*, int, double*, int);
  using Two = void (*)(int, const double*, const double*, int, double*, int);
  // Each case fills one of the two pointers and leaves the other null; the loop below picks the
  // call form from that. want gets A, B and rho, and the one-matrix builders ignore B.
  struct Case {
    const char* name;
    One one;
    Two two;
    std::function<RDense(const RDense&, const RDense&, const RDense&)> want;
  };
  const std::vector<Case> cases = {
      {"h2lmln", h2lmln, nullptr, [](auto& A, auto&, auto& r) { return mul(A, r); }},
      {"h2lmrn", h2lmrn, nullptr, [](auto& A, auto&, auto& r) { return mul(r, A); }},
      {"h2lmlt", h2lmlt, nullptr, [](auto& A, auto&, auto& r) { return mul(A, transpose(r)); }},
      {"h2lmrt", h2lmrt, nullptr, [](auto& A, auto&, auto& r) { return mul(transpose(r), A); }},
      {"h2lmlrn", nullptr, h2lmlrn, [](auto& A, auto& B, auto& r) { return mul(mul(A, r), B); }},
      {"h2lmlrt", nullptr, h2lmlrt,
       [](auto& A, auto& B, auto& r) { return mul(mul(A, transpose(r)), B); }},
  };
  // A fixed seed gives the same matrices on each run, so a failure can be reproduced.
  std::mt19937 g(1);
  for (int n : {1, 4, 16}) {
    // Both leading dimensions exceed the order, so a builder that steps through columns by n or n2
    // instead of lda or ldl reads or writes the wrong elements. For n = 4: lda = 6, n2 = 16, ldl =
    // 19.
    const int n2 = n * n, lda = n + 2, ldl = n2 + 3;
    // A and B share one padded leading dimension because the two-matrix builders take a single lda
    // for both.
    const RDense A = random_square<double>(n, g, lda), B = random_square<double>(n, g, lda),
                 rho = random_square<double>(n, g);
    for (const auto& c : cases) {
      DV L(static_cast<size_t>(ldl) * n2, 7.5);  // stale contents must be cleared
      if (c.one)
        c.one(n, A.a.data(), lda, L.data(), ldl);
      else
        c.two(n, A.a.data(), B.a.data(), lda, L.data(), ldl);
      // Only the leading n by n block is the matrix; copying it out keeps the padding rows away
      // from the reference products.
      RDense Ac(n), Bc(n);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) Ac(i, j) = A(i, j), Bc(i, j) = B(i, j);
      EXPECT_LT(max_diff(apply(L, ldl, vec(rho)), vec(c.want(Ac, Bc, rho))), 1e-12)
          << c.name << " n=" << n;
      // The rows between n2 and ldl belong to the caller: a builder must clear its own n2 rows but
      // leave these at 7.5.
      for (int col = 0; col < n2; ++col)
        for (int r = n2; r < ldl; ++r) ASSERT_EQ(L[r + static_cast<size_t>(col) * ldl], 7.5);
    }
  }
}

// With column-major vec(rho) = (r11, r21, r12, r22), the first row of each superoperator can be
// read off by hand: (A rho)11 = 1 r11 + 2 r21 gives {1, 2, 0, 0}, and (rho A)11 = 1 r11 + 3 r12
// gives {1, 0, 3, 0}.
TEST(DenseSuperoperators, TwoByTwoExample) {
  const double A[4] = {1, 3, 2, 4};  // [[1, 2], [3, 4]]
  DV L(16);
  h2lmln(2, A, 2, L.data(), 4);
  const double wantl[4][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {0, 0, 1, 2}, {0, 0, 3, 4}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(L[r + 4 * c], wantl[r][c]) << r << c;
  // L still holds the left superoperator here, so the zeros expected below also prove that the
  // builder overwrites old entries; element (0, 1), for instance, must go from 2 back to 0.
  h2lmrn(2, A, 2, L.data(), 4);
  const double wantr[4][4] = {{1, 0, 3, 0}, {0, 1, 0, 3}, {2, 0, 4, 0}, {0, 2, 0, 4}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(L[r + 4 * c], wantr[r][c]) << r << c;
  // n = 1: both are the number itself
  const double a1 = 2.5;
  double l1 = 0;
  h2lmln(1, &a1, 1, &l1, 1);
  EXPECT_EQ(l1, 2.5);
  // Reset, because both calls give 2.5 and the second check would otherwise pass on the first
  // result.
  l1 = 0;
  h2lmrn(1, &a1, 1, &l1, 1);
  EXPECT_EQ(l1, 2.5);
}

// The vector is packed without padding: element (i, j) goes to offset (i-1) + n(j-1), so with n =
// 5 element (2, 3) lands at 11, whereas in A.a with lda = 7 it sits at 15.
TEST(Vectorisation, RoundTripWithLeadingDimension) {
  std::mt19937 g(2);
  const int n = 5, lda = 7;
  const RDense A = random_square<double>(n, g, lda);
  DV v(n * n);
  h2lvec(n, A.a.data(), lda, v.data());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) ASSERT_EQ(v[(i - 1) + n * (j - 1)], A(i, j));
  RDense B(n, n, lda);
  // The marker shows which elements l2hvec writes: rows 6 and 7 of each column are padding and
  // must still be -1 afterwards.
  for (auto& x : B.a) x = -1.0;
  l2hvec(n, B.a.data(), lda, v.data());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= lda; ++i) ASSERT_EQ(B(i, j), i <= n ? A(i, j) : -1.0);
}

// ------------------------------------------------------------ operator lists

using ListFn = void (*)(State&, int, int, int, int&);

// Holds a State with the Fock operators loaded and room for the operator lists. A list is a set of
// (row, column, value) entries of a superoperator, and its slot is given by orbital, spin, ksgn,
// side (1 left, 2 right) and form (1 rho, 2 transposed rho).
struct Lists {
  State s;
  int n = 0;
  Lists(int norbs, int nspin) {
    testing::load_fock_operators(s, norbs, nspin);
    n = s.info1.nrho;
    s.info1.nsgn = 2;
    // An operator with nams entries needs nams * n list entries, since each entry acts once per
    // row or column of rho. This must be set before the allocations below, which take it as their
    // first extent.
    s.info4.nlams = s.info4.nams * n;
    auto& ax = s.auxmod;
    ax.lrowams.allocate(s.info4.nlams, norbs, nspin, 2, 2, 2);
    ax.lcolams.allocate(s.info4.nlams, norbs, nspin, 2, 2, 2);
    ax.lvalams.allocate(s.info4.nlams, norbs, nspin, 2, 2, 2);
  }
  // Dense copy of one annihilation operator from the State, the reference that the lists are
  // compared with.
  RDense a(int io, int is) const {
    RDense m(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) m(i, j) = s.matmod.amsori(i, j, io, is);
    return m;
  }
  // y := L x for the list in slot (io, is, ksgn, side, form).
  DV apply(int io, int is, int ksgn, int side, int form, int count, const DV& x) const {
    DV y(x.size());
    const auto& ax = s.auxmod;
    // Several entries may share a row, hence the sum into y, which starts at zero. The stored
    // indices count from 1 and the vectors from 0.
    for (int k = 1; k <= count; ++k)
      y[ax.lrowams(k, io, is, ksgn, side, form) - 1] +=
          ax.lvalams(k, io, is, ksgn, side, form) * x[ax.lcolams(k, io, is, ksgn, side, form) - 1];
    return y;
  }
};

TEST(OperatorLists, ActLikeTheOperatorProducts) {
  // side and form name the slot that fn is expected to fill; the test reads the list back from
  // there, so a list written to another slot fails.
  struct Case {
    const char* name;
    ListFn fn;
    int side, form;
    std::function<RDense(const RDense&, const RDense&)> want;  // (op(a), rho)
  };
  const std::vector<Case> cases = {
      {"h2laln", h2laln, 1, 1, [](auto& a, auto& r) { return mul(a, r); }},
      {"h2larn", h2larn, 2, 1, [](auto& a, auto& r) { return mul(r, a); }},
      {"h2lalt", h2lalt, 1, 2, [](auto& a, auto& r) { return mul(a, transpose(r)); }},
      {"h2lart", h2lart, 2, 2, [](auto& a, auto& r) { return mul(transpose(r), a); }},
  };
  std::mt19937 g(4);
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 1}}) {
    Lists l(norbs, nspin);
    const RDense rho = random_square<double>(l.n, g);
    for (const auto& c : cases)
      for (int io = 1; io <= norbs; ++io)
        for (int is = 1; is <= nspin; ++is)
          for (int ksgn : {1, 2}) {
            // An impossible start value, so that the check on count can pass only if the function
            // sets it.
            int count = -1;
            c.fn(l.s, io, is, ksgn, count);
            ASSERT_EQ(count, l.s.info4.nams * l.n);
            const RDense a = l.a(io, is);
            // ksgn = 2 selects the operator itself and ksgn = 1 its transpose, which is also its
            // adjoint because the operators are real.
            const RDense opa = ksgn == 2 ? a : transpose(a);
            EXPECT_LT(max_diff(l.apply(io, is, ksgn, c.side, c.form, count, vec(rho)),
                               vec(c.want(opa, rho))),
                      1e-13)
                << c.name << " nrho=" << l.n << " " << io << is << ksgn;
            // one operator entry per run of nrho list entries
            const auto& ax = l.s.auxmod;
            // The index rounds k down to the start of its run: with n = 4 and k = 6 it is 1 + (5 /
            // 4) * 4 = 5, so entries 5 to 8 are all compared with entry 5.
            for (int k = 1; k <= count; ++k)
              ASSERT_EQ(ax.lvalams(k, io, is, ksgn, c.side, c.form),
                        ax.lvalams(1 + ((k - 1) / l.n) * l.n, io, is, ksgn, c.side, c.form));
          }
  }
}

// {a_i, a_j^dagger} = delta_ij and {a_i, a_j} = 0, through the lists alone:
// left lists compose to left products, right lists to right products in
// reverse order.
TEST(OperatorLists, ObeyFermionicAnticommutation) {
  std::mt19937 g(9);
  Lists l(2, 2);
  const int n = l.n;
  const RDense rho = random_square<double>(n, g);
  const DV x = vec(rho);
  for (int side : {1, 2}) {
    ListFn fn = side == 1 ? h2laln : h2larn;
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) {
        // Maps the running number 1..4 to (orbital, spin): 1 is (1,1), 2 is (1,2), 3 is (2,1) and
        // 4 is (2,2).
        const int io = (i + 1) / 2, is = 2 - i % 2, jo = (j + 1) / 2, js = 2 - j % 2;
        int c1, c2, c3;
        // The three lists can coexist because ksgn, orbital and spin are part of the slot. For i =
        // j the first and third calls fill the same slot with the same list, which does no harm.
        fn(l.s, io, is, 2, c1);  // a_i
        fn(l.s, jo, js, 1, c2);  // a_j^T = a_j^dagger
        fn(l.s, jo, js, 2, c3);  // a_j
        auto L = [&](int o, int sp, int k, int c, const DV& v) { return l.apply(o, sp, k, side, 1, c, v); };
        DV ac(x.size()), aa(x.size());
        // The inner list acts first. On the left this is a_i a_j^dagger rho, on the right rho
        // a_j^dagger a_i; the sum with p2 holds both orders, so one expected value serves both
        // sides.
        const DV p1 = L(io, is, 2, c1, L(jo, js, 1, c2, x));
        const DV p2 = L(jo, js, 1, c2, L(io, is, 2, c1, x));
        const DV q1 = L(io, is, 2, c1, L(jo, js, 2, c3, x));
        const DV q2 = L(jo, js, 2, c3, L(io, is, 2, c1, x));
        for (size_t k = 0; k < x.size(); ++k) {
          ac[k] = p1[k] + p2[k];
          aa[k] = q1[k] + q2[k];
        }
        DV want(x.size());
        // For i = j the anticommutator is the identity, so x itself must come back. The second
        // check then says that a_i applied twice gives zero.
        if (i == j) want = x;
        EXPECT_LT(max_diff(ac, want), 1e-13) << "side " << side << " " << i << j;
        EXPECT_LT(max_diff(aa, DV(x.size())), 1e-13) << "side " << side << " " << i << j;
      }
  }
}

TEST(OperatorLists, RefusalsAndEmptyOperators) {
  using Named = std::pair<const char*, ListFn>;
  for (auto [name, fn] : {Named{"h2laln", h2laln}, Named{"h2larn", h2larn},
                          Named{"h2lalt", h2lalt}, Named{"h2lart", h2lart}}) {
    Lists l(1, 2);
    int count = 0;
    for (int bad : {3, 0, -1})
      expect_refusal([&] { fn(l.s, 1, 1, bad, count); }, true,
                     std::string(" unknown ksgn in ") + name, {std::to_string(bad)});
    // nothing to write: no check, count 0
    l.s.info4.nams = 0;
    // The start value 7 shows that count is really reset, and ksgn = 3, refused above, shows that
    // the empty case returns before ksgn is tested.
    count = 7;
    fn(l.s, 1, 1, 3, count);
    EXPECT_EQ(count, 0) << name;
    // lists too short for nams*nrho entries would spill into the next slot
    Lists m(1, 2);
    // Only the row list is shortened; info4.nlams still says 8. The 3 in the expected message must
    // therefore come from the real extent of the array, and the 8 is nams * nrho = 2 * 4.
    m.s.auxmod.lrowams.deallocate();
    m.s.auxmod.lrowams.allocate(3, 1, 2, 2, 2, 2);
    expect_refusal([&] { fn(m.s, 1, 1, 2, count); }, true,
                   std::string(name) + ": error! lists too short, nlams, nams*nrho ", {"3", "8"});
  }
}

// ------------------------------------------------------------ modifylmat

TEST(Modifylmat, TwoByTwoExampleAndOrderOne) {
  DV L(16);
  // Distinct values make a wrongly addressed column visible. Columns 2 and 3 hold 5..8 and 9..12,
  // so mode 0 must leave 14, 16, 18, 20 in column 2, and mode 1 must leave -4 in each of its rows.
  for (int k = 0; k < 16; ++k) L[k] = k + 1;
  DV M = L;
  modifylmat(2, M.data(), 4, 0);  // column 3 (element (1,2)) into column 2 (element (2,1))
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(M[r + 4 * 1], L[r + 4 * 1] + L[r + 4 * 2]);
    EXPECT_EQ(M[r + 4 * 2], 0.0);
    EXPECT_EQ(M[r + 4 * 0], L[r + 4 * 0]);
    EXPECT_EQ(M[r + 4 * 3], L[r + 4 * 3]);
  }
  // modifylmat works in place, so each mode starts from a fresh copy of L.
  M = L;
  modifylmat(2, M.data(), 4, 1);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(M[r + 4 * 1], L[r + 4 * 1] - L[r + 4 * 2]);
    EXPECT_EQ(M[r + 4 * 2], 0.0);
  }
  M = L;
  // Unlike modes 0 and 1, mode 2 acts on rows: it clears the equation for the upper element (1,2)
  // and folds no columns.
  modifylmat(2, M.data(), 4, 2);  // row 3 cleared
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(M[r + 4 * c], r == 2 ? 0.0 : L[r + 4 * c]);
  // A matrix of order one has no element above the diagonal, so no mode has anything to fold or
  // clear.
  double one = 3.0;
  for (int mode : {0, 1, 2}) {
    modifylmat(1, &one, 1, mode);
    EXPECT_EQ(one, 3.0);
  }
}

// Folded columns let the lower triangle carry the whole matrix: for a
// symmetric rho (mode 0) or an antisymmetric one (mode 1), the folded L on
// the lower triangle gives what L gives on the full rho.
TEST(Modifylmat, LowerTriangleCarriesSymmetricAndAntisymmetricMatrices) {
  std::mt19937 g(12);
  const int n = 4, n2 = 16, ldl = 18;
  const RDense A = random_square<double>(n, g);
  DV L(static_cast<size_t>(ldl) * n2);
  // Builds rho -> A rho A^T. The temporary transpose lives until the end of this full expression,
  // so its data pointer stays valid for the call.
  h2lmlrn(n, A.a.data(), transpose(A).a.data(), n, L.data(), ldl);
  for (int mode : {0, 1}) {
    RDense rho = random_square<double>(n, g);
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) {
        // An antisymmetric matrix has a zero diagonal; the sign flip in the next statement alone
        // would not give that.
        if (i == j && mode == 1) rho(i, i) = 0;
        rho(j, i) = mode == 0 ? rho(i, j) : -rho(i, j);
      }
    // Clearing the strict upper triangle removes the terms that folding must make up for: L
    // vec(rho) contains col(1,2) rho12 + col(2,1) rho21, and with rho12 = +-rho21 this equals
    // (col(2,1) +- col(1,2)) rho21.
    RDense lower = rho;
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i < j; ++i) lower(i, j) = 0;
    DV F = L;
    modifylmat(n, F.data(), ldl, mode);
    EXPECT_LT(max_diff(apply(F, ldl, vec(lower)), apply(L, ldl, vec(rho))), 1e-12) << mode;
  }
}

// ------------------------------------------------------------ side products

struct SideFixture {
  State s;
  int n;
  // t_thread gets one n by n slice per thread, numbered from 1, so nthreads is the largest ithread
  // a test may pass to liouamsmat_omp.
  SideFixture(int norbs, int nspin, int nthreads) {
    testing::load_fock_operators(s, norbs, nspin);
    n = s.info1.nrho;
    s.matmod_omp.nthreads_omp = nthreads;
    s.tmpmatmod.side.t_thread.allocate(n, n, nthreads);
    s.tmpmatmod.side.t.allocate(n, n);
  }
  // flag = 1 gives the operator and flag = 2 its transpose. This is the reverse of ksgn in the
  // list functions, where 2 stands for the operator itself.
  Dense a(int io, int is, int flag) const {
    Dense m(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        m(i, j) = flag == 1 ? s.matmod.amsori(i, j, io, is) : s.matmod.amsori(j, i, io, is);
    return m;
  }
};

TEST(Liouamsmat, MatchesDenseOperatorProducts) {
  std::mt19937 g(13);
  const double x = 0.8;
  const cplx beta(0.3, -0.6);
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{3, 2}}) {
    // Three slices are allocated and the threaded call below uses ithread = 3, the last one.
    SideFixture f(norbs, nspin, 3);
    const int n = f.n;
    const Dense B = random_square(n, g, n + 1);
    Dense Bc(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) Bc(i, j) = B(i, j);
    for (int io = 1; io <= norbs; ++io)
      for (int is = 1; is <= nspin; ++is)
        for (int ialr : {1, 2})
          for (int irhont : {0, 1})
            for (int flag : {1, 2}) {
              const Dense opa = f.a(io, is, flag);
              const Dense P = ialr == 1 ? mul(opa, Bc) : mul(Bc, opa);
              // For nonzero irhont the product enters as minus its adjoint. Since (i x P)^dagger =
              // -i x P^dagger, the common factor i x below then yields the adjoint of the whole
              // term, not just of P.
              Dense T = irhont == 0 ? P : adjoint(P);
              if (irhont != 0)
                for (auto& v : T.a) v = -v;
              const Dense C0 = random_square(n, g, n + 2);
              Dense want(n);
              for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) want(i, j) = beta * C0(i, j) + cplx(0, x) * T(i, j);
              // Both calls update C in place, so each needs its own copy of the same C0.
              Dense C1 = C0, C2 = C0;
              liouamsmat_omp(f.s, ialr, irhont, io, is, flag, x, B.a.data(), B.ld, beta,
                             C1.a.data(), C1.ld, 3);
              liouamsmat(f.s, ialr, irhont, io, is, flag, x, B.a.data(), B.ld, beta, C2.a.data(),
                         C2.ld);
              EXPECT_LT(max_diff(C1, want), 1e-13)
                  << "nrho=" << n << " " << io << is << " ialr=" << ialr << " irhont=" << irhont
                  << " flag=" << flag;
              // The threaded and the plain version must agree exactly, not just within rounding.
              EXPECT_EQ(max_diff(C1, C2), 0.0);
              // Row n + 1 is the first padding row of C; neither the scaling by beta nor the
              // update may reach it.
              for (int j = 1; j <= n; ++j) ASSERT_EQ(C1(n + 1, j), C0(n + 1, j));
            }
  }
}

TEST(Liouamsmat, ConjugateFormAndThreads) {
  std::mt19937 g(14);
  SideFixture f(2, 2, 4);
  const int n = f.n;
  const Dense B = random_square(n, g);
  for (int ialr : {1, 2}) {
    Dense C0(n), C1(n);
    // beta = 0 leaves only the product term in C, so the two forms can be compared directly as
    // adjoints of each other.
    liouamsmat_omp(f.s, ialr, 0, 1, 2, 1, 1.0, B.a.data(), n, cplx(0), C0.a.data(), n, 1);
    liouamsmat_omp(f.s, ialr, 1, 1, 2, 1, 1.0, B.a.data(), n, cplx(0), C1.a.data(), n, 1);
    EXPECT_LT(max_diff(C1, adjoint(C0)), 1e-14) << ialr;
  }
  // each thread in its own slice: the same results as one after the other
  std::vector<Dense> ser(8, Dense(n)), par(8, Dense(n));
  // k is decoded into a mix of sides, conjugate forms, operators and flags; 1 + k % 4 / 2 reads as
  // 1 + ((k % 4) / 2). For k = 3 this gives side 2, irhont 1, orbital 2, spin 2, flag 2. All
  // serial calls share slice 1.
  for (int k = 0; k < 8; ++k)
    liouamsmat_omp(f.s, 1 + k % 2, k % 3 == 0, 1 + k % 2, 1 + (k / 2) % 2, 1 + k % 4 / 2, 0.5,
                   B.a.data(), n, cplx(0), ser[k].a.data(), n, 1);
#pragma omp parallel for num_threads(4) schedule(dynamic)
  // Thread numbers start at 0 and slices at 1. The team of four matches the four slices of the
  // fixture; a larger team would index past them. With dynamic scheduling the thread that gets a
  // given k may vary between runs, and the result must not depend on it.
  for (int k = 0; k < 8; ++k)
    liouamsmat_omp(f.s, 1 + k % 2, k % 3 == 0, 1 + k % 2, 1 + (k / 2) % 2, 1 + k % 4 / 2, 0.5,
                   B.a.data(), n, cplx(0), par[k].a.data(), n, omp_get_thread_num() + 1);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(max_diff(ser[k], par[k]), 0.0) << k;
}

TEST(Liouamsmat, EachThreadWorksInItsOwnSliceOnly) {
  // Slice k of the per-thread work belongs to thread k - 1: a call with
  // ithread = k writes slice k and no other, the last slice included.
  std::mt19937 g(16);
  const int nthreads = 3;
  SideFixture f(2, 2, nthreads);
  const int n = f.n;
  const Dense B = random_square(n, g);
  auto& w = f.s.tmpmatmod.side.t_thread;
  const cplx stale(7.0, -3.0);
  for (int k = 1; k <= nthreads; ++k) {
    // Refilled for each k, since the previous call has left its product in slice k - 1.
    w.fill(stale);
    Dense C(n);
    liouamsmat_omp(f.s, 1, 0, 2, 1, 1, 1.0, B.a.data(), n, cplx(0), C.a.data(), n, k);
    for (int t = 1; t <= nthreads; ++t) {
      bool untouched = true, zeroed_or_written = true;
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          untouched = untouched && w(i, j, t) == stale;
          // Every element of the slice must change, even where the sparse operator gives T = 0. A
          // routine that only wrote the nonzero contributions would leave stale values here, or
          // add to them.
          zeroed_or_written = zeroed_or_written && w(i, j, t) != stale;
        }
      if (t == k)
        EXPECT_TRUE(zeroed_or_written) << "slice " << t << " of call " << k;
      else
        EXPECT_TRUE(untouched) << "slice " << t << " of call " << k;
    }
    // The slice holds T = a(2, 1) B; C = i T.
    const Dense T = mul(f.a(2, 1, 1), B);
    // x = 1 and beta = 0 in this call, so C is exactly i times the slice, without any part of the
    // old C.
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        EXPECT_NEAR(std::abs(w(i, j, k) - T(i, j)), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(C(i, j) - cplx(0, 1) * T(i, j)), 0.0, 1e-14);
      }
  }
}

TEST(Liouamsmat, UnknownSideRefused) {
  // The first call also passes ithread = 0, which is no slice number, yet the refusal expected is
  // the one for ialr. Both messages must report irhont along with the bad side.
  SideFixture f(1, 2, 1);
  CV B(16), C(16);
  expect_refusal([&] { liouamsmat_omp(f.s, 3, 0, 1, 1, 1, 1.0, B.data(), 4, 0.0, C.data(), 4, 0); },
                 false, "liouamsmat_omp: error! unknown ialr = ", {"3", "irhont", "=", "0"});
  expect_refusal([&] { liouamsmat(f.s, 0, 5, 1, 1, 1, 1.0, B.data(), 4, 0.0, C.data(), 4); },
                 false, "liouamsmat: error! unknown ialr = ", {"0", "irhont", "=", "5"});
}

// ------------------------------------------------------------ lioumatmat, liouzhemm

TEST(Lioumatmat, AllSidesAndConjugateForms) {
  std::mt19937 g(15);
  const cplx beta(-0.4, 0.9);
  for (int n : {1, 4, 16}) {
    const Dense A = random_square(n, g, n + 1), B = random_square(n, g, n + 2);
    Dense Ac(n), Bc(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) Ac(i, j) = A(i, j), Bc(i, j) = B(i, j);
    // Any nonzero irhont should select the conjugate form, so 3 is tried instead of 1.
    for (int ialr : {1, 2})
      for (int irhont : {0, 3}) {
        Dense P(n);
        // A enters through its adjoint. The conjugate forms follow from reversing the product:
        // (A^dagger B)^dagger = B^dagger A and (B A^dagger)^dagger = A B^dagger.
        if (ialr == 1) P = irhont == 0 ? mul(adjoint(Ac), Bc) : mul(adjoint(Bc), Ac);
        else P = irhont == 0 ? mul(Bc, adjoint(Ac)) : mul(Ac, adjoint(Bc));
        const Dense C0 = random_square(n, g, n + 3);
        Dense C = C0;
        // The values 99 and -99 do not appear in the expected result: these two arguments must
        // have no influence on C.
        lioumatmat(ialr, irhont, 99, -99, n, A.a.data(), A.ld, B.a.data(), B.ld, beta, C.a.data(),
                   C.ld);
        Dense want(n);
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i) want(i, j) = beta * C0(i, j) + P(i, j);
        EXPECT_LT(max_diff(C, want), 1e-12) << n << " " << ialr << irhont;
      }
  }
  // refused after C has been scaled
  Dense C(2);
  for (auto& v : C.a) v = 2.0;
  CV A(4, 1.0);
  expect_refusal([&] { lioumatmat(0, 0, 0, 0, 2, A.data(), 2, A.data(), 2, cplx(0.5), C.a.data(), 2); },
                 true, " error in lioumatmat, unknown ialr= ", {"0"});
  // 2.0 * 0.5 = 1.0: a caller that catches this refusal holds a C already multiplied by beta, so
  // repeating the call would scale it twice.
  for (auto v : C.a) EXPECT_EQ(v, cplx(1.0));
}

TEST(Liouzhemm, HermitianFactorFromItsLowerTriangle) {
  std::mt19937 g(16);
  const cplx alpha(0.6, 0.2), beta(0.1, -1.0);
  for (int n : {1, 4, 16}) {
    // A Hermitian; its upper triangle in storage is garbage
    Dense H = random_square(n, g);
    for (int j = 1; j <= n; ++j) {
      // A Hermitian matrix has a real diagonal; the upper triangle is then the conjugate of the
      // lower one.
      H(j, j) = H(j, j).real();
      for (int i = j + 1; i <= n; ++i) H(j, i) = std::conj(H(i, j));
    }
    Dense Hs(n, n, n + 1);
    // The marker 77 fills the strict upper triangle and the padding row, so any read outside the
    // lower triangle spoils the result far beyond the tolerance.
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n + 1; ++i) Hs(i, j) = (i >= j && i <= n) ? H(i, j) : cplx(77, 77);
    const int lrho = n + 2;
    const Dense B = random_square(n, g, lrho);
    Dense Bc(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) Bc(i, j) = B(i, j);
    for (int ialr : {1, 2})
      for (int irhont : {0, 1}) {
        Dense P(n);
        // H is its own adjoint, so (H B)^dagger is B^dagger H.
        if (ialr == 1) P = irhont == 0 ? mul(H, Bc) : mul(adjoint(Bc), H);
        else P = irhont == 0 ? mul(Bc, H) : mul(H, adjoint(Bc));
        const Dense C0 = random_square(n, g);
        Dense C = C0;
        // The work array has its own leading dimension, which must be at least lrho; one more is
        // used here so that the two cannot be confused.
        CV W(static_cast<size_t>(lrho + 1) * n);
        liouzhemm(ialr, irhont, alpha, n, Hs.a.data(), Hs.ld, B.a.data(), lrho, beta, C.a.data(),
                  n, W.data(), lrho + 1);
        Dense want(n);
        // alpha multiplies the conjugated product and is not conjugated itself. Its nonzero
        // imaginary part makes the difference visible.
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i) want(i, j) = alpha * P(i, j) + beta * C0(i, j);
        EXPECT_LT(max_diff(C, want), 1e-12) << n << " " << ialr << irhont;
      }
  }
  CV A(16), C(16), W(16);
  // the work test comes first, even for a valid side
  expect_refusal([&] { liouzhemm(1, 0, 1.0, 2, A.data(), 2, A.data(), 4, 0.0, C.data(), 2, W.data(), 3); },
                 false, "liouzhemm: error! lwork < lrho ", {"3", "4"});
  // Here lwork equals lrho, which passes the work test, so the call gets as far as the test of
  // ialr.
  expect_refusal([&] { liouzhemm(7, 0, 1.0, 2, A.data(), 2, A.data(), 2, 0.0, C.data(), 2, W.data(), 2); },
                 true, " error in liouzhemm, unknown ialr= ", {"7"});
}

}  // namespace
}  // namespace tirk
