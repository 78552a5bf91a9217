// The propagator tables of the adiabatic mode: the bare propagator against
// its closed form (iL - gamma)^-1 built independently, the time-local
// tables as the time-nonlocal ones on the identity, the self-consistent
// Born tables tending to the bare ones as the coupling vanishes, the
// coordinate lists and sums against the dense tables, and a second call
// that needs longer lists than the first.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "adiabatic/ad_decks.hpp"
#include "adiabatic/prepare_ad.hpp"
#include "base/alloc.hpp"
#include "io/report.hpp"
#include "reservoir/numbering.hpp"
#include "stationary/stat_state.hpp"

namespace tirk {
namespace {

using testing::ad_anderson_deck;
using Dense = std::vector<cplx>;
constexpr cplx ci(0.0, 1.0);

std::unique_ptr<State> tables(const std::string& adiabatic, const std::string& linewidth = "0.5 0.5") {
  std::string deck = ad_anderson_deck(2, adiabatic);
  deck.replace(deck.find("0.5 0.5"), 7, linewidth);
  auto s = testing::state_from_deck(deck);
  ReportCapture quiet;
  prepare_ad(*s);
  return s;
}

// Inverse of an n x n matrix by Gauss-Jordan with partial pivoting.
Dense inverse(Dense a, int n) {
  Dense r(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) r[static_cast<size_t>(i) * (n + 1)] = 1.0;
  auto at = [n](Dense& m, int i, int j) -> cplx& { return m[static_cast<size_t>(i + j * n)]; };
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::abs(at(a, i, c)) > std::abs(at(a, p, c))) p = i;
    for (int j = 0; j < n; ++j) {
      std::swap(at(a, c, j), at(a, p, j));
      std::swap(at(r, c, j), at(r, p, j));
    }
    const cplx piv = at(a, c, c);
    for (int j = 0; j < n; ++j) {
      at(a, c, j) /= piv;
      at(r, c, j) /= piv;
    }
    for (int i = 0; i < n; ++i) {
      if (i == c) continue;
      const cplx f = at(a, i, c);
      for (int j = 0; j < n; ++j) {
        at(a, i, j) -= f * at(a, c, j);
        at(r, i, j) -= f * at(r, c, j);
      }
    }
  }
  return r;
}

Dense matmul(const Dense& a, const Dense& b, int n) {
  Dense c(static_cast<size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) c[static_cast<size_t>(i + j * n)] += a[static_cast<size_t>(i + k * n)] * b[static_cast<size_t>(k + j * n)];
  return c;
}

double max_diff(const cplx* a, const cplx* b, int64_t len) {
  double d = 0.0;
  for (int64_t k = 0; k < len; ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}
double max_abs(const cplx* a, int64_t len) {
  double d = 0.0;
  for (int64_t k = 0; k < len; ++k) d = std::max(d, std::abs(a[k]));
  return d;
}

// Liouville index of (i, j), 0-based: i + n j.  X -> B X is I (x) B, X -> X B
// is B^T (x) I.
Dense left_super(const Dense& b, int n) {
  const int n2 = n * n;
  Dense l(static_cast<size_t>(n2) * n2, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) l[static_cast<size_t>((i + n * j) + (k + n * j) * n2)] = b[static_cast<size_t>(i + k * n)];
  return l;
}
Dense right_super(const Dense& b, int n) {
  const int n2 = n * n;
  Dense l(static_cast<size_t>(n2) * n2, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) l[static_cast<size_t>((i + n * j) + (i + n * k) * n2)] = b[static_cast<size_t>(k + j * n)];
  return l;
}

TEST(PrepareAd, BarePropagatorIsTheResolventOfTheLiouvillian) {
  auto s = tables("lad = T lad_fast = F ncor_fast = 1 lscba_ad = F");
  const Matmod& m = s->matmod;
  const int n = s->info1.nrho, n2 = n * n;
  ASSERT_EQ(s->flagflow.igroundsteady, 1);
  Dense h(static_cast<size_t>(n) * n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) h[static_cast<size_t>(i - 1 + (j - 1) * n)] = m.hs(i, j) + m.dhs(i, j);
  Dense lv = left_super(h, n);
  const Dense rv = right_super(h, n);
  for (size_t e = 0; e < lv.size(); ++e) lv[e] -= rv[e];
  for (int32_t d = 1; d <= s->info1.ndrawer; ++d) {
    ASSERT_EQ(m.mmfff(d), 1);
    const int32_t sg = m.mpm(d), o = m.morbs(d), sp = m.mspin(d), c = m.mcor(d), a = m.ilead(d);
    const cplx gam = m.cgama(o, sp, c, a, sg) + ci * m.dipm(d) * m.eleadinfty(a, sp);
    Dense mres = lv;  // i L - gamma
    for (size_t e = 0; e < mres.size(); ++e) mres[e] *= ci;
    for (int k = 0; k < n2; ++k) mres[static_cast<size_t>(k) * (n2 + 1)] -= gam;
    const Dense g = inverse(mres, n2);
    // op(a): a^H for sign 1
    Dense op(static_cast<size_t>(n) * n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        op[static_cast<size_t>(i - 1 + (j - 1) * n)] = sg == 1 ? std::conj(m.zamsall(j, i, o, sp)) : m.zamsall(i, j, o, sp);
    Dense want_l = matmul(g, left_super(op, n), n2), want_r = matmul(g, right_super(op, n), n2);
    const cplx zcb = -ci * m.cb(o, sp, c, a, sg), zcd = -ci * m.cd(o, sp, c, a, sg);
    for (auto& v : want_l) v *= zcb;
    for (auto& v : want_r) v *= zcd;
    const double scale = max_abs(want_l.data(), static_cast<int64_t>(want_l.size()));
    EXPECT_LT(max_diff(m.zgelvl.ptr(1, 1, d), want_l.data(), want_l.size()), 1e-10 * scale) << d;
    EXPECT_LT(max_diff(m.zgelvr.ptr(1, 1, d), want_r.data(), want_r.size()), 1e-10 * scale) << d;
  }
}

// X -> op(a) X applied to the identity is op(a): the time-local tables are
// the time-nonlocal ones on vec(I), on both routes.
TEST(PrepareAd, TimeLocalTablesAreTheNonlocalOnesOnTheIdentity) {
  for (const char* route : {"lscba_ad = F", "lscba_ad = T"}) {
    auto s = tables(std::string("lad = T lad_fast = F ncor_fast = 1 ") + route);
    const Matmod& m = s->matmod;
    const int n = s->info1.nrho, n2 = n * n;
    for (int32_t d = 1; d <= s->info1.ndrawer; ++d)
      for (int side = 0; side < 2; ++side) {
        const cplx* lv = (side == 0 ? m.zgelvl : m.zgelvr).ptr(1, 1, d);
        const cplx* pop = (side == 0 ? m.zgefnl : m.zgefnr).ptr(1, 1, d);
        Dense y(static_cast<size_t>(n2), 0.0);
        for (int k = 0; k < n; ++k)
          for (int p = 0; p < n2; ++p) y[static_cast<size_t>(p)] += lv[p + static_cast<int64_t>(k * (n + 1)) * n2];
        const double scale = std::max(max_abs(pop, n2), 1e-300);
        EXPECT_LT(max_diff(pop, y.data(), n2), 1e-12 * scale) << route << " drawer " << d << " side " << side;
      }
  }
}

// The self-energy is second order in the coupling and the tables first
// order: relative to the tables, the Born correction vanishes with the
// linewidth.
TEST(PrepareAd, BornTablesTendToTheBareOnesAsTheCouplingVanishes) {
  for (const auto& [lw, lo, hi] : {std::tuple<const char*, double, double>{"0.5 0.5", 1e-3, 1.0},
                                   {"1e-6 1e-6", 0.0, 1e-5}}) {
    auto born = tables("lad = T lad_fast = F ncor_fast = 1 lscba_ad = T", lw);
    auto bare = tables("lad = T lad_fast = F ncor_fast = 1 lscba_ad = F", lw);
    const Matmod& a = born->matmod;
    const Matmod& b = bare->matmod;
    const double rel = max_diff(a.zgelvl.data(), b.zgelvl.data(), a.zgelvl.size()) /
                       max_abs(b.zgelvl.data(), b.zgelvl.size());
    EXPECT_GE(rel, lo) << lw;
    EXPECT_LT(rel, hi) << lw;
  }
}

// Coordinate lists, column starts, sums per system operator and index maps
// against the dense tables.
void expect_lists_match(const State& s) {
  const Matmod& m = s.matmod;
  const int n = s.info1.nrho, n2 = n * n;
  auto check = [](const cplx* dense, int nr, int32_t cnt, const int32_t* r, const int32_t* c, const cplx* v,
                  const char* what) {
    int32_t want = 0;
    for (int64_t e = 0; e < static_cast<int64_t>(nr) * nr; ++e) want += std::abs(dense[e]) > 1e-15;
    ASSERT_EQ(cnt, want) << what;
    for (int32_t k = 0; k < cnt; ++k) {
      EXPECT_EQ(v[k], dense[(r[k] - 1) + static_cast<int64_t>(c[k] - 1) * nr]) << what;
      if (k > 0) {
        EXPECT_TRUE(c[k] > c[k - 1] || (c[k] == c[k - 1] && r[k] > r[k - 1])) << what;
      }
    }
  };
  for (int32_t d = 1; d <= s.info1.ndrawer; ++d) {
    if (m.nnz_lvl(d) > 0)
      check(m.zgelvl.ptr(1, 1, d), n2, m.nnz_lvl(d), m.irow_lvl.ptr(1, d), m.icol_lvl.ptr(1, d), m.cval_lvl.ptr(1, d), "lvl");
    if (m.nnz_lvr(d) > 0)
      check(m.zgelvr.ptr(1, 1, d), n2, m.nnz_lvr(d), m.irow_lvr.ptr(1, d), m.icol_lvr.ptr(1, d), m.cval_lvr.ptr(1, d), "lvr");
    if (m.nnz_zgf(d) > 0) {
      check(m.zgefnl.ptr(1, 1, d), n, m.nnz_zgf(d), m.irow_zgf.ptr(1, d), m.icol_zgf.ptr(1, d), m.cval_zgfl.ptr(1, d), "zgf");
      for (int32_t k = 1; k <= m.nnz_zgf(d); ++k)
        EXPECT_EQ(m.cval_zgfr(k, d), m.zgefnr(m.irow_zgf(k, d), m.icol_zgf(k, d), d));
    }
    int32_t total = 0;
    for (int32_t j = 1; j <= n2; ++j) {
      total += m.nnc_lvl(j, d);
      if (m.nnc_lvl(j, d) == 0) {
        EXPECT_EQ(m.ind_lvl(j, d), -1);
        continue;
      }
      for (int32_t k = m.ind_lvl(j, d); k < m.ind_lvl(j, d) + m.nnc_lvl(j, d); ++k) EXPECT_EQ(m.icol_lvl(k, d), j);
    }
    EXPECT_EQ(total, m.nnz_lvl(d));
  }
  // sums over the drawers of each system operator that the hierarchy keeps
  // slow (lad_fast = F: the fast ones)
  const int32_t want = s.adiabatic.lad_fast ? 1 : 0;
  for (int32_t so = 1; so <= s.info1.nsopr; ++so) {
    Dense sum(static_cast<size_t>(n2) * n2, 0.0);
    for (int32_t d = 1; d <= s.info1.ndrawer; ++d)
      if (m.msopr(d) == so && m.mslow(d) == want)
        for (int64_t e = 0; e < static_cast<int64_t>(sum.size()); ++e) sum[static_cast<size_t>(e)] += m.zgelvl.ptr(1, 1, d)[e];
    EXPECT_LT(max_diff(sum.data(), m.zgelvl_sop.ptr(1, 1, so), sum.size()), 1e-14 * max_abs(sum.data(), sum.size()) + 1e-300);
    if (m.nnz_lvlsop(so) > 0)
      check(m.zgelvl_sop.ptr(1, 1, so), n2, m.nnz_lvlsop(so), m.irow_lvlsop.ptr(1, so), m.icol_lvlsop.ptr(1, so),
            m.cval_lvlsop.ptr(1, so), "lvlsop");
  }
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t k = m.nnrc2v(i, j);
      EXPECT_EQ(m.nlvrow(k), i);
      EXPECT_EQ(m.nlvcol(k), j);
      EXPECT_EQ(m.ncrc2v(j, i), k);
    }
}

TEST(PrepareAd, ListsAndSumsMatchTheDenseTables) {
  auto s = tables("lad = T lad_fast = F ncor_fast = 1");
  expect_lists_match(*s);
  EXPECT_GT(s->matmod.nnz_lvlsop(1), 0);
}

// A later call with another Hamiltonian may need longer lists than the
// first made: they grow instead of being overrun.
TEST(PrepareAd, RepeatedCallEnlargesItsLists) {
  auto s = tables("lad = T lad_fast = F ncor_fast = 1 lscba_ad = F");
  Matmod& m = s->matmod;
  const int32_t nd = s->info1.ndrawer, ns = s->info1.nsopr;
  // as if the first call had found one entry per table
  for (I2* a : {&m.irow_lvl, &m.icol_lvl, &m.irow_lvr, &m.icol_lvr, &m.irow_zgf, &m.icol_zgf}) {
    release(*a);
    request(*a, "short", 1, nd);
  }
  for (Z2* a : {&m.cval_lvl, &m.cval_lvr, &m.cval_zgfl, &m.cval_zgfr}) {
    release(*a);
    request(*a, "short", 1, nd);
  }
  for (I2* a : {&m.irow_lvlsop, &m.icol_lvlsop}) {
    release(*a);
    request(*a, "short", 1, ns);
  }
  release(m.cval_lvlsop);
  request(m.cval_lvlsop, "short", 1, ns);
  // and the Hamiltonian has changed since: a transverse field couples the
  // two spin states
  const int n = s->info1.nrho;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      if (i != j) m.hs(i, j) += 0.05 * (std::abs(m.zamsall(i, j, 1, 1)) + std::abs(m.zamsall(j, i, 1, 1)));
  {
    ReportCapture quiet;
    prepare_ad(*s);
  }
  EXPECT_GT(m.irow_lvl.extent(1), 1);
  expect_lists_match(*s);
}

}  // namespace
}  // namespace tirk
