// Start-time excitations: the system kick in the eigenbasis of the kick,
// and the lead pulse factors of one and two drawers.
#include <gtest/gtest.h>

#include <random>

#include <functional>

#include "support/dense_ref.hpp"
#include "support/fock_ops.hpp"
#include "support/report_lines.hpp"
#include "system/excitation.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

// Eigen-decomposition of a Hermitian matrix for the reference.
void eig(const Dense& h, std::vector<double>& w, Dense& v) {
  // zheev overwrites its input, so the matrix is copied into v, which comes back holding the
  // eigenvectors as columns. The eigenvalues land in w in ascending order, so w[a-1] belongs to
  // column a of v. The workspace sizes meet LAPACK's minimum of 2n - 1 complex and 3n - 2 real
  // values for each n.
  const int n = h.n;
  v = h;
  w.assign(static_cast<size_t>(n), 0.0);
  std::vector<cplx> work(static_cast<size_t>(n * n + 64));
  std::vector<double> rw(static_cast<size_t>(3 * n));
  // A fatal assertion leaves only this helper, not the calling test, so after a failure the caller
  // goes on with whatever w and v hold.
  ASSERT_EQ(blas::zheev('V', 'U', n, v.data(), n, w.data(), work.data(), static_cast<int>(work.size()),
                        rw.data()),
            0);
}

// The kick is built here from Fock operators and diagonalised directly, so the expected matrices
// do not depend on the series that modinisystem sums.
TEST(SystemKick, EachAdoScaledInTheEigenbasisOfTheKick) {
  struct Case {
    const char* name;
    int norbs, nspin;
    std::string deck;
    std::function<Dense()> kick;  // W = V/2 in internal units
  };
  // The decks give strengths in energy units; dividing by kHbar brings them to the internal units
  // in which W is compared.
  const double vup = 0.3 / kHbar, v1 = 0.2 / kHbar, v2 = -0.5 / kHbar;
  const std::vector<Case> cases = {
      {"Anderson spin flip", 1, 2, "&inifield1 vupdn = 0.3 /", [&] {
         const Dense x = mul(adjoint(fock_operator(1, 2, 1, 1)), fock_operator(1, 2, 1, 2));
         return axpby(vup / 2, x, vup / 2, adjoint(x));
       }},
      {"two spinless levels", 2, 1, "&inifield3 v01 = 0.2, v02 = -0.5 /", [&] {
         const Dense a1 = fock_operator(2, 1, 1, 1), a2 = fock_operator(2, 1, 2, 1);
         return axpby(v1 / 2, mul(adjoint(a1), a1), v2 / 2, mul(adjoint(a2), a2));
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    build_system(s, c.norbs, c.nspin, c.deck, false);
    const int n = s.info1.nrho, nunk = 3;
    s.matmod.rho.allocate(n, n, nunk);
    // The fixed seed gives the same matrices on each run, and copies are kept because modinisystem
    // overwrites rho in place.
    std::mt19937 g(5);
    std::vector<Dense> before;
    for (int k = 1; k <= nunk; ++k) {
      before.push_back(random_square(n, g));
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) s.matmod.rho(i, j, k) = before.back()(i, j);
    }
    ReportCapture cap;
    modinisystem(s);
    std::vector<double> w;
    Dense v;
    eig(c.kick(), w, v);
    for (int k = 1; k <= nunk; ++k) {
      // rho'_ab = rho_ab / (1 + i (w_a - w_b)) in the eigenbasis
      Dense t = mul(mul(adjoint(v), before[static_cast<size_t>(k - 1)]), v);
      // The diagonal and pairs of equal eigenvalues stay as they are. The divisor has modulus 1 or
      // more, so it cannot vanish. For the spin flip, W has eigenvalues -vup/2, 0, 0 and vup/2, so
      // element (4,1) is divided by 1 + i vup.
      for (int b = 1; b <= n; ++b)
        for (int a = 1; a <= n; ++a)
          t(a, b) /= cplx(1.0, w[static_cast<size_t>(a - 1)] - w[static_cast<size_t>(b - 1)]);
      const Dense want = mul(mul(v, t), adjoint(v));
      double d = 0;
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) d = std::max(d, std::abs(s.matmod.rho(i, j, k) - want(i, j)));
      EXPECT_LT(d, 1e-10) << "ADO " << k;
    }
    EXPECT_NE(cap.str().find(" expansion for time-ordered propagator converged "), std::string::npos);
  }
}

// With no kick in the deck one cycle is enough, and the reported change is exactly zero.
TEST(SystemKick, ZeroKickAndRefusals) {
  State s;
  build_system(s, 1, 1, "", false);
  s.matmod.rho.allocate(2, 2, 2);
  s.matmod.rho(1, 2, 2) = 0.3;
  ReportCapture cap;
  modinisystem(s);
  EXPECT_EQ(s.matmod.rho(1, 2, 2), cplx(0.3));
  expect_ends_with_lines(cap.str(), {"", list_directed(out_values(" expansion for time-ordered propagator converged ")),
                                     list_directed(out_values(" in modinisystem after ", int32_t{1},
                                                              " cycles        ")),
                                     list_directed(out_values(" max(rho(0^+) - rho(0)) = ", 0.0))});
  // A kick too strong for the series: stops, the store is left as it was.
  State k;
  build_system(k, 1, 1, "&inifield2 vdot = 3.0 /", false);
  k.matmod.rho.allocate(2, 2, 1);
  k.matmod.rho(1, 2, 1) = 0.5;
  const std::string out = stop_report([&] { modinisystem(k); });
  // The tail starts at the second newline of the last blank line, so it holds that blank line and
  // the error text. It is then cut before the number of terms, which the test leaves open.
  const std::string tail = out.substr(out.rfind("\n\n") + 1);
  EXPECT_EQ(tail.substr(0, tail.find(" expansion diverges after ")),
            "\n" + list_directed(out_values(" error in modinisystem ")) + "\n ")
      << out;
  EXPECT_NE(out.find(" terms: the kick is too strong \n"), std::string::npos) << out;
  EXPECT_EQ(k.matmod.rho(1, 2, 1), cplx(0.5));
  State sp;
  build_system(sp, 1, 1, "", false);
  sp.jobinfo.lsparse = true;
  EXPECT_EQ(stop_report([&] { modinisystem(sp); }),
            report_line(false, "modinisystem: error! not yet available in sparse mode "));
}

// A hand-built hierarchy: one lead, one spin, two sign indices x one term
// (drawers 1 and 2), tiers 2 and 3.
void lead_store(State& s, bool sparse) {
  build_system(s, 1, 1, "", false);
  auto& m = s.matmod;
  s.info1.ntier = 3;
  m.dipm.allocate(2);
  m.ilead.allocate(2);
  m.mspin.allocate(2);
  m.dipm(1) = 1;
  m.dipm(2) = -1;
  m.ilead(1) = m.ilead(2) = 1;
  m.mspin(1) = m.mspin(2) = 1;
  m.nfirst.allocate(3);
  m.nlast.allocate(3);
  m.ifirst.allocate(3);
  // Tier 1 is ADO 1 alone, tier 2 holds ADOs 2 and 3, tier 3 holds ADOs 4 and 5. These bounds must
  // agree with the table below.
  m.nfirst(1) = m.nlast(1) = 1;
  m.nfirst(2) = 2;
  m.nlast(2) = 3;
  m.nfirst(3) = 4;
  m.nlast(3) = 5;
  // ifirst is where a tier's drawers begin in indextable, with one entry per ADO in tier 2 and two
  // in tier 3. ADO 5 is the second of tier 3, so its drawers start at 3 + 2 = 5 and read {1,2}.
  // Tier 1 has no drawers and gets no offset.
  m.ifirst(2) = 1;
  m.ifirst(3) = 3;
  m.indextable.allocate(6);
  const int tab[6] = {1, 2, 1, 1, 1, 2};  // ADO 2: {1}, 3: {2}, 4: {1,1}, 5: {1,2}
  for (int k = 0; k < 6; ++k) m.indextable(k + 1) = tab[k];
  m.amps.allocate(1, 1);
  m.amps(1, 1) = 0.8;
  m.rho.allocate(2, 2, 5);
  // Each ADO gets a different value, so a factor applied to the wrong one shows up.
  for (int k = 1; k <= 5; ++k) m.rho(1, 2, k) = cplx(k, -k);
  // The sparse copy keeps one value per ADO, with ind_spa as its position in rho_spa, so value k
  // can be compared directly with rho(1, 2, k).
  if (sparse) {
    auto& sp = s.sparsemod;
    sp.rho_spa.allocate(5);
    sp.ind_spa.allocate(5);
    sp.nnz_spa.allocate(5);
    for (int k = 1; k <= 5; ++k) {
      sp.rho_spa(k) = cplx(k, -k);
      sp.ind_spa(k) = k;
      sp.nnz_spa(k) = 1;
    }
  }
}

TEST(LeadKick, OneAndTwoDrawerFactors) {
  const double a = 0.8;
  // A single drawer's factor 1/(1 - i a/2) equals 1 + g(a), and the opposite sign gives 1 + g(-a).
  // Two drawers add their g terms instead of multiplying the factors: for {1,2} and a = 0.8 the
  // sum is (4 - a^2)/(4 + a^2) = 0.724, while the product would be 0.862.
  auto g = [](double x) { return cplx(0.0, x) / cplx(2.0, -x); };
  const cplx want[5] = {1.0, 1.0 / cplx(1.0, -a / 2), 1.0 / cplx(1.0, a / 2), 1.0 + 2.0 * g(a),
                        1.0 + g(a) + g(-a)};
  for (bool sparse : {false, true}) {
    State s;
    lead_store(s, sparse);
    ReportCapture cap;
    if (sparse)
      modinileads_spa(s);
    else
      modinileads(s);
    for (int k = 1; k <= 5; ++k) {
      const cplx got = sparse ? s.sparsemod.rho_spa(k) : s.matmod.rho(1, 2, k);
      EXPECT_NEAR(std::abs(got - want[k - 1] * cplx(k, -k)), 0.0, 1e-14) << k;
    }
    // ADOs 2 to 5 do change here, yet the reported maximum is zero, so that figure does not count
    // them. ADO 1 has no drawer and keeps the factor 1.
    EXPECT_EQ(cap.str(), report_line(true, " max(rho(0^+) - rho(0)) = ", 0.0));
  }
  // The bias step takes its strengths from deltav_amps.
  State s;
  lead_store(s, false);
  // With amps at zero, a step that still read amps would leave ADO 2 unchanged and fail the check
  // below.
  s.matmod.amps(1, 1) = 0.0;
  s.matmod.deltav_amps.allocate(1, 1);
  s.matmod.deltav_amps(1, 1) = a;
  ReportCapture cap;
  modinileads_deltav(s);
  EXPECT_NEAR(std::abs(s.matmod.rho(1, 2, 2) - want[1] * cplx(2, -2)), 0.0, 1e-14);
}

}  // namespace
}  // namespace tirk
