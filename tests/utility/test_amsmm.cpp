// Fermionic operator products: every routine of the family against a plain
// dense product with the annihilation operator built from the Fock sign rule,
// over a table of sides and letters (both cases) at nrho = 4, 16 and 64; the
// anticommutators {a_i, a_j^+} = delta_ij computed with the kernels; the
// per-thread variant confined to its slice; refusals by their exact lines.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/amsmm.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;
using testing::CooList;
using testing::Dense;
using testing::expect_refusals;
using testing::fock_operator;
using testing::identity;
using testing::max_diff;
using testing::mul;
using testing::op;
using testing::random_dense;
using testing::random_list;
using testing::Refusal;
using testing::report_line;
using testing::shuffled;
using testing::to_dense;

// A projected operator with complex values and a pattern with several
// entries per row and column, in no particular order: the projected tables
// of (iorbs, ispin), and its dense form.
Dense load_projected(State& s, int io, int is, std::mt19937& g) {
  // Fills the projected tables of one mode and returns the same operator in dense form, so that a
  // kernel reading the tables can be compared with plain products. The first call also allocates
  // the tables; later calls overwrite the entries of their own (io, is).
  const int n = s.info1.nrho, nams = s.info4.nams;
  auto& m = s.matmod;
  if (!m.row_ams.allocated()) testing::allocate_projected(s);
  std::uniform_int_distribution<int> pick(1, n);
  std::normal_distribution<double> d;
  // Where nams is above 1, the count stays one below it, so a kernel has to take its loop bound
  // from nnz_ams and not from the size of the table. The lower bound of 1 keeps the operator from
  // being empty.
  const int cnt = std::max(1, nams - 1);
  m.nnz_ams(io, is) = cnt;
  Dense x(n);
  for (int k = 1; k <= cnt; ++k) {
    // Every third entry copies the column of the entry before it, so repeated columns do not
    // depend on chance: entry 3 takes the column of entry 2, entry 6 that of entry 5. The test on
    // k also keeps k - 1 inside the table.
    const int r = pick(g), c = (k % 3 == 0) ? m.col_ams(k - 1, io, is) : pick(g);
    const cplx v(d(g), d(g));
    m.row_ams(k, io, is) = r;
    m.col_ams(k, io, is) = c;
    m.cval_ams(k, io, is) = v;
    // Adds instead of assigning, because two draws may give the same (r, c). The tables then hold
    // both entries, and the dense form has to carry their sum.
    x(r, c) += v;
  }
  return x;
}

// The compressed-row copies of the operators, as the sparse mode keeps them.
void load_csr(State& s) {
  // Reads the dense operators in matmod.amsall, so load_fock_operators has to run first. Each mode
  // gets nams slots for values and columns and n + 1 row pointers. The function returns void
  // because ASSERT_EQ leaves the enclosing function with a plain return.
  const int n = s.info1.nrho, nams = s.info4.nams, no = s.info1.norbs, ns = s.info1.nspin;
  auto& sp = s.sparsemod;
  sp.ams_spa.allocate(nams, no, ns);
  sp.ja_spa.allocate(nams, no, ns);
  sp.ia_spa.allocate(n + 1, no, ns);
  for (int is = 1; is <= ns; ++is)
    for (int io = 1; io <= no; ++io)
      ASSERT_EQ(
          dense_to_csr(n, n, s.matmod.amsall.ptr(1, 1, io, is), n, nams, sp.ams_spa.ptr(1, io, is),
                       sp.ja_spa.ptr(1, io, is), sp.ia_spa.ptr(1, io, is)),
          0);
}

// One size of the problem. With two states per mode, nrho is 2 to the power norbs * nspin: {3, 2}
// has six modes and so 64 basis states.
struct Config {
  int norbs, nspin;
};
const std::vector<Config> kConfigs = {{1, 2}, {2, 2}, {3, 2}};  // nrho 4, 16, 64
const std::vector<char> kSides = {'L', 'l', 'R', 'r'};
// 'T' and 'R' are absent because the dense family refuses them for both operands; the refusal
// table at the end of the file holds such cases.
const std::vector<char> kOpLetters = {'N', 'C', 'n', 'c'};
// Both factors are complex, differ from each other and are neither 0 nor 1, so a factor that is
// dropped, swapped or conjugated changes the result.
const cplx kAlpha(0.6, -1.1), kBeta(-0.3, 0.8);

// Gives alpha * product + beta * C0, the value C should have after a call. The side says where the
// operator stands: on the left the product is op(A) op(B), on the right op(B) op(A). C0 is left
// unchanged, so one starting matrix serves all the routines compared.
Dense reference(const Dense& a, char side, char ta, char tb, const Dense& b, const Dense& c0) {
  const bool left = (side == 'L' || side == 'l');
  const Dense p = left ? mul(op(a, ta), op(b, tb)) : mul(op(b, tb), op(a, ta));
  return testing::axpby(kAlpha, p, kBeta, c0);
}

// ------------------------------------------------------------ dense C

TEST(OperatorProduct, DenseFormsAgreeWithDenseProducts) {
  std::mt19937 g(31);
  for (const auto& cf : kConfigs) {
    State s;
    testing::load_fock_operators(s, cf.norbs, cf.nspin);
    // Has to follow load_fock_operators, whose dense operators it converts, and come before the
    // zamsmm_spa_omp calls.
    load_csr(s);
    const int n = s.info1.nrho;
    Dense w1(n), w2(n);
    // zamsmm_spa_omp works in four real arrays, while zamsmm1_omp takes two complex ones. They are
    // shared by all letters and modes of one size and not cleared in between, so a routine that
    // relied on zeroed work would fail from its second call on.
    std::vector<double> d1(n * n), d2(n * n), d3(n * n), d4(n * n);
    for (int io = 1; io <= cf.norbs; ++io)
      for (int is = 1; is <= cf.nspin; ++is) {
        if (n == 64 && io == 2) continue;  // the middle orbital adds nothing new
        const Dense a = fock_operator(cf.norbs, cf.nspin, io, is);
        // The projected operator is random and unrelated to a, so a kernel that reads the wrong
        // set of tables cannot match its reference by accident.
        const Dense pa = load_projected(s, io, is, g);
        const Dense b = random_dense(n, n, g), c0 = random_dense(n, n, g);
        // The list is shuffled so that the kernels cannot lean on entries sorted by row or column.
        // Its dense form bld serves as B in the references for the list routines.
        const CooList bl = shuffled(random_list(n, n, 0.4, g), g);
        const Dense bld = to_dense(bl, n, n);
        Dense w(n);
        // Four sides, four letters for the operator and four for B make 64 combinations for each
        // mode. That cost is what makes skipping an orbital at n = 64 worthwhile.
        for (char side : kSides)
          for (char ta : kOpLetters)
            for (char tb : kOpLetters) {
              const std::string at = "n=" + std::to_string(n) + " " + side + ta + tb;
              const Dense want = reference(a, side, ta, tb, b, c0);
              // The kernels update C in place, so it goes back to c0 before each call. Without
              // that, beta would scale the result of the previous routine and the shared reference
              // would no longer apply.
              Dense c = c0;
              zamsmm1(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, c.data(), n);
              ASSERT_LT(max_diff(c, want), 1e-12) << "zamsmm1 " << at;
              c = c0;
              zamsmm1_omp(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, c.data(), n,
                          w1.data(), n, w2.data(), n);
              ASSERT_LT(max_diff(c, want), 1e-12) << "zamsmm1_omp " << at;
              c = c0;
              zamsmm(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, c.data(), n);
              ASSERT_LT(max_diff(c, want), 1e-12) << "zamsmm " << at;
              c = c0;
              zamsmm_spa_omp(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, c.data(), n,
                             d1.data(), n, d2.data(), n, d3.data(), n, d4.data(), n);
              ASSERT_LT(max_diff(c, want), 1e-12) << "zamsmm_spa_omp " << at;
              c = c0;
              zamsmm1_proj(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, c.data(), n);
              ASSERT_LT(max_diff(c, reference(pa, side, ta, tb, b, c0)), 1e-12)
                  << "zamsmm1_proj " << at;
              // B as a coordinate list, C dense
              c = c0;
              zamsmm_coo(s, side, ta, tb, io, is, kAlpha, bl.v.data(), bl.nnz(), bl.r.data(),
                         bl.c.data(), kBeta, c.data(), n, w.data(), n);
              ASSERT_LT(max_diff(c, reference(a, side, ta, tb, bld, c0)), 1e-12)
                  << "zamsmm_coo " << at;
              c = c0;
              zamsmm_coo_proj(s, side, ta, tb, io, is, kAlpha, bl.v.data(), bl.nnz(), bl.r.data(),
                              bl.c.data(), kBeta, c.data(), n, w.data(), n);
              ASSERT_LT(max_diff(c, reference(pa, side, ta, tb, bld, c0)), 1e-12)
                  << "zamsmm_coo_proj " << at;
            }
        // zamsmm_spa_omp takes any transa other than 'N' as the transpose.
        Dense c = c0, want = reference(a, 'L', 'C', 'N', b, c0);
        // The reference is built with 'C', although the call passes 'T'. The two agree because the
        // entries of this operator are real, so conjugation changes nothing.
        zamsmm_spa_omp(s, 'L', 'T', 'N', io, is, kAlpha, b.data(), n, kBeta, c.data(), n, d1.data(),
                       n, d2.data(), n, d3.data(), n, d4.data(), n);
        EXPECT_LT(max_diff(c, want), 1e-12);
      }
  }
}

// ------------------------------------------------------------ C on a pattern

TEST(OperatorProduct, PatternFormsAgreeWithDenseProductsAtThePattern) {
  std::mt19937 g(32);
  // Wider than kOpLetters: the routines with a dense B and a pattern C take four letters in both
  // cases. The list-B routines in the same loop accept fewer and are skipped for the rest.
  const std::vector<char> all = {'N', 'T', 'C', 'R', 'n', 't', 'c', 'r'};
  for (const auto& cf : kConfigs) {
    State s;
    testing::load_fock_operators(s, cf.norbs, cf.nspin);
    const int n = s.info1.nrho;
    for (int io = 1; io <= cf.norbs; ++io)
      for (int is = 1; is <= cf.nspin; ++is) {
        if (n == 64 && io == 2) continue;
        const Dense a = fock_operator(cf.norbs, cf.nspin, io, is);
        const Dense pa = load_projected(s, io, is, g);
        const Dense b = random_dense(n, n, g);
        const CooList bl = shuffled(random_list(n, n, 0.4, g), g);
        const Dense bld = to_dense(bl, n, n);
        CooList cp = shuffled(random_list(n, n, 0.3, g), g);
        // The two entries at this position start from different values and are updated
        // independently, each receiving the full product element. The added one starts at 1 + i,
        // so it should end as kBeta * (1 + i) = -1.1 + 0.5i plus kAlpha times the product there. A
        // kernel that merged or split duplicates would fail here.
        cp.r.push_back(cp.r[0]);  // a position listed twice
        cp.c.push_back(cp.c[0]);
        cp.v.push_back(cplx(1, 1));
        Dense w(n);
        // Filled once for each mode, not before each call, so the first call sees this value and
        // later ones see whatever their predecessor left behind.
        for (auto& x : w.a) x = cplx(-7, 7);  // stale work
        // Compares the updated values entry by entry, at the listed positions alone. The row and
        // column indices count from 1, as does Dense, while k counts from 0. An ASSERT in here
        // ends the lambda, not the test around it.
        auto check = [&](const CV& got, const Dense& want_prod, const std::string& at) {
          for (int k = 0; k < cp.nnz(); ++k) {
            const cplx want = kBeta * cp.v[k] + kAlpha * want_prod(cp.r[k], cp.c[k]);
            ASSERT_LT(std::abs(got[k] - want), 1e-12) << at << " entry " << k;
          }
        };
        for (char side : kSides)
          for (char ta : kOpLetters)
            for (char tb : all) {
              const bool left = (side == 'L' || side == 'l');
              const std::string at = "n=" + std::to_string(n) + " " + side + ta + tb;
              // Same operand order as in reference, but without alpha and beta: check applies
              // those to the starting value of each listed entry, since there is no dense C here.
              auto prod = [&](const Dense& aa, const Dense& bb) {
                return left ? mul(op(aa, ta), op(bb, tb)) : mul(op(bb, tb), op(aa, ta));
              };
              CV cv = cp.v;
              zamsmm2_coo(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, cv.data(), cp.nnz(),
                          cp.r.data(), cp.c.data(), w.data(), n);
              check(cv, prod(a, b), "zamsmm2_coo " + at);
              cv = cp.v;
              zamsmm2_coo_proj(s, side, ta, tb, io, is, kAlpha, b.data(), n, kBeta, cv.data(),
                               cp.nnz(), cp.r.data(), cp.c.data(), w.data(), n);
              check(cv, prod(pa, b), "zamsmm2_coo_proj " + at);
              const char utb = static_cast<char>(std::toupper(tb));
              // Leaves the rest of the loop body, so calls that should also see 'T' and 'R' for B
              // belong above this line.
              if (utb != 'N' && utb != 'C') continue;  // a list B takes 'N', 'C'
              cv = cp.v;
              zamsmm1_coo(s, side, ta, tb, io, is, kAlpha, bl.v.data(), bl.nnz(), bl.r.data(),
                          bl.c.data(), kBeta, cv.data(), cp.nnz(), cp.r.data(), cp.c.data(),
                          w.data(), n);
              check(cv, prod(a, bld), "zamsmm1_coo " + at);
              cv = cp.v;
              zamsmm1_coo_proj(s, side, ta, tb, io, is, kAlpha, bl.v.data(), bl.nnz(), bl.r.data(),
                               bl.c.data(), kBeta, cv.data(), cp.nnz(), cp.r.data(), cp.c.data(),
                               w.data(), n);
              check(cv, prod(pa, bld), "zamsmm1_coo_proj " + at);
            }
      }
  }
}

// The letters 'x', 'y', 'z' are invalid on purpose: a call that reached the letter checks would
// report them, and the captured report is compared with an empty string at the end. cv serves as
// both B and C in some calls, which works because one of the two counts is 0.
TEST(OperatorProduct, EmptyListsScaleOrLeaveC) {
  State s;
  testing::load_fock_operators(s, 1, 2);
  const std::vector<int32_t> r = {1}, c = {2};
  CV cv = {cplx(2, 1)};
  Dense w(4), cd(4);
  cd(3, 3) = cplx(1, 2);
  ReportCapture cap;
  // Empty target: nothing happens, not even the letter checks.
  zamsmm1_coo(s, 'x', 'y', 'z', 1, 1, kAlpha, cv.data(), 1, r.data(), c.data(), kBeta, cv.data(), 0,
              r.data(), c.data(), w.data(), 4);
  EXPECT_EQ(cv[0], cplx(2, 1));
  zamsmm2_coo(s, 'x', 'y', 'z', 1, 1, kAlpha, cd.data(), 4, kBeta, cv.data(), 0, r.data(), c.data(),
              w.data(), 4);
  EXPECT_EQ(cv[0], cplx(2, 1));
  // Empty B: C scaled by beta.
  zamsmm1_coo(s, 'x', 'y', 'z', 1, 1, kAlpha, cv.data(), 0, r.data(), c.data(), kBeta, cv.data(), 1,
              r.data(), c.data(), w.data(), 4);
  // The target is scaled even though there is no product to add: (-0.3 + 0.8i)(2 + i) = -1.4 +
  // 1.3i. The letters are still not looked at.
  EXPECT_EQ(cv[0], kBeta * cplx(2, 1));
  zamsmm_coo(s, 'x', 'y', 'z', 1, 1, kAlpha, cv.data(), 0, r.data(), c.data(), kBeta, cd.data(), 4,
             w.data(), 4);
  // The same rule with a dense target: (-0.3 + 0.8i)(1 + 2i) = -1.9 + 0.2i.
  EXPECT_EQ(cd(3, 3), kBeta * cplx(1, 2));
  EXPECT_EQ(cap.str(), "");
}

// ------------------------------------------------------------ physics

// {a_i, a_j^+} = delta_ij and {a_i, a_j} = 0 for every pair of modes, with
// the creation operator made by the kernels themselves (a^T times the
// identity) and the products taken in dense and in coordinate form.
TEST(OperatorProduct, AnticommutatorsOfTheModes) {
  for (const auto& cf : {Config{2, 2}, Config{3, 2}}) {
    State s;
    testing::load_fock_operators(s, cf.norbs, cf.nspin);
    const int n = s.info1.nrho;
    const Dense id = identity(n);
    Dense w(n);
    std::vector<std::pair<int, int>> modes;
    for (int io = 1; io <= cf.norbs; ++io)
      for (int is = 1; is <= cf.nspin; ++is) modes.emplace_back(io, is);
    for (auto [oj, sj] : modes) {
      Dense adag(n), aj(n);  // a_j^+ = a_j^T * 1, a_j = 1 * a_j
      // Multiplying by the identity turns the kernel's action into an explicit matrix. Here the
      // operator acts from the left with 'C', in the next call from the right with 'N', so both
      // sides take part. Beta is 0, so nothing but the product remains.
      zamsmm1(s, 'L', 'C', 'N', oj, sj, 1.0, id.data(), n, 0.0, adag.data(), n);
      zamsmm1(s, 'R', 'N', 'N', oj, sj, 1.0, id.data(), n, 0.0, aj.data(), n);
      CooList adag_l;  // a_j^+ in coordinate form
      for (int c = 1; c <= n; ++c)
        for (int r = 1; r <= n; ++r)
          if (adag(r, c) != cplx(0, 0)) {
            adag_l.r.push_back(r);
            adag_l.c.push_back(c);
            adag_l.v.push_back(adag(r, c));
          }
      for (auto [oi, si] : modes) {
        const bool same = (oi == oj && si == sj);
        // dense: a_i a_j^+ + a_j^+ a_i
        Dense ac(n);
        // The first call uses beta 0 to set ac to a_i a_j^+, the second uses beta 1 to add a_j^+
        // a_i; the betas cannot be exchanged. For i = j, a basis state with the mode empty gets
        // its 1 from the first term and an occupied one from the second, which gives the identity.
        zamsmm1(s, 'L', 'N', 'N', oi, si, 1.0, adag.data(), n, 0.0, ac.data(), n);
        zamsmm1(s, 'R', 'N', 'N', oi, si, 1.0, adag.data(), n, 1.0, ac.data(), n);
        // Compared with exactly 0, without a tolerance: the entries are 0, 1 or -1, and their
        // products and sums are exact in floating point.
        EXPECT_EQ(max_diff(ac, same ? id : Dense(n)), 0.0) << oi << si << oj << sj;
        // coordinate: the same from the list form of a_j^+
        Dense acl(n);
        zamsmm_coo(s, 'L', 'N', 'N', oi, si, 1.0, adag_l.v.data(), adag_l.nnz(), adag_l.r.data(),
                   adag_l.c.data(), 0.0, acl.data(), n, w.data(), n);
        zamsmm_coo(s, 'R', 'N', 'N', oi, si, 1.0, adag_l.v.data(), adag_l.nnz(), adag_l.r.data(),
                   adag_l.c.data(), 1.0, acl.data(), n, w.data(), n);
        EXPECT_EQ(max_diff(acl, same ? id : Dense(n)), 0.0) << oi << si << oj << sj;
        // {a_i, a_j} = 0
        Dense aa(n);
        // Zero is expected for i = j as well, since removing the same particle twice gives
        // nothing.
        zamsmm1(s, 'L', 'N', 'N', oi, si, 1.0, aj.data(), n, 0.0, aa.data(), n);
        zamsmm1(s, 'R', 'N', 'N', oi, si, 1.0, aj.data(), n, 1.0, aa.data(), n);
        EXPECT_EQ(max_diff(aa, Dense(n)), 0.0) << oi << si << oj << sj;
      }
    }
  }
}

// ------------------------------------------------------------ scratch and threads

TEST(OperatorProduct, SerialScratchIsLeftZeroAndWorkHoldsTheProduct) {
  std::mt19937 g(33);
  State s;
  testing::load_fock_operators(s, 2, 2);
  const int n = 16;
  // The scratch is allocated and filled with nonzero values before the call, so zeros found
  // afterwards must come from the call and not from a fresh allocation.
  s.tmpmatmod.amsmm.opb.allocate(n, n);
  s.tmpmatmod.amsmm.prod.allocate(n, n);
  s.tmpmatmod.amsmm.opb.fill(cplx(3, 3));
  s.tmpmatmod.amsmm.prod.fill(cplx(4, 4));
  const Dense b = random_dense(n, n, g);
  Dense c(n);
  zamsmm1(s, 'R', 'C', 'C', 2, 1, kAlpha, b.data(), n, 0.0, c.data(), n);
  for (const auto& x : s.tmpmatmod.amsmm.opb) EXPECT_EQ(x, cplx(0, 0));
  for (const auto& x : s.tmpmatmod.amsmm.prod) EXPECT_EQ(x, cplx(0, 0));
  // The per-thread form leaves op(B) in W1 and the unscaled product in W2.
  Dense w1(n), w2(n);
  zamsmm1_omp(s, 'L', 'N', 'C', 2, 1, kAlpha, b.data(), n, 0.0, c.data(), n, w1.data(), n,
              w2.data(), n);
  // W1 is compared exactly because op(B) merely moves and conjugates elements. W2 holds computed
  // sums and needs a tolerance; its reference has no kAlpha, so the scaling must happen on the way
  // into C.
  EXPECT_EQ(max_diff(w1, op(b, 'C')), 0.0);
  EXPECT_LT(max_diff(w2, mul(fock_operator(2, 2, 2, 1), op(b, 'C'))), 1e-13);
}

// Each thread passes its own slices of the per-thread arrays: a call writes
// its slice and nothing else, and concurrent calls give the serial result.
TEST(OperatorProduct, PerThreadCallsTouchOnlyTheirSlice) {
  std::mt19937 g(34);
  State s;
  testing::load_fock_operators(s, 3, 2);
  const int n = s.info1.nrho, nth = 4;
  // the threads' work, slice k for thread k - 1
  struct {
    // The last index selects the slice, and ptr(1, 1, k) is the address of its first element. A
    // slice is n * n = 4096 consecutive elements, so a write past its end would land in the next
    // one.
    Array<cplx, 3> w1, w2, wc;
  } t;
  t.w1.allocate(n, n, nth);
  t.w2.allocate(n, n, nth);
  t.wc.allocate(n, n, nth);
  const cplx sentinel(12345, -6789);
  const Dense b = random_dense(n, n, g), c0 = random_dense(n, n, g);
  const CooList bl = shuffled(random_list(n, n, 0.3, g), g);
  CooList cp = shuffled(random_list(n, n, 0.3, g), g);
  const Dense a = fock_operator(3, 2, 2, 2);

  // One call on slice 3: the other slices keep the sentinel.
  t.w1.fill(sentinel);
  t.w2.fill(sentinel);
  t.wc.fill(sentinel);
  Dense c = c0;
  // Slice 3 of 4 has a neighbour on either side, so writes before its start and past its end both
  // hit a sentinel.
  zamsmm1_omp(s, 'R', 'N', 'C', 2, 2, kAlpha, b.data(), n, kBeta, c.data(), n,
              t.w1.ptr(1, 1, 3), n, t.w2.ptr(1, 1, 3), n);
  CV cv = cp.v;
  zamsmm1_coo(s, 'L', 'C', 'N', 2, 2, kAlpha, bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(),
              kBeta, cv.data(), cp.nnz(), cp.r.data(), cp.c.data(), t.wc.ptr(1, 1, 3), n);
  Dense cd = c0;
  zamsmm_coo(s, 'R', 'N', 'N', 2, 2, kAlpha, bl.v.data(), bl.nnz(), bl.r.data(), bl.c.data(), kBeta,
             cd.data(), n, t.wc.ptr(1, 1, 3), n);
  for (int k = 1; k <= nth; ++k) {
    if (k == 3) continue;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(t.w1(i, j, k), sentinel);
        ASSERT_EQ(t.w2(i, j, k), sentinel);
        ASSERT_EQ(t.wc(i, j, k), sentinel);
      }
  }
  const Dense want = reference(a, 'R', 'N', 'C', b, c0);
  EXPECT_LT(max_diff(c, want), 1e-12);

  // All slices at once from a thread team, each thread with its own target.
  std::vector<Dense> results(nth, Dense(n));
  std::vector<CV> pattern_results(nth, cp.v);
#pragma omp parallel num_threads(nth)
  {
    // Thread numbers start at 0 and slices at 1. Side and mode follow from k: slice 1 takes 'L'
    // with mode (2, 2), 2 takes 'R' with (3, 1), 3 takes 'L' with (1, 2) and 4 takes 'R' with (2,
    // 1). With four different modes, threads that shared scratch would spoil each other's results.
    const int k = omp_get_thread_num() + 1;
    const char side = (k % 2) ? 'L' : 'R';
    // Repeating makes it likelier that the calls of different threads overlap in time. The targets
    // are reset in each round, so the final values equal those of a single round.
    for (int rep = 0; rep < 20; ++rep) {
      results[k - 1] = c0;
      zamsmm1_omp(s, side, 'C', 'N', 1 + k % 3, 1 + k % 2, kAlpha, b.data(), n, kBeta,
                  results[k - 1].data(), n, t.w1.ptr(1, 1, k), n, t.w2.ptr(1, 1, k),
                  n);
      pattern_results[k - 1] = cp.v;
      zamsmm1_coo(s, side, 'N', 'C', 1 + k % 3, 1 + k % 2, kAlpha, bl.v.data(), bl.nnz(),
                  bl.r.data(), bl.c.data(), kBeta, pattern_results[k - 1].data(), cp.nnz(),
                  cp.r.data(), cp.c.data(), t.wc.ptr(1, 1, k), n);
      // Continues from the values zamsmm1_coo has just left, without a reset, so the two updates
      // are chained. The work argument is null here, so this call must get by without it.
      zamsmm2_coo(s, side, 'N', 'T', 1 + k % 3, 1 + k % 2, kAlpha, b.data(), n, kBeta,
                  pattern_results[k - 1].data(), cp.nnz(), cp.r.data(), cp.c.data(), nullptr, n);
    }
  }
  const Dense bld = to_dense(bl, n, n);
  for (int k = 1; k <= nth; ++k) {
    // The choice of side, mode and letters repeats the formulas of the parallel region; a change
    // there has to be made here too.
    const char side = (k % 2) ? 'L' : 'R';
    const Dense ak = fock_operator(3, 2, 1 + k % 3, 1 + k % 2);
    EXPECT_LT(max_diff(results[k - 1], reference(ak, side, 'C', 'N', b, c0)), 1e-12) << k;
    const Dense p1 = side == 'L' ? mul(ak, op(bld, 'C')) : mul(op(bld, 'C'), ak);
    const Dense p2 = side == 'L' ? mul(ak, op(b, 'T')) : mul(op(b, 'T'), ak);
    for (int e = 0; e < cp.nnz(); ++e) {
      // Follows the two chained calls: the end value is beta^2 * v + alpha * beta * p1 + alpha *
      // p2. The tolerance is wider than for a single call because the rounding of two updates adds
      // up.
      const cplx step1 = kBeta * cp.v[e] + kAlpha * p1(cp.r[e], cp.c[e]);
      const cplx want2 = kBeta * step1 + kAlpha * p2(cp.r[e], cp.c[e]);
      EXPECT_LT(std::abs(pattern_results[k - 1][e] - want2), 1e-11) << k;
    }
  }
}

// The operator has the single entry i at (1, 2). Its adjoint has -i at (2, 1), whereas a plain
// transpose would leave +i there. The sign operators are real and cannot show this difference.
TEST(OperatorProduct, ProjectedCreationConjugatesTheValues) {
  State s;
  testing::load_fock_operators(s, 1, 2);
  testing::allocate_projected(s);  // nams 2
  auto& m = s.matmod;
  m.nnz_ams(1, 1) = 1;
  m.row_ams(1, 1, 1) = 1;
  m.col_ams(1, 1, 1) = 2;
  m.cval_ams(1, 1, 1) = cplx(0, 1);
  const Dense id = identity(4);
  Dense c(4);
  zamsmm1_proj(s, 'L', 'C', 'N', 1, 1, 1.0, id.data(), 4, 0.0, c.data(), 4);
  EXPECT_EQ(c(2, 1), cplx(0, -1));
  // Clearing the entry already checked lets one comparison with the zero matrix cover the other
  // 15.
  c(2, 1) = 0;
  EXPECT_EQ(max_diff(c, Dense(4)), 0.0);
}

// ------------------------------------------------------------ refusals

TEST(OperatorRefusal, EachPrintsItsLinesAndStops) {
  State s;
  testing::load_fock_operators(s, 1, 2);
  std::mt19937 g(35);
  // Called for the tables it fills, not for the dense matrix it returns. The refused calls all use
  // mode (1, 1).
  load_projected(s, 1, 1, g);
  load_csr(s);
  const int n = 4;
  Dense b(n), c(n), w(n), w2(n);
  std::vector<double> d(n * n);
  const std::vector<int32_t> r = {1}, cc = {1};
  CV v = {cplx(1, 0)};
  const auto L = [](char ch) { return std::string(1, ch); };
  std::vector<Refusal> table;
  // The dense family: dimension lines (no empty line), then the letters.
  for (const std::string name : {"zamsmm1", "zamsmm1_omp", "zamsmm1_proj"}) {
    // The name is captured by value because the loop variable is gone by the time the table is
    // run. The matrices and the state are captured by reference and outlive the table. The [=]
    // lambdas below each hold a copy of call.
    auto call = [&, name](char sd, char ta, char tb, int ldb, int ldc) {
      if (name == "zamsmm1")
        zamsmm1(s, sd, ta, tb, 1, 1, 1.0, b.data(), ldb, 0.0, c.data(), ldc);
      else if (name == "zamsmm1_omp")
        zamsmm1_omp(s, sd, ta, tb, 1, 1, 1.0, b.data(), ldb, 0.0, c.data(), ldc, w.data(), n,
                    w2.data(), n);
      else
        zamsmm1_proj(s, sd, ta, tb, 1, 1, 1.0, b.data(), ldb, 0.0, c.data(), ldc);
    };
    // The letters 'x' are invalid too, but the expected text has just the dimension lines, so the
    // dimensions must be checked first. ldb = 5 is larger than nrho = 4 and is still refused.
    table.push_back({"dimension", [=] { call('T', 'x', 'x', n + 1, n); },
                     report_line(false, name + ": error matrix dimension") +
                         report_line(false, name + ": nrho = ", n, " ldb = ", n + 1, " ldc = ",
                                     n)});
    table.push_back({"transa", [=] { call('L', 'T', 'N', n, n); },
                     report_line(true, " error input for transa in " + name, L('T'))});
    // A lower-case letter has to appear in the message as it was passed, not converted to upper
    // case.
    table.push_back({"transb", [=] { call('L', 'n', 't', n, n); },
                     report_line(true, " error input for transb in " + name, L('t'))});
    table.push_back({"sidea", [=] { call('x', 'c', 'C', n, n); },
                     report_line(true, " error input for sidea in " + name, L('x'))});
  }
  table.push_back({"zamsmm transa",
                   [&] { zamsmm(s, 'L', 'R', 'N', 1, 1, 1.0, b.data(), n, 0.0, c.data(), n); },
                   report_line(true, " error input for transa in zamsmm", L('R'))});
  table.push_back({"zamsmm transb",
                   [&] { zamsmm(s, 'L', 'N', 'T', 1, 1, 1.0, b.data(), n, 0.0, c.data(), n); },
                   report_line(true, " error input for transb in zamsmm", L('T'))});
  table.push_back({"zamsmm sidea",
                   [&] { zamsmm(s, 'Q', 'N', 'N', 1, 1, 1.0, b.data(), n, 0.0, c.data(), n); },
                   report_line(true, " error input for sidea in zamsmm", L('Q'))});
  table.push_back({"spa dimension",
                   [&] {
                     zamsmm_spa_omp(s, 'L', 'N', 'N', 1, 1, 1.0, b.data(), n, 0.0, c.data(), n + 2,
                                    d.data(), n, d.data(), n, d.data(), n, d.data(), n);
                   },
                   report_line(false, "zamsmm_spa_omp: error matrix dimension") +
                       report_line(false, "zamsmm_spa_omp: nrho = ", n, " ldb = ", n, " ldc = ",
                                   n + 2)});
  // This routine reports a bad side as a case number, -1, and not as the letter. It has no row for
  // transa, because it accepts other letters there.
  table.push_back({"spa case",
                   [&] {
                     zamsmm_spa_omp(s, 'X', 'N', 'N', 1, 1, 1.0, b.data(), n, 0.0, c.data(), n,
                                    d.data(), n, d.data(), n, d.data(), n, d.data(), n);
                   },
                   report_line(true, "zamsmm_spa_omp: wrong case found ", -1)});
  // The coordinate families.
  for (const std::string name : {"zamsmm_coo", "zamsmm_coo_proj"}) {
    auto call = [&, name](char sd, char ta, char tb, int nnzb, int ldc) {
      if (name == "zamsmm_coo")
        zamsmm_coo(s, sd, ta, tb, 1, 1, 1.0, v.data(), nnzb, r.data(), cc.data(), 0.0, c.data(),
                   ldc, w.data(), n);
      else
        zamsmm_coo_proj(s, sd, ta, tb, 1, 1, 1.0, v.data(), nnzb, r.data(), cc.data(), 0.0,
                        c.data(), ldc, w.data(), n);
    };
    table.push_back({"coo dimension", [=] { call('L', 'N', 'N', 1, n - 1); },
                     report_line(false, name + ": error matrix dimension") +
                         report_line(false, name + ": nrho = ", n, " ldc = ", n - 1)});
    // All three letters are wrong as well, so the single expected line fixes the order: the count
    // is checked before the letters.
    table.push_back({"coo nnz", [=] { call('x', 'x', 'x', -2, n); },
                     report_line(true, name + ": error, negative nnz_b found ", -2)});
    table.push_back({"coo transa", [=] { call('L', 't', 'N', 1, n); },
                     report_line(true, name + ": error input for transa ", L('t'))});
    table.push_back({"coo transb", [=] { call('L', 'N', 'R', 1, n); },
                     report_line(true, name + ": error input for transb ", L('R'))});
    table.push_back({"coo sidea", [=] { call('U', 'N', 'C', 1, n); },
                     report_line(true, name + ": error input for sidea ", L('U'))});
  }
  for (const std::string name : {"zamsmm1_coo", "zamsmm1_coo_proj"}) {
    auto call = [&, name](char sd, char ta, char tb, int nnzb, int nnzc) {
      CV cv(1);
      if (name == "zamsmm1_coo")
        zamsmm1_coo(s, sd, ta, tb, 1, 1, 1.0, v.data(), nnzb, r.data(), cc.data(), 0.0, cv.data(),
                    nnzc, r.data(), cc.data(), w.data(), n);
      else
        zamsmm1_coo_proj(s, sd, ta, tb, 1, 1, 1.0, v.data(), nnzb, r.data(), cc.data(), 0.0,
                         cv.data(), nnzc, r.data(), cc.data(), w.data(), n);
    };
    // Both counts are negative, and the line for nnz_c alone is expected, so the target's count is
    // checked before that of B.
    table.push_back({"coo1 nnz_c", [=] { call('L', 'N', 'N', -5, -1); },
                     report_line(true, name + ": error, negative nnz_c found ", -1)});
    table.push_back({"coo1 nnz_b", [=] { call('x', 'N', 'N', -5, 1); },
                     report_line(true, name + ": error, negative nnz_b found ", -5)});
    table.push_back({"coo1 transa", [=] { call('L', 'r', 'N', 1, 1); },
                     report_line(true, name + ": error input for transa ", L('r'))});
    table.push_back({"coo1 transb", [=] { call('L', 'N', 'T', 1, 1); },
                     report_line(true, name + ": error input for transb ", L('T'))});
    table.push_back({"coo1 sidea", [=] { call('c', 'N', 'N', 1, 1); },
                     report_line(true, name + ": error input for sidea ", L('c'))});
  }
  for (const std::string name : {"zamsmm2_coo", "zamsmm2_coo_proj"}) {
    auto call = [&, name](char sd, char ta, char tb, int nnzc) {
      CV cv(1);
      if (name == "zamsmm2_coo")
        zamsmm2_coo(s, sd, ta, tb, 1, 1, 1.0, b.data(), n, 0.0, cv.data(), nnzc, r.data(),
                    cc.data(), w.data(), n);
      else
        zamsmm2_coo_proj(s, sd, ta, tb, 1, 1, 1.0, b.data(), n, 0.0, cv.data(), nnzc, r.data(),
                         cc.data(), w.data(), n);
    };
    table.push_back({"coo2 nnz_c", [=] { call('L', 'N', 'N', -3); },
                     report_line(true, name + ": error, negative nnz_c found ", -3)});
    // The side is wrong too, which fixes transa as the first of the two to be reported.
    table.push_back({"coo2 transa", [=] { call('x', 'T', 'N', 1); },
                     report_line(true, name + ": error input for transa ", L('T'))});
    table.push_back({"coo2 sidea", [=] { call('x', 'N', 'N', 1); },
                     report_line(true, name + ": error input for sidea ", L('x'))});
    // The line names zmat_a2b_dns and calls the letter transa, whichever of the two routines was
    // called, so the refusal of a bad transb comes from that routine and not from the kernel.
    table.push_back({"coo2 transb", [=] { call('R', 'N', 'V', 1); },
                     report_line(true, "zmat_a2b_dns: error! unknown input transa ", L('V'))});
  }
  // The stored calls refer to the locals above, so the table has to be run before this function
  // returns.
  expect_refusals(table);
}

}  // namespace
}  // namespace tirk
