// Matrix exponentials and eigen-projector weights: the Taylor exponential
// against closed forms and an eigen-decomposition reference (and the
// unitarity of exp(-iHt)); the projector mixtures against their closed forms
// and the properties of eigenprojectors (idempotent, unit trace, commuting
// with A); the refusals with their exact lines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "utility/expm.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;
using testing::adjoint;
using testing::Dense;
using testing::expect_refusal_near;
using testing::identity;
using testing::max_diff;
using testing::mul;

Dense random_hermitian(int n, std::mt19937& g) {
  std::normal_distribution<double> d;
  Dense H(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      H(i, j) = i == j ? cplx(d(g), 0) : cplx(d(g), d(g));
      H(j, i) = std::conj(H(i, j));
    }
  return H;
}

// Eigenvalues (ascending) and eigenvectors of a Hermitian matrix.
void eig(const Dense& H, std::vector<double>& w, Dense& V) {
  const int n = H.n;
  V = H;
  w.assign(n, 0);
  std::vector<double> rw(3 * n);
  CV work(4 * n);
  ASSERT_EQ(blas::zheev('V', 'U', n, V.a.data(), n, w.data(), work.data(), 4 * n, rw.data()), 0);
}

// f(H) through the eigen-decomposition.
Dense function_of(const Dense& H, const std::function<cplx(double)>& f) {
  std::vector<double> w;
  Dense V(H.n);
  eig(H, w, V);
  Dense D(H.n);
  for (int k = 1; k <= H.n; ++k) D(k, k) = f(w[k - 1]);
  return mul(mul(V, D), adjoint(V));
}

// Hubbard-like impurity Hamiltonian built from the Fock operators.
Dense fock_hamiltonian(int norbs, int nspin) {
  return testing::fock_hamiltonian(norbs, nspin, {-1.1, 0.5, 0.2, 3.0, cplx(0.4, 0.3)});
}

// ------------------------------------------------------------ calc_exp_hmat

TEST(CalcExpHmat, ZeroMatrixGivesIdentityAndPaddingIsKept) {
  for (int kmax : {1, 2, 7}) {
    const int n = 3, lda = 5;
    Dense A(n, n, lda), E(n, n, lda, cplx(4, 4));
    calc_exp_hmat(n, A.a.data(), lda, 2.0, kmax, E.a.data());
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= lda; ++i)
        ASSERT_EQ(E(i, j), i > n ? cplx(4, 4) : (i == j ? cplx(1) : cplx(0))) << kmax;
  }
}

TEST(CalcExpHmat, ClosedForms) {
  // diag(a1, a2), kmax 2: the second-degree Taylor polynomial exactly
  const cplx a1(0.3, -0.2), a2(-1.5, 0.7);
  Dense A(2), E(2);
  A(1, 1) = a1;
  A(2, 2) = a2;
  calc_exp_hmat(2, A.a.data(), 2, 1.0, 2, E.a.data());
  EXPECT_LT(std::abs(E(1, 1) - (1.0 + a1 + a1 * a1 / 2.0)), 1e-15);
  EXPECT_LT(std::abs(E(2, 2) - (1.0 + a2 + a2 * a2 / 2.0)), 1e-15);
  EXPECT_EQ(E(1, 2), cplx(0));
  EXPECT_EQ(E(2, 1), cplx(0));

  // the generator of plane rotations: exp(theta*J) = rotation by theta
  for (double theta : {0.1, 0.7, -1.3}) {
    Dense J(2), R(2);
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
    const Dense H = fock_hamiltonian(norbs, nspin);
    const int n = H.n;
    Dense A(n);
    for (size_t k = 0; k < A.a.size(); ++k) A.a[k] = cplx(0, -1) * H.a[k];
    const double t = 0.05;
    Dense U(n);
    calc_exp_hmat(n, A.a.data(), n, t, 20, U.a.data());
    const Dense want = function_of(H, [&](double e) { return std::exp(cplx(0, -e * t)); });
    EXPECT_LT(max_diff(U, want), 1e-14) << n;
    EXPECT_LT(max_diff(mul(U, adjoint(U)), identity(n)), 1e-14) << n;

    Dense U1(n);
    calc_exp_hmat(n, A.a.data(), n, t, 1, U1.a.data());
    Dense lin = identity(n);
    for (size_t k = 0; k < lin.a.size(); ++k) lin.a[k] += t * A.a[k];
    EXPECT_LT(max_diff(U1, lin), 1e-16) << n;
  }
}

TEST(CalcExpHmat, NonPositiveKmaxRefused) {
  for (int kmax : {0, -3}) {
    Dense A(2), E(2, 2, 0, cplx(5));
    expect_refusal_near([&] { calc_exp_hmat(2, A.a.data(), 2, 1.0, kmax, E.a.data()); }, false,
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
  const Dense A = random_hermitian(n, g);
  std::vector<double> w;
  Dense V(n);
  eig(A, w, V);
  for (int j : {1, 7, 16}) {
    Dense P(n);
    const int32_t list[1] = {j};
    calc_exp_hmat_proj(n, A.a.data(), n, 1.0, P.a.data(), 1, list);
    EXPECT_LT(max_diff(mul(P, P), P), 1e-13) << j;
    cplx tr = 0;
    for (int k = 1; k <= n; ++k) tr += P(k, k);
    EXPECT_LT(std::abs(tr - 1.0), 1e-14);
    Dense EP = P;
    for (auto& x : EP.a) x *= w[j - 1];
    EXPECT_LT(max_diff(mul(A, P), EP), 1e-12) << j;
  }
}

// Two states with eigenvalues 0 and 1: weights 1 and exp(-1/1.000001),
// normalised to unit trace; the mixture commutes with A.
TEST(CalcExpHmatProj, TwoStatesClosedFormAndCommutesWithA) {
  std::mt19937 g(18);
  const int n = 4;
  // A = U diag(0, 1, 2, 3) U^H with a random unitary U
  std::vector<double> w0;
  Dense U(n);
  eig(random_hermitian(n, g), w0, U);
  Dense D(n);
  for (int k = 1; k <= n; ++k) D(k, k) = k - 1;
  const Dense A = mul(mul(U, D), adjoint(U));
  Dense P(n, n, n + 2, cplx(8, 8));  // result written with lda, padding kept
  Dense Apad(n, n, n + 2, cplx(123, 45));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) Apad(i, j) = A(i, j);
  const int32_t list[2] = {1, 2};
  calc_exp_hmat_proj(n, Apad.a.data(), n + 2, 0.0, P.a.data(), 2, list);
  const double w2 = std::exp(-1.0 / 1.000001);
  Dense want(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      want(i, j) = (U(i, 1) * std::conj(U(j, 1)) + w2 * U(i, 2) * std::conj(U(j, 2))) / (1.0 + w2);
  Dense Pc(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) Pc(i, j) = P(i, j);
  EXPECT_LT(max_diff(Pc, want), 1e-13);
  EXPECT_LT(max_diff(mul(A, Pc), mul(Pc, A)), 1e-13);
  for (int j = 1; j <= n; ++j)
    for (int i = n + 1; i <= n + 2; ++i) EXPECT_EQ(P(i, j), cplx(8, 8));
}

// Degenerate listed states all weigh 1: the normalised projector onto the
// degenerate subspace.  The range form gives the same as the list form.
TEST(CalcExpHmatProj, DegenerateStatesAndRangeForm) {
  const int n = 4;
  Dense A(n);
  A(1, 1) = A(2, 2) = A(3, 3) = 1.5;
  A(4, 4) = 5.0;
  const int32_t list[3] = {1, 2, 3};
  Dense P(n), Q(n);
  calc_exp_hmat_proj(n, A.a.data(), n, -0.0, P.a.data(), 3, list);
  calc_exp_hmat_diag(n, A.a.data(), n, 2.0, Q.a.data(), 1, 3);
  Dense want(n);
  for (int k = 1; k <= 3; ++k) want(k, k) = 1.0 / 3.0;
  EXPECT_LT(max_diff(P, want), 1e-14);
  EXPECT_LT(max_diff(Q, want), 1e-14);

  std::mt19937 g(19);
  const Dense B = random_hermitian(8, g);
  const int32_t list2[4] = {3, 4, 5, 6};
  Dense P2(8), Q2(8);
  calc_exp_hmat_proj(8, B.a.data(), 8, 1.0, P2.a.data(), 4, list2);
  calc_exp_hmat_diag(8, B.a.data(), 8, 1.0, Q2.a.data(), 3, 6);
  EXPECT_EQ(max_diff(P2, Q2), 0.0);
}

TEST(CalcExpHmatProj, Refusals) {
  for (bool diag : {false, true}) {
    const std::string nm = diag ? "calc_exp_hmat_diag" : "calc_exp_hmat_proj";
    auto call = [&](const Dense& A, double dalpha, Dense& P, std::vector<int32_t> list) {
      if (diag)
        calc_exp_hmat_diag(A.n, A.a.data(), A.ld, dalpha, P.a.data(), list.front(), list.back());
      else
        calc_exp_hmat_proj(A.n, A.a.data(), A.ld, dalpha, P.a.data(),
                           static_cast<int>(list.size()), list.data());
    };
    Dense A(3);
    A(1, 1) = 1;
    A(2, 2) = 2;
    A(3, 3) = 3;
    Dense P(3, 3, 0, cplx(6));
    expect_refusal_near([&] { call(A, -0.5, P, {1, 2}); }, true,
                        nm + ": error! negative dalpha ", {-0.5});
    Dense B = A;
    B(1, 2) = 1e-10;  // deviation from Hermiticity 1e-10
    expect_refusal_near([&] { call(B, 1.0, P, {1, 2}); }, true,
                        nm + ": zmatin is not Hermitian ", {1e-10});
    expect_refusal_near([&] { call(A, 1.0, P, {2, 4}); }, true,
                        nm + ": error! eigenstate out of range ", {4.0, 3.0});
    if (diag) {
      expect_refusal_near([&] { calc_exp_hmat_diag(3, A.a.data(), 3, 1.0, P.a.data(), 0, 2); },
                          true, nm + ": error! eigenstate out of range ", {0, 3});
      expect_refusal_near([&] { calc_exp_hmat_diag(3, A.a.data(), 3, 1.0, P.a.data(), 3, 2); },
                          true, nm + ": error! no eigenstate chosen ", {});
    } else {
      expect_refusal_near(
          [&] { calc_exp_hmat_proj(3, A.a.data(), 3, 1.0, P.a.data(), 0, nullptr); }, true,
          nm + ": error! no eigenstate chosen ", {});
    }
    for (auto v : P.a) EXPECT_EQ(v, cplx(6)) << nm;
  }
}

}  // namespace
}  // namespace tirk
