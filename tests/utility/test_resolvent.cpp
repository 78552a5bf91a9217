// The Liouvillian resolvent self-test: it passes on impurity Hamiltonians
// (with given and with drawn z and R), reports a failure with its deviation
// when round-off of a huge Hamiltonian exceeds the absolute tolerance, and
// refuses a non-Hermitian input.
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/report.hpp"
#include "module/random.hpp"
#include "module/state.hpp"
#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "utility/resolvent_check.hpp"

namespace tirk {
namespace {

using CV = std::vector<cplx>;
using testing::random_square;

// H = sum of levels, on-site repulsion and a complex hopping, as a dense
// nrho x nrho matrix; s gets the matching nrho.
CV impurity_hamiltonian(State& s, int norbs, int nspin) {
  testing::load_fock_operators(s, norbs, nspin);
  const int n = s.info1.nrho;
  auto a = [&](int i, int j, int io, int is) { return s.matmod.amsori(i, j, io, is); };
  CV H(static_cast<size_t>(n) * n);
  auto h = [&](int i, int j) -> cplx& { return H[(i - 1) + static_cast<size_t>(j - 1) * n]; };
  // number operators are diagonal: n(k) = sum_i a(i,k)^2
  for (int k = 1; k <= n; ++k) {
    double e = 0;
    for (int io = 1; io <= norbs; ++io) {
      double occ[2] = {0, 0};
      for (int is = 1; is <= nspin; ++is) {
        for (int i = 1; i <= n; ++i) occ[is - 1] += a(i, k, io, is) * a(i, k, io, is);
        e += (-0.6 + 0.3 * io) * occ[is - 1];
      }
      e += 2.0 * occ[0] * occ[1];
    }
    h(k, k) = e;
  }
  // hopping t a^dagger(1,s) a(2,s) + h.c.
  if (norbs >= 2)
    for (int is = 1; is <= nspin; ++is)
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          cplx v = 0;
          for (int k = 1; k <= n; ++k) v += a(k, i, 1, is) * a(k, j, 2, is);  // (a1^T a2)(i,j)
          h(i, j) += cplx(0.5, 0.25) * v;
          h(j, i) += cplx(0.5, -0.25) * v;
        }
  return H;
}

const std::string kPassed = "\n test_inv_liou: test passed \n";

TEST(TestInvLiou, PassesOnImpurityHamiltonians) {
  std::mt19937 g(23);
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{2, 1}}) {
    State s;
    const CV H = impurity_hamiltonian(s, norbs, nspin);
    const CV R = random_square(s.info1.nrho, g).a;
    for (cplx z : {cplx(0.8, -0.4), cplx(-1.7, 2.2), cplx(0.05, 0.0)}) {
      ReportCapture cap;
      test_inv_liou(s, H.data(), z, R.data());
      EXPECT_EQ(cap.str(), kPassed) << "nrho=" << s.info1.nrho << " z=" << z;
    }
  }
}

// With H = 0 the resolvent is I/z and the test passes for any z.
TEST(TestInvLiou, ZeroHamiltonian) {
  State s;
  s.info1.nrho = 4;
  const CV H(16);
  std::mt19937 g(24);
  const CV R = random_square(4, g).a;
  ReportCapture cap;
  test_inv_liou(s, H.data(), cplx(0.3, 0.9), R.data());
  init_random_seed_from(4711);
  test_inv_liou(s, H.data());
  EXPECT_EQ(cap.str(), kPassed + kPassed);
}

// The form that draws z and R itself, as the program runs it on demand.
TEST(TestInvLiou, DrawnDeviates) {
  for (auto [norbs, nspin] : {std::pair{1, 2}, std::pair{2, 2}}) {
    State s;
    const CV H = impurity_hamiltonian(s, norbs, nspin);
    init_random_seed_from(1234 + norbs);
    ReportCapture cap;
    test_inv_liou(s, H.data());
    EXPECT_EQ(cap.str(), kPassed) << s.info1.nrho;
  }
}

// The tolerance is absolute: a Hamiltonian of norm 1e7 leaves a residual
// far above 1e-12, and the verdict reports it.
TEST(TestInvLiou, FailureReportsTheDeviation) {
  State s;
  CV H = impurity_hamiltonian(s, 2, 2);
  for (auto& x : H) x *= 1e7;
  std::mt19937 g(25);
  const CV R = random_square(s.info1.nrho, g).a;
  ReportCapture cap;
  test_inv_liou(s, H.data(), cplx(1.0, 0.5), R.data());
  const std::string out = cap.str();
  const std::string head = "\n test_inv_liou: test failed, max deviation ";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;
  const double dev = std::stod(out.substr(head.size()));
  EXPECT_GT(dev, 1e-12) << dev;
  EXPECT_LT(dev, 1e-3);
}

TEST(TestInvLiou, NonHermitianInputRefused) {
  State s;
  CV H = impurity_hamiltonian(s, 1, 2);
  H[1] += cplx(0.0, 1e-9);  // element (2, 1) without its mirror
  std::mt19937 g(26);
  const CV R = random_square(4, g).a;
  for (bool drawn : {false, true}) {
    ReportCapture cap;
    if (drawn)
      EXPECT_THROW(test_inv_liou(s, H.data()), StopRun);
    else
      EXPECT_THROW(test_inv_liou(s, H.data(), cplx(1.0), R.data()), StopRun);
    EXPECT_EQ(cap.str(), "\n test_inv_liou: error! hinp is not Hermitian \n");
  }
}

}  // namespace
}  // namespace tirk
