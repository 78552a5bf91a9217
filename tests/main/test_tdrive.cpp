// Observables the time loop computes itself: the impurity spin <Sz> and
// <Sz^2> from the number operators, against states whose values are known;
// the rows a stop of the loop leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "io/report.hpp"
#include "main/memory.hpp"
#include "main/tdrive.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "system/operators.hpp"

namespace tirk {
namespace {

TEST(TimeLoop, SpinMomentsOfKnownStates) {
  auto s = std::make_unique<State>();
  s->info1.norbs = 2;
  s->info1.nspin = 2;
  s->info1.nrho = 16;
  s->info1.nalf = 1;
  ReportCapture cap;
  allocatememory(*s);
  allocate_system(*s);
  buildoperator(*s);
  checkanticomm(*s);
  arrangeoperator(*s);
  const int n = 16;
  for (auto* m : {&s->tmpmatmod.sz.op, &s->tmpmatmod.sz.nup, &s->tmpmatmod.sz.ndn,
                  &s->tmpmatmod.sz.m2, &s->tmpmatmod.amsmm.opb, &s->tmpmatmod.amsmm.prod})
    m->allocate(n, n);
  // number operators from the real operator matrices, a^T a
  auto number = [&](int o, int k) {
    D2 nn;
    nn.allocate(n, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        for (int l = 1; l <= n; ++l) nn(i, j) += s->matmod.amsori(l, i, o, k) * s->matmod.amsori(l, j, o, k);
    return nn;
  };
  const D2 nu1 = number(1, 1), nd1 = number(1, 2), nu2 = number(2, 1), nd2 = number(2, 2);
  auto& rho = s->matmod.rhosys;
  double sz = 0, sz2 = 0;

  // both orbitals singly occupied with spin up: Sz = 1, Sz^2 = 1
  rho.fill(cplx(0, 0));
  for (int i = 1; i <= n; ++i)
    rho(i, i) = nu1(i, i) * (1 - nd1(i, i)) * nu2(i, i) * (1 - nd2(i, i));
  spin_z_moments(*s, sz, sz2);
  EXPECT_NEAR(sz, 1.0, 1e-14);
  EXPECT_NEAR(sz2, 1.0, 1e-14);

  // orbital 1 down, orbital 2 empty: Sz = -1/2, Sz^2 = 1/4
  rho.fill(cplx(0, 0));
  for (int i = 1; i <= n; ++i) rho(i, i) = nd1(i, i) * (1 - nu1(i, i)) * (1 - nu2(i, i)) * (1 - nd2(i, i));
  spin_z_moments(*s, sz, sz2);
  EXPECT_NEAR(sz, -0.5, 1e-14);
  EXPECT_NEAR(sz2, 0.25, 1e-14);

  // the maximally mixed state: <Sz> = 0, and <Sz^2> the variance of four
  // independent occupations (1/4 each) scaled by 1/2 each: 1/4
  rho.fill(cplx(0, 0));
  for (int i = 1; i <= n; ++i) rho(i, i) = 1.0 / n;
  spin_z_moments(*s, sz, sz2);
  EXPECT_NEAR(sz, 0.0, 1e-14);
  EXPECT_NEAR(sz2, 0.25, 1e-14);
}

// A step far too long for the hierarchy takes rho far outside the physical
// range on the first step (an occupation of 657).  The rows of t = 0, the
// last good time, hold the state before the step and are written before
// the stop; the rows that hold the state after the step (labelled t = 0
// too) are not.
TEST(TimeLoop, AStopOnTheFirstStepLeavesTheRowsOfTheStart) {
  const std::string deck =
      "4\n3\n10\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n10.0\n1.0\n&jobinfo lanahs = F /\n"
      "&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n&readini lreadini = T /\n1.0 0.0\n&field fieldtype = 0 /\n"
      "0.0 0.0\n";
  const auto r = testing::run_program(TIRK_BINARY, deck);
  EXPECT_EQ(r.status, 1) << r.out;
  const auto err = testing::lines_of(r.err);
  ASSERT_EQ(err.size(), 4u) << r.err;
  EXPECT_EQ(err[0].rfind("tirk: main: error! the time evolution is unstable at t =    1.0000", 0), 0u) << err[0];
  EXPECT_NE(err[0].find("the reduced density matrix leaves the physical range"), std::string::npos) << err[0];
  // t, the two shifts (0 before the switch), the currents, the occupation
  const auto curr = testing::rows_of(testing::read_file(r.dir / "curr.data"));
  ASSERT_EQ(curr.size(), 1u);
  ASSERT_EQ(curr[0].size(), 7u);
  EXPECT_EQ(curr[0][0], 0.0);
  EXPECT_EQ(curr[0][3], 0.0);
  EXPECT_EQ(curr[0][6], 0.0);  // the level starts empty
  for (const char* f : {"popu.data", "engy.data"})
    EXPECT_EQ(testing::rows_of(testing::read_file(r.dir / f)).size(), 1u) << f;
  for (const char* f : {"rhodiag.data", "poccdetail.data"}) EXPECT_EQ(testing::read_file(r.dir / f), "") << f;
  // the report's row of t = 0, then the reason
  const auto out = testing::lines_of(r.out);
  size_t at = 0;
  while (at < out.size() && out[at].rfind(" main: error! the time evolution is unstable", 0) != 0) ++at;
  ASSERT_GE(at, 2u);
  ASSERT_LT(at, out.size());
  EXPECT_EQ(out[at - 1], "");
  EXPECT_EQ(out[at - 2].rfind("      0.0000 ", 0), 0u) << out[at - 2];
}

}  // namespace
}  // namespace tirk
