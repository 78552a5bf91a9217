// Matrix exponentials and eigen-projector weights: the Taylor exponential
// against closed forms and an eigen-decomposition reference (and the
// unitarity of exp(-iHt)); the projector mixtures against their closed forms
// and the properties of eigenprojectors (idempotent, unit trace, commuting
// with A); the refusals with their exact lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/state.hpp"
#include "support/fock_ops.hpp"
#include "utility/expm.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;

struct M {
  int n = 0, ld = 0;
  CV a;
  M(int n_, int ld_ = 0, cplx fill = 0) : n(n_), ld(ld_ ? ld_ : n_), a(static_cast<size_t>(ld) * n_, fill) {}
  cplx& operator()(int i, int j) { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
  cplx operator()(int i, int j) const { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
};

M mul(const M& A, const M& B) {
  M C(A.n);
  for (int j = 1; j <= A.n; ++j)
    for (int k = 1; k <= A.n; ++k)
      for (int i = 1; i <= A.n; ++i) C(i, j) += A(i, k) * B(k, j);
  return C;
}

M herm(const M& A) {
  M B(A.n);
  for (int j = 1; j <= A.n; ++j)
    for (int i = 1; i <= A.n; ++i) B(i, j) = std::conj(A(j, i));
  return B;
}

M identity(int n) {
  M I(n);
  for (int k = 1; k <= n; ++k) I(k, k) = 1;
  return I;
}

double diff(const M& a, const M& b) {
  double d = 0;
  for (int j = 1; j <= a.n; ++j)
    for (int i = 1; i <= a.n; ++i) d = std::max(d, std::abs(a(i, j) - b(i, j)));
  return d;
}

M random_hermitian(int n, std::mt19937& g) {
  std::normal_distribution<double> d;
  M H(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      H(i, j) = i == j ? cplx(d(g), 0) : cplx(d(g), d(g));
      H(j, i) = std::conj(H(i, j));
    }
  return H;
}

// Eigenvalues (ascending) and eigenvectors of a Hermitian matrix.
void eig(const M& H, std::vector<double>& w, M& V) {
  const int n = H.n;
  V = H;
  w.assign(n, 0);
  std::vector<double> rw(3 * n);
  CV work(4 * n);
  ASSERT_EQ(blas::zheev('V', 'U', n, V.a.data(), n, w.data(), work.data(), 4 * n, rw.data()), 0);
}

// f(H) through the eigen-decomposition.
M function_of(const M& H, const std::function<cplx(double)>& f) {
  std::vector<double> w;
  M V(H.n);
  eig(H, w, V);
  M D(H.n);
  for (int k = 1; k <= H.n; ++k) D(k, k) = f(w[k - 1]);
  return mul(mul(V, D), herm(V));
}

// Hubbard-like impurity Hamiltonian built from the Fock operators.
M fock_hamiltonian(int norbs, int nspin) {
  State s;
  testing::load_fock_operators(s, norbs, nspin);
  const int n = s.info1.nrho;
  auto a = [&](int io, int is) {
    M m(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) m(i, j) = s.matmod.amsori(i, j, io, is);
    return m;
  };
  M H(n);
  auto add = [&](const M& X, cplx f) {
    for (size_t k = 0; k < H.a.size(); ++k) H.a[k] += f * X.a[k];
  };
  for (int io = 1; io <= norbs; ++io) {
    std::vector<M> num;
    for (int is = 1; is <= nspin; ++is) {
      num.push_back(mul(herm(a(io, is)), a(io, is)));
      add(num.back(), -1.1 + 0.5 * io + 0.2 * is);
    }
    if (nspin == 2) add(mul(num[0], num[1]), 3.0);
  }
  for (int io = 1; io < norbs; ++io)
    for (int is = 1; is <= nspin; ++is) {
      const M hop = mul(herm(a(io, is)), a(io + 1, is));
      add(hop, cplx(0.4, 0.3));
      add(herm(hop), cplx(0.4, -0.3));
    }
  return H;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream is(s);
  for (std::string l; std::getline(is, l);) out.push_back(l);
  return out;
}

// f must stop after (an empty line and) " " + text followed by numbers
// matching values to a relative 1e-6 (the deviations printed are computed).
void expect_refusal(const std::function<void()>& f, bool blank, const std::string& text,
                    const std::vector<double>& values) {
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
  std::vector<double> got;
  for (std::string t; rest >> t;) got.push_back(std::strtod(t.c_str(), nullptr));
  ASSERT_EQ(got.size(), values.size()) << l;
  for (size_t k = 0; k < values.size(); ++k)
    EXPECT_NEAR(got[k], values[k], 1e-6 * std::abs(values[k])) << l;
}

// ------------------------------------------------------------ calc_exp_hmat

TEST(CalcExpHmat, ZeroMatrixGivesIdentityAndPaddingIsKept) {
  for (int kmax : {1, 2, 7}) {
    const int n = 3, lda = 5;
    M A(n, lda), E(n, lda, cplx(4, 4));
    calc_exp_hmat(n, A.a.data(), lda, 2.0, kmax, E.a.data());
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= lda; ++i)
        ASSERT_EQ(E(i, j), i > n ? cplx(4, 4) : (i == j ? cplx(1) : cplx(0))) << kmax;
  }
}

TEST(CalcExpHmat, ClosedForms) {
  // diag(a1, a2), kmax 2: the second-degree Taylor polynomial exactly
  const cplx a1(0.3, -0.2), a2(-1.5, 0.7);
  M A(2), E(2);
  A(1, 1) = a1;
  A(2, 2) = a2;
  calc_exp_hmat(2, A.a.data(), 2, 1.0, 2, E.a.data());
  EXPECT_LT(std::abs(E(1, 1) - (1.0 + a1 + a1 * a1 / 2.0)), 1e-15);
  EXPECT_LT(std::abs(E(2, 2) - (1.0 + a2 + a2 * a2 / 2.0)), 1e-15);
  EXPECT_EQ(E(1, 2), cplx(0));
  EXPECT_EQ(E(2, 1), cplx(0));

  // the generator of plane rotations: exp(theta*J) = rotation by theta
  for (double theta : {0.1, 0.7, -1.3}) {
    M J(2), R(2);
    J(1, 2) = -1;
    J(2, 1) = 1;
    calc_exp_hmat(2, J.a.data(), 2, theta, 30, R.a.data());
    EXPECT_LT(std::abs(R(1, 1) - std::cos(theta)), 1e-15) << theta;
    EXPECT_LT(std::abs(R(2, 2) - std::cos(theta)), 1e-15) << theta;
    EXPECT_LT(std::abs(R(2, 1) - std::sin(theta)), 1e-15) << theta;
    EXPECT_LT(std::abs(R(1, 2) + std::sin(theta)), 1e-15) << theta;
  }
}

// The propagator exp(-iHt) of an impurity Hamiltonian: equal to the
// eigen-decomposition result and unitary; with kmax 1 it is I - iHt exactly.
TEST(CalcExpHmat, PropagatorOfImpurityHamiltonian) {
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}}) {
    const M H = fock_hamiltonian(norbs, nspin);
    const int n = H.n;
    M A(n);
    for (size_t k = 0; k < A.a.size(); ++k) A.a[k] = cplx(0, -1) * H.a[k];
    const double t = 0.05;
    M U(n);
    calc_exp_hmat(n, A.a.data(), n, t, 20, U.a.data());
    const M want = function_of(H, [&](double e) { return std::exp(cplx(0, -e * t)); });
    EXPECT_LT(diff(U, want), 1e-14) << n;
    EXPECT_LT(diff(mul(U, herm(U)), identity(n)), 1e-14) << n;

    M U1(n);
    calc_exp_hmat(n, A.a.data(), n, t, 1, U1.a.data());
    M lin = identity(n);
    for (size_t k = 0; k < lin.a.size(); ++k) lin.a[k] += t * A.a[k];
    EXPECT_LT(diff(U1, lin), 1e-16) << n;
  }
}

TEST(CalcExpHmat, NonPositiveKmaxRefused) {
  for (int kmax : {0, -3}) {
    M A(2), E(2, 0, cplx(5));
    expect_refusal([&] { calc_exp_hmat(2, A.a.data(), 2, 1.0, kmax, E.a.data()); }, false,
                   "calc_exp_hmat: error, kmax <= 0 found ", {double(kmax)});
    for (auto v : E.a) EXPECT_EQ(v, cplx(5));
  }
}

// ------------------------------------------------------------ projectors

// One listed eigenstate: the eigenprojector itself (idempotent, trace 1,
// A P = E_j P).
TEST(CalcExpHmatProj, SingleStateIsItsEigenprojector) {
  std::mt19937 g(17);
  const int n = 16;
  const M A = random_hermitian(n, g);
  std::vector<double> w;
  M V(n);
  eig(A, w, V);
  for (int j : {1, 7, 16}) {
    M P(n);
    const int32_t list[1] = {j};
    calc_exp_hmat_proj(n, A.a.data(), n, 1.0, P.a.data(), 1, list);
    EXPECT_LT(diff(mul(P, P), P), 1e-13) << j;
    cplx tr = 0;
    for (int k = 1; k <= n; ++k) tr += P(k, k);
    EXPECT_LT(std::abs(tr - 1.0), 1e-14);
    M EP = P;
    for (auto& x : EP.a) x *= w[j - 1];
    EXPECT_LT(diff(mul(A, P), EP), 1e-12) << j;
  }
}

// Two states with eigenvalues 0 and 1: weights 1 and exp(-1/1.000001),
// normalised to unit trace; the mixture commutes with A.
TEST(CalcExpHmatProj, TwoStatesClosedFormAndCommutesWithA) {
  std::mt19937 g(18);
  const int n = 4;
  // A = U diag(0, 1, 2, 3) U^H with a random unitary U
  std::vector<double> w0;
  M U(n);
  eig(random_hermitian(n, g), w0, U);
  M D(n);
  for (int k = 1; k <= n; ++k) D(k, k) = k - 1;
  const M A = mul(mul(U, D), herm(U));
  M P(n, n + 2, cplx(8, 8));  // result written with lda, padding kept
  M Apad(n, n + 2, cplx(123, 45));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) Apad(i, j) = A(i, j);
  const int32_t list[2] = {1, 2};
  calc_exp_hmat_proj(n, Apad.a.data(), n + 2, 0.0, P.a.data(), 2, list);
  const double w2 = std::exp(-1.0 / 1.000001);
  M want(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      want(i, j) = (U(i, 1) * std::conj(U(j, 1)) + w2 * U(i, 2) * std::conj(U(j, 2))) / (1.0 + w2);
  M Pc(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) Pc(i, j) = P(i, j);
  EXPECT_LT(diff(Pc, want), 1e-13);
  EXPECT_LT(diff(mul(A, Pc), mul(Pc, A)), 1e-13);
  for (int j = 1; j <= n; ++j)
    for (int i = n + 1; i <= n + 2; ++i) EXPECT_EQ(P(i, j), cplx(8, 8));
}

// Degenerate listed states all weigh 1: the normalised projector onto the
// degenerate subspace.  The range form gives the same as the list form.
TEST(CalcExpHmatProj, DegenerateStatesAndRangeForm) {
  const int n = 4;
  M A(n);
  A(1, 1) = A(2, 2) = A(3, 3) = 1.5;
  A(4, 4) = 5.0;
  const int32_t list[3] = {1, 2, 3};
  M P(n), Q(n);
  calc_exp_hmat_proj(n, A.a.data(), n, -0.0, P.a.data(), 3, list);
  calc_exp_hmat_diag(n, A.a.data(), n, 2.0, Q.a.data(), 1, 3);
  M want(n);
  for (int k = 1; k <= 3; ++k) want(k, k) = 1.0 / 3.0;
  EXPECT_LT(diff(P, want), 1e-14);
  EXPECT_LT(diff(Q, want), 1e-14);

  std::mt19937 g(19);
  const M B = random_hermitian(8, g);
  const int32_t list2[4] = {3, 4, 5, 6};
  M P2(8), Q2(8);
  calc_exp_hmat_proj(8, B.a.data(), 8, 1.0, P2.a.data(), 4, list2);
  calc_exp_hmat_diag(8, B.a.data(), 8, 1.0, Q2.a.data(), 3, 6);
  EXPECT_EQ(diff(P2, Q2), 0.0);
}

TEST(CalcExpHmatProj, Refusals) {
  for (bool diag : {false, true}) {
    const std::string nm = diag ? "calc_exp_hmat_diag" : "calc_exp_hmat_proj";
    auto call = [&](const M& A, double dalpha, M& P, std::vector<int32_t> list) {
      if (diag)
        calc_exp_hmat_diag(A.n, A.a.data(), A.ld, dalpha, P.a.data(), list.front(), list.back());
      else
        calc_exp_hmat_proj(A.n, A.a.data(), A.ld, dalpha, P.a.data(),
                           static_cast<int>(list.size()), list.data());
    };
    M A(3);
    A(1, 1) = 1;
    A(2, 2) = 2;
    A(3, 3) = 3;
    M P(3, 0, cplx(6));
    expect_refusal([&] { call(A, -0.5, P, {1, 2}); }, true, nm + ": error! negative dalpha ",
                   {-0.5});
    M B = A;
    B(1, 2) = 1e-10;  // deviation from Hermiticity 1e-10
    expect_refusal([&] { call(B, 1.0, P, {1, 2}); }, true, nm + ": zmatin is not Hermitian ",
                   {1e-10});
    expect_refusal([&] { call(A, 1.0, P, {2, 4}); }, true, nm + ": error! eigenstate out of range ",
                   {4.0, 3.0});
    if (diag) {
      expect_refusal([&] { calc_exp_hmat_diag(3, A.a.data(), 3, 1.0, P.a.data(), 0, 2); }, true,
                     nm + ": error! eigenstate out of range ", {0, 3});
      expect_refusal([&] { calc_exp_hmat_diag(3, A.a.data(), 3, 1.0, P.a.data(), 3, 2); }, true,
                     nm + ": error! no eigenstate chosen ", {});
    } else {
      expect_refusal([&] { calc_exp_hmat_proj(3, A.a.data(), 3, 1.0, P.a.data(), 0, nullptr); },
                     true, nm + ": error! no eigenstate chosen ", {});
    }
    for (auto v : P.a) EXPECT_EQ(v, cplx(6)) << nm;
  }
}

}  // namespace
}  // namespace tirk
