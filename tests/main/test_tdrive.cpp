// Observables the time loop computes itself: the impurity spin <Sz> and
// <Sz^2> from the number operators, against states whose values are known.
#include <gtest/gtest.h>

#include <memory>

#include "io/report.hpp"
#include "main/memory.hpp"
#include "main/tdrive.hpp"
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

}  // namespace
}  // namespace tirk
