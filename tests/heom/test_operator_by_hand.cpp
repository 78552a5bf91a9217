// A hierarchy operator built by hand, without a deck or a job's state: one
// spinless orbital (nrho 2) coupled to one lead through one expansion term,
// so two drawers (sign 1 and sign 2) and ADOs 1 (tier 1), 2 = {drawer 1} and
// 3 = {drawer 2} (tier 2, the top).  Its context is filled from the narrow
// input with a hand-written coupling list, and each term of the time
// derivative is checked against 2 x 2 matrix algebra written out here:
//   own       -i[H, x_i] + gamma_i x_i, gamma_i the damping of its drawers
//             (rate plus i dipm times the lead shift);
//   lower     -i f cb op(a) x_1 + i r cd x_1 op(a) (op(a) = a^T for a drawer
//             of sign 1), the partner read as x_1^H when stored conjugate;
//   higher    ADO 1 takes G + G^H with G = -i f a x_2 + i r x_2 a;
//   same      f theta x_2 (same-tier term);
//   truncated the top tier's virtual ADO X of drawers {1, 2}, solved from
//             gq X - i[H, X] = -S (S its lower terms from x_2 and x_3), enters
//             ADO 2 as -i fq a^T X + i rq X a^T.
// The virtual ADO is solved here by Gaussian elimination of the 4 x 4
// system, the operator takes it from the eigen-data of the Liouvillian.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "base/ado_store.hpp"
#include "heom/operator.hpp"
#include "heom/trun.hpp"

namespace tirk {
namespace {

using M = std::array<cplx, 4>;  // 2 x 2, column-major
constexpr cplx I(0.0, 1.0);

M mul(const M& a, const M& b) {
  M c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) c[i + 2 * j] += a[i + 2 * k] * b[k + 2 * j];
  return c;
}
M operator+(const M& a, const M& b) {
  M c;
  for (int k = 0; k < 4; ++k) c[k] = a[k] + b[k];
  return c;
}
M operator*(cplx s, const M& a) {
  M c;
  for (int k = 0; k < 4; ++k) c[k] = s * a[k];
  return c;
}
M dag(const M& a) { return {std::conj(a[0]), std::conj(a[2]), std::conj(a[1]), std::conj(a[3])}; }
M comm(const M& a, const M& b) { return mul(a, b) + cplx(-1.0, 0.0) * mul(b, a); }

// The annihilator of the orbital, a|1> = |0>, and its transpose.
const M kA{0.0, 0.0, 1.0, 0.0};
const M kAt{0.0, 1.0, 0.0, 0.0};
const M kH{cplx(0.3, 0.0), cplx(0.2, 0.1), cplx(0.2, -0.1), cplx(-0.5, 0.0)};

// X with g X - i[H, X] = -S: the 4 x 4 system on vec X by elimination.
M virtual_ado(cplx g, const M& s) {
  std::array<std::array<cplx, 5>, 4> a{};
  for (int p = 0; p < 4; ++p) {
    M e{};
    e[p] = 1.0;
    const M col = g * e + (-I) * comm(kH, e);  // column p of the map
    for (int q = 0; q < 4; ++q) a[q][p] = col[q];
    a[p][4] = -s[p];
  }
  for (int c = 0; c < 4; ++c) {
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const cplx f = a[r][c] / a[c][c];
      for (int k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
    }
  }
  M x;
  for (int p = 0; p < 4; ++p) x[p] = a[p][4] / a[p][p];
  return x;
}

// The hand-built hierarchy: its tables, entries and eigen-data.
struct HandHierarchy {
  Array<int64_t, 1> nfirst, nlast;
  Array<int32_t, 1> morbs, mspin, mcor, ilead, mpm;
  Array<cplx, 1> cgamma;
  Array<double, 1> dipm;
  Array<cplx, 5> cb, cd;
  Array<cplx, 4> ctheta;
  Array<int32_t, 3> rowams, colams, sgnams;
  Array<cplx, 2> zmatder;
  Array<double, 1> dvalder;
  int32_t nnzeig = 0;
  bool trunc;
  double eshift = 0.7;

  explicit HandHierarchy(bool with_trunc) : trunc(with_trunc) {
    nfirst.allocate(2);
    nlast.allocate(2);
    nfirst(1) = 1, nlast(1) = 1, nfirst(2) = 2, nlast(2) = 3;
    for (auto* a : {&morbs, &mspin, &mcor, &ilead, &mpm}) {
      a->allocate(2);
      (*a)(1) = 1, (*a)(2) = 1;
    }
    mpm(2) = 2;
    cgamma.allocate(2);
    cgamma(1) = cplx(-1.2, 0.5), cgamma(2) = cplx(-0.9, -0.3);
    dipm.allocate(2);
    dipm(1) = 1.0, dipm(2) = -1.0;
    cb.allocate(1, 1, 1, 1, 2);
    cd.allocate(1, 1, 1, 1, 2);
    cb(1, 1, 1, 1, 1) = cplx(0.4, 0.1), cd(1, 1, 1, 1, 1) = cplx(0.35, -0.2);
    cb(1, 1, 1, 1, 2) = cplx(0.25, -0.15), cd(1, 1, 1, 1, 2) = cplx(0.3, 0.05);
    ctheta.allocate(1, 1, 1, 2);
    ctheta(1, 1, 1, 2) = cplx(0.6, 0.2);
    for (auto* a : {&rowams, &colams, &sgnams}) a->allocate(1, 1, 1);
    rowams(1, 1, 1) = 1, colams(1, 1, 1) = 2, sgnams(1, 1, 1) = 0;
    std::vector<cplx> h(kH.begin(), kH.end());
    nnzeig = trun_eigen(2, h.data(), "hand", zmatder, dvalder);
  }

  heom::ContextInput input() const {
    heom::ContextInput in;
    in.nrho = 2, in.norbs = 1, in.nspin = 1, in.ntier = 2, in.ndrawer = 2, in.nunk = 3, in.nams = 1;
    in.ltrun_der = trunc;
    in.psdfff = true;
    in.nfirst = &nfirst, in.nlast = &nlast;
    in.morbs = &morbs, in.mspin = &mspin, in.mcor = &mcor, in.ilead = &ilead, in.mpm = &mpm;
    in.cgamma = &cgamma, in.dipm = &dipm, in.cb = &cb, in.cd = &cd, in.ctheta = &ctheta;
    in.rowams = &rowams, in.colams = &colams, in.sgnams = &sgnams;
    const bool tr = trunc;
    in.walk = [tr](int64_t i, int32_t, std::vector<int32_t>& drawers, std::vector<heom::Entry>& out) {
      using namespace heom;
      switch (i) {
        case 1:  // the higher partner of sign 1, f = 1, r = -1
          out.push_back({2, 1, kHigher, fRNeg | fEnd, 0});
          break;
        case 2:
          drawers.push_back(1);
          out.push_back({1, 1, kLower, fFNeg, 0});  // f = -1, r = 1
          if (tr) {
            // virtual ADO {1, 2}: added drawer 2 (a group of sign 2), fq = 1,
            // rq = -1; its lower partners: without drawer 1 (ADO 3), without
            // drawer 2 (ADO 2, f = -1)
            out.push_back({0, 2, kTruncHead, fRNeg | fTrans, 0});
            out.push_back({3, 1, kTruncLower, 0, 0});
            out.push_back({2, 2, kTruncLower, fFNeg | fEnd | fGroupEnd, 0});
          }
          break;
        case 3:
          drawers.push_back(2);
          out.push_back({1, 2, kLower, fConj, 0});  // x_1^H, f = r = 1
          out.push_back({2, 2, kSame, fFNeg, 0});   // f = -1
          break;
      }
    };
    return in;
  }

  heom::OperatorTables tables() const {
    heom::OperatorTables t;
    t.trun = {&zmatder, &dvalder, &nnzeig};
    return t;
  }

  cplx damping(int d) const { return cgamma(d) + I * (dipm(d) * eshift); }

  // y = L x written out term by term.
  std::array<M, 3> expected(const std::array<M, 3>& x) const {
    const cplx cb1 = cb(1, 1, 1, 1, 1), cd1 = cd(1, 1, 1, 1, 1);
    const cplx cb2 = cb(1, 1, 1, 1, 2), cd2 = cd(1, 1, 1, 1, 2);
    std::array<M, 3> y;
    // ADO 1: own commutator, no damping; higher coupling G + G^H
    const M g = (-I) * mul(kA, x[1]) + (I * -1.0) * mul(x[1], kA);
    y[0] = (-I) * comm(kH, x[0]) + g + dag(g);
    // ADO 2: own block, lower coupling (sign 1: a^T), the truncated tier
    y[1] = (-I) * comm(kH, x[1]) + damping(1) * x[1] + (-1.0 * -I * cb1) * mul(kAt, x[0]) +
           (I * cd1) * mul(x[0], kAt);
    if (trunc) {
      const M s = (-I * cb1) * mul(kAt, x[2]) + (I * cd1) * mul(x[2], kAt) +
                  (-1.0 * -I * cb2) * mul(kA, x[1]) + (I * cd2) * mul(x[1], kA);
      const M v = virtual_ado(damping(1) + damping(2), s);
      y[1] = y[1] + (-I) * mul(kAt, v) + (I * -1.0) * mul(v, kAt);
    }
    // ADO 3: own block, lower coupling from x_1^H (sign 2: a), same tier
    const M x1h = dag(x[0]);
    y[2] = (-I) * comm(kH, x[2]) + damping(2) * x[2] + (-I * cb2) * mul(kA, x1h) + (I * cd2) * mul(x1h, kA) +
           (-1.0 * ctheta(1, 1, 1, 2)) * x[1];
    return y;
  }
};

std::array<M, 3> derivative(const HandHierarchy& h, const std::array<M, 3>& x) {
  heom::Operator op(h.input(), h.tables(), 0);
  op.set_threads(1);
  op.td.set_h(2, kH.data());
  op.td.eshift.fill(0.0);
  op.td.eshift[0] = h.eshift;  // lead 1, spin 1
  std::vector<cplx> xs(12), ys(12, cplx(99.0, 99.0));
  for (int i = 0; i < 3; ++i) std::copy(x[i].begin(), x[i].end(), xs.begin() + 4 * i);
  op.derivative(DenseAdosC(xs.data(), 2, 3), DenseAdos(ys.data(), 2, 3), nullptr);
  std::array<M, 3> y;
  for (int i = 0; i < 3; ++i) std::copy(ys.begin() + 4 * i, ys.begin() + 4 * i + 4, y[i].begin());
  return y;
}

M random_matrix(std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  M m;
  for (auto& v : m) v = cplx(u(g), u(g));
  return m;
}

TEST(HeomOperatorByHand, ContextHoldsTheHandWrittenEntries) {
  const HandHierarchy h(true);
  const heom::Context c(h.input());
  EXPECT_EQ(c.nunk, 3);
  EXPECT_EQ(c.tier, (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(c.first, (std::vector<int64_t>{0, 1, 5, 7}));
  EXPECT_EQ(c.drawers, (std::vector<int32_t>{1, 2}));
  // the lower coefficients -i cb, i cd and the operator of each drawer
  EXPECT_EQ(c.lowl[0], -I * h.cb(1, 1, 1, 1, 1));
  EXPECT_EQ(c.lowr[1], I * h.cd(1, 1, 1, 1, 2));
  EXPECT_EQ(c.lowtrans, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(c.theta[1], h.ctheta(1, 1, 1, 2));
  EXPECT_TRUE(c.opmapped);
}

// Each source ADO alone, so that a wrong term shows in the ADOs it feeds.
TEST(HeomOperatorByHand, EachTermMatchesTheMatrixAlgebra) {
  struct Case {
    const char* what;
    int source;  // 0: every ADO
    bool trunc;
  };
  const Case cases[] = {
      {"x_1: own commutator of ADO 1, lower couplings of ADOs 2 and 3 (x_1^H)", 1, false},
      {"x_2: higher coupling of ADO 1, own block and damping of ADO 2, same tier of ADO 3", 2, false},
      {"x_3: own block and damping of ADO 3", 3, false},
      {"x_2 with the truncated top tier (virtual partner x_2)", 2, true},
      {"x_3 with the truncated top tier (virtual partner x_3)", 3, true},
      {"every ADO, truncated top tier", 0, true},
  };
  std::mt19937_64 g(11);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const HandHierarchy h(k.trunc);
    ASSERT_EQ(h.nnzeig, 2);  // H has distinct levels: eigenvalues +-(e1 - e0)
    std::array<M, 3> x{};
    for (int i = 1; i <= 3; ++i)
      if (k.source == 0 || k.source == i) x[i - 1] = random_matrix(g);
    const auto want = h.expected(x);
    const auto got = derivative(h, x);
    for (int i = 0; i < 3; ++i)
      for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE("ADO " + std::to_string(i + 1) + " element " + std::to_string(p));
        EXPECT_NEAR(got[i][p].real(), want[i][p].real(), 1e-13);
        EXPECT_NEAR(got[i][p].imag(), want[i][p].imag(), 1e-13);
      }
  }
}

}  // namespace
}  // namespace tirk
