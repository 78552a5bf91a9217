// Spin operators, the 3-D field block, the zero-field-splitting lines and
// the spin observables.
#include <gtest/gtest.h>

#include "support/report_lines.hpp"
#include "system/spin.hpp"
#include "system_fixture.hpp"

namespace tirk {
namespace {

using namespace testing;

TEST(Spin, OneOrbitalOperatorsAndObservables) {
  State s;
  build_system(s, 1, 2);
  const auto& so = s.matmod.sopr;
  // The states are empty, up, down and doubly filled, in this order, so only the two middle ones
  // carry a spin along z.
  const double sz[4] = {0, 0.5, -0.5, 0};
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(so(q, q, 3, 1), cplx(sz[q - 1]));
  EXPECT_EQ(so(2, 3, 1, 1), cplx(0.5));
  EXPECT_EQ(so(3, 2, 1, 1), cplx(0.5));
  for (int q = 1; q <= 4; ++q) {
    Z2 r;
    r.allocate(4, 4);
    // A density matrix with a single 1 on the diagonal is a pure state, so each observable returns
    // the value of state q.
    r(q, q) = 1.0;
    double mom[3], s2[3];
    calcspinmoment(s, 1, mom, r);
    calctotalspin2(s, s2, r);
    EXPECT_NEAR(mom[2], sz[q - 1], 1e-15);
    // A single spin gives 1/2 times 3/2 = 0.75; the empty and the doubly filled state have no
    // spin.
    EXPECT_NEAR(s2[0] + s2[1] + s2[2], (q == 2 || q == 3) ? 0.75 : 0.0, 1e-15);
  }
}

TEST(Spin, ParallelSpinsOfTwoOrbitals) {
  State s;
  build_system(s, 2, 2);
  Z2 r;
  r.allocate(16, 16);
  // State 6 has q - 1 = 5, so bits 0 and 2 are set.
  r(6, 6) = 1.0;  // (1,up)(2,up)
  double v;
  calcspinproduct(s, 1, 2, v, r);
  // Only the z components contribute in this state: 1/2 times 1/2. The total below follows as 0.75
  // + 0.75 + 2 times 0.25 = 2.
  EXPECT_NEAR(v, 0.25, 1e-15);
  double s2[3];
  calctotalspin2(s, s2, r);
  EXPECT_NEAR(s2[0] + s2[1] + s2[2], 2.0, 1e-14);  // S = 1
}

TEST(Spin, FieldBlockAndZeroFieldSplittingLines) {
  State s;
  s.matmod.lbfield3d = true;
  s.matmod.lzfs = true;
  s.matmod.d_zz_1 = 0.5;
  // Without lbsite one triple serves all three orbitals, and it may be split over lines and
  // separated by commas or blanks.
  build_system(s, 3, 2, "&spin3d lbfield3d = T /\n x 3d magnetic field \n 0.3, -0.4\n 1.2\n");
  // The state holds the field and the splitting divided by kHbar, so multiplying by it returns the
  // deck values.
  for (int j = 1; j <= 3; ++j) EXPECT_NEAR(s.matmod.dbf3d(3, j) * kHbar, 1.2, 1e-15);
  EXPECT_NEAR(s.matmod.d_zz_1 * kHbar, 0.5, 1e-15);
  // Lines of the set-up, captured again on a fresh build.
  State r;
  r.matmod.lbfield3d = true;
  // With lbsite the deck gives one triple per orbital, here two lines for norbs = 2.
  r.matmod.lbsite = true;
  r.matmod.lzfs = true;
  r.matmod.d_xx = 0.2;
  r.deck = Deck::from_string("3d magnetic field\n1 2 3\n 0.0, 1.5e-3, -2\n");
  r.info1.norbs = 2;
  r.info1.nspin = 2;
  r.info1.nrho = 16;
  r.matmod.lspin3d = true;
  {
    // Takes the output of the operator set-up, so that the second capture holds the lines of
    // buildspin3d alone.
    ReportCapture quiet;
    buildoperator(r);
    checkanticomm(r);
    arrangeoperator(r);
  }
  ReportCapture cap;
  buildspin3d(r);
  EXPECT_EQ(cap.str(),
            report_line(false, "buildspin3d: spin operator constructed and verified ") +
                report_line(true, "buildspin3d: site-specific magnetic field in (x,y,z) direction") +
                report_line(false, "buildspin3d: H(i) = -[dbf3d(1,i)*Sx(i) + dbf3d(2,i)*Sy(i) +   ") +
                report_line(false, "buildspin3d:                             dbf3d(3,i)*Sz(i)]    ") +
                "  1   0.100000E+001    0.200000E+001    0.300000E+001\n"
                "  2   0.000000E+000    0.150000E-002   -0.200000E+001\n" +
                report_line(true, "buildspin3d: zero field splitting activated           ") +
                report_line(false, "buildspin3d: H = Dxx * Sx^2 + Dyy * Sy^2 + Dzz * Sz^2 ") +
                report_line(false, "buildspin3d: Dxx = ", r.matmod.d_xx * kHbar) +
                report_line(false, "buildspin3d: Dyy = ", 0.0) +
                report_line(false, "buildspin3d: Dzz = ", 0.0));
}

TEST(Spin, Refusals) {
  State s;
  build_system(s, 2, 1, "", false);
  // Switched on only after a build that leaves the spin step out, so the refusal comes from the
  // direct call below.
  s.matmod.lspin3d = true;
  EXPECT_EQ(stop_report([&] { buildspin3d(s); }),
            report_line(false, "buildspin3d: error entrance, lspin3d, nspin ", true, int32_t{1}) +
                report_line(false, "buildspin3d: a deck of nspin = 1 sets lspin3d = F in &spin3d and lanahs = F in "
                                   "&jobinfo (both need two spin states)"));
  State f;
  build_system(f, 1, 2, "", false);
  f.matmod.lspin3d = true;
  f.matmod.lbfield3d = true;
  // The second value is not a number, so reading the triple fails. Only the end of the output is
  // compared, which leaves earlier lines free.
  f.deck = Deck::from_string("3d magnetic field\n 0.1 x\n");
  const std::string out = stop_report([&] { buildspin3d(f); });
  expect_ends_with_lines(out, {list_directed(out_values("buildspin3d: error reading 3d magnetic field! "))});
}

}  // namespace
}  // namespace tirk
