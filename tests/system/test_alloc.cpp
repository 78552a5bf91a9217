// The observables, the time-dependent part and the mean-field Hamiltonian run
// at every time step or product: after a first call they take no heap
// storage.  Counted through the global allocation functions, replaced in
// this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "system/system.hpp"
#include "system_fixture.hpp"

#include "support/alloc_count.hpp"

namespace tirk {
namespace {

using namespace testing;

long allocations(const std::function<void()>& f) {
  f();  // first call: scratch may be sized
  return allocations_during([&] {
    f();
    f();
  });
}

TEST(SystemAllocation, PerStepRoutinesAllocateNothing) {
  State s;
  build_system(s, 2, 2, "&para_hubbard lhubbard = T, lhf = T, edot = -0.2, uu = 1.5, vcoup = 0.1 /");
  auto& m = s.matmod;
  const int n = 16;
  s.info1.nalf = 1;
  s.info1.ncor = 1;
  s.info1.ntier = 2;
  s.info1.ndrawer = 8;
  m.indexdraw.allocate(8);
  for (int d = 1; d <= 4; ++d) m.indexdraw(d) = d;
  m.ado1_partner.allocate(8);
  for (int d = 1; d <= 4; ++d) m.ado1_partner(d) = 1 + d;
  m.nfirst.allocate(2);
  m.nfirst(1) = 1;
  m.nfirst(2) = 2;
  m.rho.allocate(n, n, 5);
  for (int k = 1; k <= n; ++k) m.rho(k, k, 1) = 1.0 / n;
  m.jt.allocate(1, 2);
  m.jleads.allocate(1);
  m.pocc.allocate(2, 2);
  m.rsdm.allocate(2, 2, 2);
  m.dhs.allocate(n, n);
  Z2 rho1;
  rho1.allocate(n, n);
  rho1(2, 2) = 1.0;
  {
    ReportCapture cap;
    calchs(s, rho1);
  }
  s.eparat.fixdot = false;
  m.dfieldtype = 2;
  m.dedot1 = 0.1;
  m.wdot1 = 1.0;
  m.tdot12 = 0.2;
  m.jdot12 = 0.05;
  double a, b, c, d;
  std::vector<cplx> up(2), dn(2);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"calcj", [&] { calcj(s, a, b, c, d); }},
      {"calcenergy", [&] { calcenergy(s, a, b, c); }},
      {"calcocc", [&] { calcocc(s, a, b, up.data(), dn.data()); }},
      {"calcocc_detail", [&] { calcocc_detail(s); }},
      {"calc_rsdm", [&] { calc_rsdm(s, m.rho.ptr(1, 1, 1), n, 2, 2, m.rsdm); }},
      {"calcdhs", [&] { calcdhs(s, 0.5); }},
      {"calchs mean field", [&] { calchs(s, rho1); }},
  };
  for (const auto& [name, f] : calls) EXPECT_EQ(allocations(f), 0) << name;
  // The counter sees the arrays' storage.
  EXPECT_GT(allocations([] {
              Z2 x;
              x.allocate(2, 2);
            }),
            0);
}

}  // namespace
}  // namespace tirk
