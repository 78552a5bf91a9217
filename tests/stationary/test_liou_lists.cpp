// The real Liouville-space operator lists of the transposed BiCG product:
// every list acts as the dense superoperator of its operator (and its
// transpose as the transposed one), the folds express maps on Hermitian
// matrices through their lower triangle, the copies land where they belong,
// and a list that disagrees with its dense count stops the set-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "module/state.hpp"
#include "stationary/liou_lists.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/liouville_bicg.hpp"

namespace tirk {
namespace {

using DV = std::vector<double>;
using testing::report_line;

struct Lists {
  State s;
  int n = 0;
  Lists(int norbs, int nspin, int nthreads = 1) {
    testing::load_fock_operators(s, norbs, nspin);
    n = s.info1.nrho;
    s.info1.nsgn = 2;
    s.matmod_omp.nthreads_omp = nthreads;
  }
  // op(a) as a dense real matrix: a^T for isgn 1, a for isgn 2.
  DV op(int io, int is, int isgn) const {
    DV m(static_cast<size_t>(n) * n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        m[(i - 1) + static_cast<size_t>(j - 1) * n] = isgn == 2 ? s.matmod.amsall(i, j, io, is) : s.matmod.amsall(j, i, io, is);
    return m;
  }
  // The list applied with ams_dcoogemv.
  DV apply(int io, int is, int isgn, int side, int form, char trans, const DV& x) const {
    const auto& ax = s.auxmod;
    DV y(x.size(), 7.0);
    ams_dcoogemv(trans, n * n, ax.lvalams.ptr(1, io, is, isgn, side, form), ax.lrowams.ptr(1, io, is, isgn, side, form),
                 ax.lcolams.ptr(1, io, is, isgn, side, form), ax.lenams(io, is, isgn, side, form), x.data(), y.data());
    return y;
  }
};

using DenseBuilder = void (*)(int, const double*, int, double*, int);

DV dense_apply(DenseBuilder f, int n, const DV& op, char trans, const DV& x) {
  const int n2 = n * n;
  DV L(static_cast<size_t>(n2) * n2);
  f(n, op.data(), n, L.data(), n2);
  DV y(static_cast<size_t>(n2), 0.0);
  for (int j = 0; j < n2; ++j)
    for (int i = 0; i < n2; ++i) {
      const double l = L[i + static_cast<size_t>(j) * n2];
      if (trans == 'N') y[static_cast<size_t>(i)] += l * x[static_cast<size_t>(j)];
      else y[static_cast<size_t>(j)] += l * x[static_cast<size_t>(i)];
    }
  return y;
}

double max_diff(const DV& a, const DV& b) {
  double d = 0.0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

DV random_vector(size_t n, std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  DV v(n);
  for (auto& x : v) x = u(g);
  return v;
}

TEST(OperatorListSetup, ListsActAsTheDenseSuperoperators) {
  struct Kind {
    int side, form;
    DenseBuilder dense;
  };
  const Kind kinds[] = {{1, 1, h2lmln}, {2, 1, h2lmrn}, {1, 2, h2lmlt}, {2, 2, h2lmrt}};
  std::mt19937 g(2);
  for (auto [norbs, nspin] : {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 2}, std::pair{3, 1}}) {
    Lists l(norbs, nspin);
    ReportCapture cap;
    pre_atrx_bicg(l.s);
    const int n = l.n, nams = l.s.info4.nams;
    EXPECT_EQ(l.s.info4.nlams, nams * n);
    EXPECT_EQ(cap.str(), report_line(true, " maximal non-zero elements for lams ", nams * n) +
                             report_line(false, " nrho * nams                        ", n * nams) +
                             report_line(false, " # of all elements                  ", int64_t{n} * n * n * n) +
                             "\n" + report_line(false, " h2lams completed succesfully "));
    const DV x = random_vector(static_cast<size_t>(n) * n, g);
    for (int io = 1; io <= norbs; ++io)
      for (int is = 1; is <= nspin; ++is)
        for (int isgn : {1, 2})
          for (const Kind& k : kinds) {
            EXPECT_EQ(l.s.auxmod.lenams(io, is, isgn, k.side, k.form), nams * n);
            const DV op = l.op(io, is, isgn);
            for (char t : {'N', 'T'})
              EXPECT_LT(max_diff(l.apply(io, is, isgn, k.side, k.form, t, x), dense_apply(k.dense, n, op, t, x)), 1e-14)
                  << norbs << nspin << " " << io << is << isgn << k.side << k.form << t;
          }
    // a second build refills the same arrays
    ReportCapture again;
    pre_atrx_bicg(l.s);
    EXPECT_EQ(again.str(), cap.str());
  }
}

TEST(OperatorListSetup, TwoByTwoExample) {
  Lists l(1, 1);  // a = |0><1|: its nonzero at (1, 2)
  ReportCapture quiet;
  pre_atrx_bicg(l.s);
  const auto& ax = l.s.auxmod;
  auto entries = [&](int isgn) {
    std::vector<std::array<int, 2>> e;
    for (int k = 1; k <= ax.lenams(1, 1, isgn, 1, 1); ++k)
      e.push_back({ax.lrowams(k, 1, 1, isgn, 1, 1), ax.lcolams(k, 1, 1, isgn, 1, 1)});
    return e;
  };
  EXPECT_EQ(entries(2), (std::vector<std::array<int, 2>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(entries(1), (std::vector<std::array<int, 2>>{{2, 1}, {4, 3}}));
}

// A list folded by mode 0 (1) acting on the lower triangle alone gives what
// the list gives on the symmetric (antisymmetric) matrix that the triangle
// stands for; mode 2 removes the rows of the upper triangle.
TEST(OperatorListSetup, FoldsCarryHermitianPartsThroughTheLowerTriangle) {
  std::mt19937 g(5);
  Lists l(2, 1, 3);
  ReportCapture quiet;
  pre_atrx_bicg(l.s);
  // three threads' own copies
  std::array<LiouListCopy, 3> copies;
  for (auto& c : copies) {
    c.rows.allocate(l.s.info4.nlams);
    c.cols.allocate(l.s.info4.nlams);
    c.vals.allocate(l.s.info4.nlams);
  }
  const int n = l.n, n2 = n * n;
  auto at = [n](int i, int j) { return static_cast<size_t>((i - 1) + (j - 1) * n); };
  for (int mode : {0, 1}) {
    DV full(static_cast<size_t>(n2)), lower(full.size(), 0.0);
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) {
        const double v = (i == j && mode == 1) ? 0.0 : std::uniform_real_distribution<double>(-1, 1)(g);
        full[at(i, j)] = v;
        full[at(j, i)] = mode == 0 ? v : -v;
        lower[at(i, j)] = v;
      }
    for (int side : {1, 2})
      for (int form : {1, 2})
        for (int isgn : {1, 2}) {
          modlams(l.s, 1, 1, isgn, side, form, mode);
          const auto& ax = l.s.auxmod;
          DV y(static_cast<size_t>(n2));
          ams_dcoogemv('n', n2, ax.copy.vals.data(), ax.copy.rows.data(), ax.copy.cols.data(), ax.copy.len, lower.data(), y.data());
          EXPECT_LT(max_diff(y, l.apply(1, 1, isgn, side, form, 'N', full)), 1e-14) << mode << side << form << isgn;
          // the per-thread copy of thread 2 is the same, the other copies untouched
          for (auto& c : copies) c.vals.fill(9.0);
          modlams_omp(l.s, 1, 1, isgn, side, form, mode, copies[1]);
          for (int k = 1; k <= ax.copy.len; ++k) {
            ASSERT_EQ(copies[1].vals(k), ax.copy.vals(k));
            ASSERT_EQ(copies[1].cols(k), ax.copy.cols(k));
            ASSERT_EQ(copies[0].vals(k), 9.0);
            ASSERT_EQ(copies[2].vals(k), 9.0);
          }
          EXPECT_EQ(copies[1].len, ax.copy.len);
        }
  }
  // mode 2: the same map with the equations of the upper triangle zeroed;
  // other modes and the plain copies leave the list as it is
  const DV x = random_vector(static_cast<size_t>(n2), g);
  for (int mode : {2, 3, -1}) {
    modlams(l.s, 2, 1, 1, 2, 1, mode);
    const auto& ax = l.s.auxmod;
    DV y(static_cast<size_t>(n2));
    ams_dcoogemv('N', n2, ax.copy.vals.data(), ax.copy.rows.data(), ax.copy.cols.data(), ax.copy.len, x.data(), y.data());
    DV want = l.apply(2, 1, 1, 2, 1, 'N', x);
    if (mode == 2)
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i < j; ++i) want[at(i, j)] = 0.0;
    EXPECT_EQ(y, want) << mode;
  }
  lcpams(l.s, 2, 1, 2, 1, 2);
  lcpams_omp(l.s, 2, 1, 2, 1, 2, copies[2]);
  const auto& ax = l.s.auxmod;
  for (int k = 1; k <= ax.lenams(2, 1, 2, 1, 2); ++k) {
    EXPECT_EQ(ax.copy.rows(k), ax.lrowams(k, 2, 1, 2, 1, 2));
    EXPECT_EQ(copies[2].rows(k), ax.lrowams(k, 2, 1, 2, 1, 2));
    EXPECT_EQ(copies[2].vals(k), ax.lvalams(k, 2, 1, 2, 1, 2));
  }
}

TEST(OperatorListSetup, ListDisagreeingWithItsDenseCountStops) {
  Lists l(1, 2);
  // the dense form gains a nonzero that the coordinate table lacks
  l.s.matmod.amsall(4, 1, 1, 2) = 1.0;
  const std::string out = testing::stop_report([&] { pre_atrx_bicg(l.s); });
  EXPECT_NE(out.find(report_line(false, " error counting in h2laln ", 1, 2, 8, 12)), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - std::string(" error! check h2lams! \n").size()), " error! check h2lams! \n");
}

TEST(OperatorListProduct, TransposeLettersAndEmptyLists) {
  const int32_t row[] = {1, 2, 2}, col[] = {2, 1, 2};
  const double val[] = {2.0, 3.0, -1.0}, x[] = {1.0, 10.0, 100.0};
  double y[3];
  ams_dcoogemv('n', 3, val, row, col, 3, x, y);
  EXPECT_EQ((DV{y, y + 3}), (DV{20.0, 3.0 - 10.0, 0.0}));
  ams_dcoogemv('T', 3, val, row, col, 3, x, y);
  EXPECT_EQ((DV{y, y + 3}), (DV{30.0, 2.0 - 10.0, 0.0}));
  ams_dcoogemv('N', 3, val, row, col, 0, x, y);
  EXPECT_EQ((DV{y, y + 3}), (DV{0.0, 0.0, 0.0}));
  EXPECT_EQ(testing::stop_report([&] { ams_dcoogemv('C', 3, val, row, col, 3, x, y); }),
            report_line(false, "ams_dcoogemv: error! nota = ", false, " conja = ", false));
}

}  // namespace
}  // namespace tirk
