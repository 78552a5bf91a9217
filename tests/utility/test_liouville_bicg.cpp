// Superoperators of the BiCG solver: the dense builders and the operator
// lists must act on vec(rho) as the Hilbert-space products they stand for;
// the lists of the Fock operators must obey the fermionic anticommutation
// relations; the side products must match dense products with the
// operators.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "support/fock_ops.hpp"
#include "utility/liouville_bicg.hpp"

namespace tirk {
namespace {

using DV = std::vector<double>;
using CV = std::vector<cplx>;

// Real n x n matrix with a leading dimension, 1-based access.
struct RMat {
  int n = 0, ld = 0;
  DV a;
  RMat(int n_, int ld_ = 0) : n(n_), ld(ld_ ? ld_ : n_), a(static_cast<size_t>(ld) * n_) {}
  double& operator()(int i, int j) { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  double operator()(int i, int j) const { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
};

RMat rrandom(int n, std::mt19937& g, int ld = 0) {
  std::normal_distribution<double> d;
  RMat m(n, ld);
  for (auto& x : m.a) x = d(g);
  return m;
}

RMat rmul(const RMat& A, const RMat& B) {
  RMat C(A.n);
  for (int j = 1; j <= A.n; ++j)
    for (int k = 1; k <= A.n; ++k)
      for (int i = 1; i <= A.n; ++i) C(i, j) += A(i, k) * B(k, j);
  return C;
}

RMat rtrans(const RMat& A) {
  RMat B(A.n);
  for (int j = 1; j <= A.n; ++j)
    for (int i = 1; i <= A.n; ++i) B(i, j) = A(j, i);
  return B;
}

DV rvec(const RMat& A) {
  DV v;
  for (int j = 1; j <= A.n; ++j)
    for (int i = 1; i <= A.n; ++i) v.push_back(A(i, j));
  return v;
}

DV rapply(const DV& L, int ldl, const DV& x) {
  DV y(x.size());
  for (size_t m = 0; m < x.size(); ++m)
    for (size_t r = 0; r < x.size(); ++r) y[r] += L[r + m * ldl] * x[m];
  return y;
}

double rdiff(const DV& a, const DV& b) {
  double d = 0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

// Complex n x n matrix with a leading dimension.
struct ZMat2 {
  int n = 0, ld = 0;
  CV a;
  ZMat2(int n_, int ld_ = 0) : n(n_), ld(ld_ ? ld_ : n_), a(static_cast<size_t>(ld) * n_) {}
  cplx& operator()(int i, int j) { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  cplx operator()(int i, int j) const { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
};

ZMat2 zrandom(int n, std::mt19937& g, int ld = 0) {
  std::normal_distribution<double> d;
  ZMat2 m(n, ld);
  for (auto& x : m.a) x = cplx(d(g), d(g));
  return m;
}

ZMat2 zmul(const ZMat2& A, const ZMat2& B) {
  ZMat2 C(A.n);
  for (int j = 1; j <= A.n; ++j)
    for (int k = 1; k <= A.n; ++k)
      for (int i = 1; i <= A.n; ++i) C(i, j) += A(i, k) * B(k, j);
  return C;
}

ZMat2 zherm(const ZMat2& A) {
  ZMat2 B(A.n);
  for (int j = 1; j <= A.n; ++j)
    for (int i = 1; i <= A.n; ++i) B(i, j) = std::conj(A(j, i));
  return B;
}

double zdiff(const ZMat2& a, const ZMat2& b) {
  double d = 0;
  for (int j = 1; j <= a.n; ++j)
    for (int i = 1; i <= a.n; ++i) d = std::max(d, std::abs(a(i, j) - b(i, j)));
  return d;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream is(s);
  for (std::string l; std::getline(is, l);) out.push_back(l);
  return out;
}

bool is_number(const std::string& t, double& v) {
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return !t.empty() && end && *end == '\0';
}

// f must stop the run after (an empty line and) the line " " + text values.
void expect_refusal(const std::function<void()>& f, bool blank, const std::string& text,
                    const std::vector<std::string>& values) {
  ReportCapture cap;
  EXPECT_THROW(f(), StopRun) << text;
  const auto ls = lines_of(cap.str());
  const size_t at = blank ? 1 : 0;
  ASSERT_EQ(ls.size(), at + 1) << cap.str();
  if (blank) {
    EXPECT_EQ(ls[0], "");
  }
  const std::string& l = ls[at];
  ASSERT_EQ(l.substr(0, text.size() + 1), " " + text) << l;
  std::istringstream rest(l.substr(text.size() + 1));
  std::vector<std::string> toks;
  for (std::string t; rest >> t;) toks.push_back(t);
  ASSERT_EQ(toks.size(), values.size()) << l;
  for (size_t k = 0; k < values.size(); ++k) {
    double a, b;
    if (is_number(values[k], b) && is_number(toks[k], a)) {
      EXPECT_DOUBLE_EQ(a, b) << l;
    } else {
      EXPECT_EQ(toks[k], values[k]) << l;
    }
  }
}

// ------------------------------------------------------------ dense builders

TEST(DenseSuperoperators, ActLikeTheirHilbertProducts) {
  using One = void (*)(int, const double*, int, double*, int);
  using Two = void (*)(int, const double*, const double*, int, double*, int);
  struct Case {
    const char* name;
    One one;
    Two two;
    std::function<RMat(const RMat&, const RMat&, const RMat&)> want;
  };
  const std::vector<Case> cases = {
      {"h2lmln", h2lmln, nullptr, [](auto& A, auto&, auto& r) { return rmul(A, r); }},
      {"h2lmrn", h2lmrn, nullptr, [](auto& A, auto&, auto& r) { return rmul(r, A); }},
      {"h2lmlt", h2lmlt, nullptr, [](auto& A, auto&, auto& r) { return rmul(A, rtrans(r)); }},
      {"h2lmrt", h2lmrt, nullptr, [](auto& A, auto&, auto& r) { return rmul(rtrans(r), A); }},
      {"h2lmlrn", nullptr, h2lmlrn, [](auto& A, auto& B, auto& r) { return rmul(rmul(A, r), B); }},
      {"h2lmlrt", nullptr, h2lmlrt,
       [](auto& A, auto& B, auto& r) { return rmul(rmul(A, rtrans(r)), B); }},
  };
  std::mt19937 g(1);
  for (int n : {1, 4, 16}) {
    const int n2 = n * n, lda = n + 2, ldl = n2 + 3;
    const RMat A = rrandom(n, g, lda), B = rrandom(n, g, lda), rho = rrandom(n, g);
    for (const auto& c : cases) {
      DV L(static_cast<size_t>(ldl) * n2, 7.5);  // stale contents must be cleared
      if (c.one)
        c.one(n, A.a.data(), lda, L.data(), ldl);
      else
        c.two(n, A.a.data(), B.a.data(), lda, L.data(), ldl);
      RMat Ac(n), Bc(n);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) Ac(i, j) = A(i, j), Bc(i, j) = B(i, j);
      EXPECT_LT(rdiff(rapply(L, ldl, rvec(rho)), rvec(c.want(Ac, Bc, rho))), 1e-12)
          << c.name << " n=" << n;
      for (int col = 0; col < n2; ++col)
        for (int r = n2; r < ldl; ++r) ASSERT_EQ(L[r + static_cast<size_t>(col) * ldl], 7.5);
    }
  }
}

TEST(DenseSuperoperators, TwoByTwoExample) {
  const double A[4] = {1, 3, 2, 4};  // [[1, 2], [3, 4]]
  DV L(16);
  h2lmln(2, A, 2, L.data(), 4);
  const double wantl[4][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {0, 0, 1, 2}, {0, 0, 3, 4}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(L[r + 4 * c], wantl[r][c]) << r << c;
  h2lmrn(2, A, 2, L.data(), 4);
  const double wantr[4][4] = {{1, 0, 3, 0}, {0, 1, 0, 3}, {2, 0, 4, 0}, {0, 2, 0, 4}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(L[r + 4 * c], wantr[r][c]) << r << c;
  // n = 1: both are the number itself
  const double a1 = 2.5;
  double l1 = 0;
  h2lmln(1, &a1, 1, &l1, 1);
  EXPECT_EQ(l1, 2.5);
  l1 = 0;
  h2lmrn(1, &a1, 1, &l1, 1);
  EXPECT_EQ(l1, 2.5);
}

TEST(Vectorisation, RoundTripWithLeadingDimension) {
  std::mt19937 g(2);
  const int n = 5, lda = 7;
  const RMat A = rrandom(n, g, lda);
  DV v(n * n);
  h2lvec(n, A.a.data(), lda, v.data());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) ASSERT_EQ(v[(i - 1) + n * (j - 1)], A(i, j));
  RMat B(n, lda);
  for (auto& x : B.a) x = -1.0;
  l2hvec(n, B.a.data(), lda, v.data());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= lda; ++i) ASSERT_EQ(B(i, j), i <= n ? A(i, j) : -1.0);
}

// ------------------------------------------------------------ operator lists

using ListFn = void (*)(State&, int, int, int, int&);

struct Lists {
  State s;
  int n = 0;
  Lists(int norbs, int nspin) {
    testing::load_fock_operators(s, norbs, nspin);
    n = s.info1.nrho;
    s.info1.nsgn = 2;
    s.info4.nlams = s.info4.nams * n;
    auto& ax = s.auxmod;
    ax.lrowams.allocate(s.info4.nlams, norbs, nspin, 2, 2, 2);
    ax.lcolams.allocate(s.info4.nlams, norbs, nspin, 2, 2, 2);
    ax.lvalams.allocate(s.info4.nlams, norbs, nspin, 2, 2, 2);
  }
  RMat a(int io, int is) const {
    RMat m(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) m(i, j) = s.matmod.amsori(i, j, io, is);
    return m;
  }
  // y := L x for the list in slot (io, is, ksgn, side, form).
  DV apply(int io, int is, int ksgn, int side, int form, int count, const DV& x) const {
    DV y(x.size());
    const auto& ax = s.auxmod;
    for (int k = 1; k <= count; ++k)
      y[ax.lrowams(k, io, is, ksgn, side, form) - 1] +=
          ax.lvalams(k, io, is, ksgn, side, form) * x[ax.lcolams(k, io, is, ksgn, side, form) - 1];
    return y;
  }
};

TEST(OperatorLists, ActLikeTheOperatorProducts) {
  struct Case {
    const char* name;
    ListFn fn;
    int side, form;
    std::function<RMat(const RMat&, const RMat&)> want;  // (op(a), rho)
  };
  const std::vector<Case> cases = {
      {"h2laln", h2laln, 1, 1, [](auto& a, auto& r) { return rmul(a, r); }},
      {"h2larn", h2larn, 2, 1, [](auto& a, auto& r) { return rmul(r, a); }},
      {"h2lalt", h2lalt, 1, 2, [](auto& a, auto& r) { return rmul(a, rtrans(r)); }},
      {"h2lart", h2lart, 2, 2, [](auto& a, auto& r) { return rmul(rtrans(r), a); }},
  };
  std::mt19937 g(4);
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 1}}) {
    Lists l(norbs, nspin);
    const RMat rho = rrandom(l.n, g);
    for (const auto& c : cases)
      for (int io = 1; io <= norbs; ++io)
        for (int is = 1; is <= nspin; ++is)
          for (int ksgn : {1, 2}) {
            int count = -1;
            c.fn(l.s, io, is, ksgn, count);
            ASSERT_EQ(count, l.s.info4.nams * l.n);
            const RMat a = l.a(io, is);
            const RMat opa = ksgn == 2 ? a : rtrans(a);
            EXPECT_LT(rdiff(l.apply(io, is, ksgn, c.side, c.form, count, rvec(rho)),
                            rvec(c.want(opa, rho))),
                      1e-13)
                << c.name << " nrho=" << l.n << " " << io << is << ksgn;
            // one operator entry per run of nrho list entries
            const auto& ax = l.s.auxmod;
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
  const RMat rho = rrandom(n, g);
  const DV x = rvec(rho);
  for (int side : {1, 2}) {
    ListFn fn = side == 1 ? h2laln : h2larn;
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) {
        const int io = (i + 1) / 2, is = 2 - i % 2, jo = (j + 1) / 2, js = 2 - j % 2;
        int c1, c2, c3;
        fn(l.s, io, is, 2, c1);  // a_i
        fn(l.s, jo, js, 1, c2);  // a_j^T = a_j^dagger
        fn(l.s, jo, js, 2, c3);  // a_j
        auto L = [&](int o, int sp, int k, int c, const DV& v) { return l.apply(o, sp, k, side, 1, c, v); };
        DV ac(x.size()), aa(x.size());
        const DV p1 = L(io, is, 2, c1, L(jo, js, 1, c2, x));
        const DV p2 = L(jo, js, 1, c2, L(io, is, 2, c1, x));
        const DV q1 = L(io, is, 2, c1, L(jo, js, 2, c3, x));
        const DV q2 = L(jo, js, 2, c3, L(io, is, 2, c1, x));
        for (size_t k = 0; k < x.size(); ++k) {
          ac[k] = p1[k] + p2[k];
          aa[k] = q1[k] + q2[k];
        }
        DV want(x.size());
        if (i == j) want = x;
        EXPECT_LT(rdiff(ac, want), 1e-13) << "side " << side << " " << i << j;
        EXPECT_LT(rdiff(aa, DV(x.size())), 1e-13) << "side " << side << " " << i << j;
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
    count = 7;
    fn(l.s, 1, 1, 3, count);
    EXPECT_EQ(count, 0) << name;
    // lists too short for nams*nrho entries would spill into the next slot
    Lists m(1, 2);
    m.s.auxmod.lrowams.deallocate();
    m.s.auxmod.lrowams.allocate(3, 1, 2, 2, 2, 2);
    expect_refusal([&] { fn(m.s, 1, 1, 2, count); }, true,
                   std::string(name) + ": error! lists too short, nlams, nams*nrho ", {"3", "8"});
  }
}

// ------------------------------------------------------------ modifylmat

TEST(Modifylmat, TwoByTwoExampleAndOrderOne) {
  DV L(16);
  for (int k = 0; k < 16; ++k) L[k] = k + 1;
  DV M = L;
  modifylmat(2, M.data(), 4, 0);  // column 3 (element (1,2)) into column 2 (element (2,1))
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(M[r + 4 * 1], L[r + 4 * 1] + L[r + 4 * 2]);
    EXPECT_EQ(M[r + 4 * 2], 0.0);
    EXPECT_EQ(M[r + 4 * 0], L[r + 4 * 0]);
    EXPECT_EQ(M[r + 4 * 3], L[r + 4 * 3]);
  }
  M = L;
  modifylmat(2, M.data(), 4, 1);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(M[r + 4 * 1], L[r + 4 * 1] - L[r + 4 * 2]);
    EXPECT_EQ(M[r + 4 * 2], 0.0);
  }
  M = L;
  modifylmat(2, M.data(), 4, 2);  // row 3 cleared
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(M[r + 4 * c], r == 2 ? 0.0 : L[r + 4 * c]);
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
  const RMat A = rrandom(n, g);
  DV L(static_cast<size_t>(ldl) * n2);
  h2lmlrn(n, A.a.data(), rtrans(A).a.data(), n, L.data(), ldl);
  for (int mode : {0, 1}) {
    RMat rho = rrandom(n, g);
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) {
        if (i == j && mode == 1) rho(i, i) = 0;
        rho(j, i) = mode == 0 ? rho(i, j) : -rho(i, j);
      }
    RMat lower = rho;
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i < j; ++i) lower(i, j) = 0;
    DV F = L;
    modifylmat(n, F.data(), ldl, mode);
    EXPECT_LT(rdiff(rapply(F, ldl, rvec(lower)), rapply(L, ldl, rvec(rho))), 1e-12) << mode;
  }
}

// ------------------------------------------------------------ side products

struct SideFixture {
  State s;
  int n;
  SideFixture(int norbs, int nspin, int nthreads) {
    testing::load_fock_operators(s, norbs, nspin);
    n = s.info1.nrho;
    s.matmod_omp.nthreads_omp = nthreads;
    s.tmpmatmod_omp.zmtmp1_omp.allocate(n, n, nthreads);
    s.tmpmatmod.zmtmp1.allocate(n, n);
  }
  ZMat2 a(int io, int is, int flag) const {
    ZMat2 m(n);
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
    SideFixture f(norbs, nspin, 3);
    const int n = f.n;
    const ZMat2 B = zrandom(n, g, n + 1);
    ZMat2 Bc(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) Bc(i, j) = B(i, j);
    for (int io = 1; io <= norbs; ++io)
      for (int is = 1; is <= nspin; ++is)
        for (int ialr : {1, 2})
          for (int irhont : {0, 1})
            for (int flag : {1, 2}) {
              const ZMat2 opa = f.a(io, is, flag);
              const ZMat2 P = ialr == 1 ? zmul(opa, Bc) : zmul(Bc, opa);
              ZMat2 T = irhont == 0 ? P : zherm(P);
              if (irhont != 0)
                for (auto& v : T.a) v = -v;
              const ZMat2 C0 = zrandom(n, g, n + 2);
              ZMat2 want(n);
              for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) want(i, j) = beta * C0(i, j) + cplx(0, x) * T(i, j);
              ZMat2 C1 = C0, C2 = C0;
              liouamsmat_omp(f.s, ialr, irhont, io, is, flag, x, B.a.data(), B.ld, beta,
                             C1.a.data(), C1.ld, 2);
              liouamsmat(f.s, ialr, irhont, io, is, flag, x, B.a.data(), B.ld, beta, C2.a.data(),
                         C2.ld);
              EXPECT_LT(zdiff(C1, want), 1e-13)
                  << "nrho=" << n << " " << io << is << " ialr=" << ialr << " irhont=" << irhont
                  << " flag=" << flag;
              EXPECT_EQ(zdiff(C1, C2), 0.0);
              for (int j = 1; j <= n; ++j) ASSERT_EQ(C1(n + 1, j), C0(n + 1, j));
            }
  }
}

TEST(Liouamsmat, ConjugateFormAndThreads) {
  std::mt19937 g(14);
  SideFixture f(2, 2, 4);
  const int n = f.n;
  const ZMat2 B = zrandom(n, g);
  for (int ialr : {1, 2}) {
    ZMat2 C0(n), C1(n);
    liouamsmat_omp(f.s, ialr, 0, 1, 2, 1, 1.0, B.a.data(), n, cplx(0), C0.a.data(), n, 0);
    liouamsmat_omp(f.s, ialr, 1, 1, 2, 1, 1.0, B.a.data(), n, cplx(0), C1.a.data(), n, 0);
    EXPECT_LT(zdiff(C1, zherm(C0)), 1e-14) << ialr;
  }
  // each thread in its own slice: the same results as one after the other
  std::vector<ZMat2> ser(8, ZMat2(n)), par(8, ZMat2(n));
  for (int k = 0; k < 8; ++k)
    liouamsmat_omp(f.s, 1 + k % 2, k % 3 == 0, 1 + k % 2, 1 + (k / 2) % 2, 1 + k % 4 / 2, 0.5,
                   B.a.data(), n, cplx(0), ser[k].a.data(), n, 0);
#pragma omp parallel for num_threads(4) schedule(dynamic)
  for (int k = 0; k < 8; ++k)
    liouamsmat_omp(f.s, 1 + k % 2, k % 3 == 0, 1 + k % 2, 1 + (k / 2) % 2, 1 + k % 4 / 2, 0.5,
                   B.a.data(), n, cplx(0), par[k].a.data(), n, omp_get_thread_num());
  for (int k = 0; k < 8; ++k) EXPECT_EQ(zdiff(ser[k], par[k]), 0.0) << k;
}

TEST(Liouamsmat, UnknownSideRefused) {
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
    const ZMat2 A = zrandom(n, g, n + 1), B = zrandom(n, g, n + 2);
    ZMat2 Ac(n), Bc(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) Ac(i, j) = A(i, j), Bc(i, j) = B(i, j);
    for (int ialr : {1, 2})
      for (int irhont : {0, 3}) {
        ZMat2 P(n);
        if (ialr == 1) P = irhont == 0 ? zmul(zherm(Ac), Bc) : zmul(zherm(Bc), Ac);
        else P = irhont == 0 ? zmul(Bc, zherm(Ac)) : zmul(Ac, zherm(Bc));
        const ZMat2 C0 = zrandom(n, g, n + 3);
        ZMat2 C = C0;
        lioumatmat(ialr, irhont, 99, -99, n, A.a.data(), A.ld, B.a.data(), B.ld, beta, C.a.data(),
                   C.ld);
        ZMat2 want(n);
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i) want(i, j) = beta * C0(i, j) + P(i, j);
        EXPECT_LT(zdiff(C, want), 1e-12) << n << " " << ialr << irhont;
      }
  }
  // refused after C has been scaled
  ZMat2 C(2);
  for (auto& v : C.a) v = 2.0;
  CV A(4, 1.0);
  expect_refusal([&] { lioumatmat(0, 0, 0, 0, 2, A.data(), 2, A.data(), 2, cplx(0.5), C.a.data(), 2); },
                 true, " error in lioumatmat, unknown ialr= ", {"0"});
  for (auto v : C.a) EXPECT_EQ(v, cplx(1.0));
}

TEST(Liouzhemm, HermitianFactorFromItsLowerTriangle) {
  std::mt19937 g(16);
  const cplx alpha(0.6, 0.2), beta(0.1, -1.0);
  for (int n : {1, 4, 16}) {
    // A Hermitian; its upper triangle in storage is garbage
    ZMat2 H = zrandom(n, g);
    for (int j = 1; j <= n; ++j) {
      H(j, j) = H(j, j).real();
      for (int i = j + 1; i <= n; ++i) H(j, i) = std::conj(H(i, j));
    }
    ZMat2 Hs(n, n + 1);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n + 1; ++i) Hs(i, j) = (i >= j && i <= n) ? H(i, j) : cplx(77, 77);
    const int lrho = n + 2;
    const ZMat2 B = zrandom(n, g, lrho);
    ZMat2 Bc(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) Bc(i, j) = B(i, j);
    for (int ialr : {1, 2})
      for (int irhont : {0, 1}) {
        ZMat2 P(n);
        if (ialr == 1) P = irhont == 0 ? zmul(H, Bc) : zmul(zherm(Bc), H);
        else P = irhont == 0 ? zmul(Bc, H) : zmul(H, zherm(Bc));
        const ZMat2 C0 = zrandom(n, g);
        ZMat2 C = C0;
        CV W(static_cast<size_t>(lrho + 1) * n);
        liouzhemm(ialr, irhont, alpha, n, Hs.a.data(), Hs.ld, B.a.data(), lrho, beta, C.a.data(),
                  n, W.data(), lrho + 1);
        ZMat2 want(n);
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i) want(i, j) = alpha * P(i, j) + beta * C0(i, j);
        EXPECT_LT(zdiff(C, want), 1e-12) << n << " " << ialr << irhont;
      }
  }
  CV A(16), C(16), W(16);
  // the work test comes first, even for a valid side
  expect_refusal([&] { liouzhemm(1, 0, 1.0, 2, A.data(), 2, A.data(), 4, 0.0, C.data(), 2, W.data(), 3); },
                 false, "liouzhemm: error! lwork < lrho ", {"3", "4"});
  expect_refusal([&] { liouzhemm(7, 0, 1.0, 2, A.data(), 2, A.data(), 2, 0.0, C.data(), 2, W.data(), 2); },
                 true, " error in liouzhemm, unknown ialr= ", {"7"});
}

}  // namespace
}  // namespace tirk
