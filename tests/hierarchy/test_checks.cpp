// Diagnostics of the ADO store on crafted stores: the positivity verdict,
// the class lines, the "ado_big.data" rows, and the topology check finding
// one element placed where no partner can put it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hier_support.hpp"
#include "hierarchy/checks.hpp"
#include "hierarchy/initialize.hpp"
#include "support/fock_ops.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// A one-level store of three tiers with everything zero.
testing::Hier empty_store() {
  testing::Hier h = testing::make_hier(testing::hier_deck({3, 2, 1, 1, 1}));
  ReportCapture q;
  initialize1(*h.s);
  h.s->matmod.rho.fill(cplx(0.0, 0.0));
  return h;
}

TEST(CheckRho, VerdictClassesAndLargeAdoDump) {
  testing::ScratchDir dir;
  testing::Hier h = empty_store();
  State& s = *h.s;
  Matmod& m = s.matmod;
  ASSERT_EQ(s.info1.nrho, 2);
  m.rho(1, 1, 1) = 1.1;
  m.rho(2, 2, 1) = -0.1;
  const int64_t a2 = m.nfirst(2), a3 = m.nfirst(2) + 1, top = m.nlast(3);
  m.rho(1, 2, a2) = 2e-6;
  m.rho(2, 1, a3) = 3e-8;
  m.rho(1, 2, top) = cplx(0.0, 5e-3);
  s.debug1.lchkbig = true;
  s.debug1.nchkcount = 2;
  s.debug1.nchklong = 2;
  s.debug3.dchkbig = 0.0;
  ReportCapture cap;
  checkrho(s);
  const std::string out = cap.str();
  EXPECT_NE(out.find(" checkrho: Warning, negative diag.            2 "), std::string::npos) << out;
  EXPECT_NE(out.find(" checkrho: Warning, negative eigen.           1 "), std::string::npos);
  EXPECT_NE(out.find(" checkrho: Warning! rho is not positive definite! "), std::string::npos);
  // element maxima over all ADOs: 1.1, 5e-3 (the top-tier ADO hides the
  // 2e-6 of tier 2), 3e-8, 0.1
  const std::vector<std::string> classes = {
      "# of elements larger than   0.1000E-04       3 percent   75.000",
      "# of elements larger than   0.1000E-05       3 percent   75.000",
      "# of elements larger than   0.1000E-06       3 percent   75.000",
      "# of elements larger than   0.1000E-07       4 percent  100.000"};
  for (const auto& l : classes) EXPECT_NE(out.find(l + "\n"), std::string::npos) << l << "\n" << out;
  // tier 2: one ADO at 2e-6, one at 3e-8, the rest 0
  const int64_t n2 = h.nado(2);
  for (int c = 0; c < 4; ++c) {
    const long long cnt = c == 0 ? n2 : (c < 3 ? n2 - 1 : n2 - 2);
    char line[128];
    std::snprintf(line, sizeof line, "# of ADOs smaller than   0.1000E-%02d%8lld percent %8.3f",
                  4 + c, cnt, 100.0 * static_cast<double>(cnt) / static_cast<double>(n2));
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find(" checkrho: dchkbig =    1.0000000000000000E-008"), std::string::npos) << out;
  EXPECT_EQ(s.debug3.dchkbig, 1e-8);
  // one significant ADO of the top tier: one row per drawer
  const int32_t* d = ado_drawers(s, top, 3);
  std::string rows;
  for (int j = 1; j <= 2; ++j) {
    const int32_t dd = d[j - 1];
    char line[128];
    std::snprintf(line, sizeof line, "%10lld %2d %1d %1d %1d %2d %4d\n", static_cast<long long>(top), j,
                  m.mpm(dd), m.morbs(dd), m.mspin(dd), m.ilead(dd), m.mcor(dd));
    rows += line;
  }
  EXPECT_EQ(testing::read_file("ado_big.data"), rows);
}

TEST(CheckRho, PositiveMatrixPassesAndExactZeroIsNotNegative) {
  testing::Hier h = empty_store();
  State& s = *h.s;
  s.matmod.rho(1, 1, 1) = 1.0;  // eigenvalues 1 and exactly 0
  ReportCapture cap;
  checkrho(s);
  EXPECT_NE(cap.str().find(" checkrho: rho is found OK! "), std::string::npos) << cap.str();
  EXPECT_EQ(cap.str().find("negative"), std::string::npos);
}

TEST(CheckAdo, ReportsOneElementOutsideThePattern) {
  testing::ScratchDir dir;
  testing::Hier h = empty_store();
  State& s = *h.s;
  testing::load_fock_operators(s, 1, 1);
  testing::build_table(s);
  Matmod& m = s.matmod;
  m.hs.fill(cplx(0.0, 0.0));
  m.hs(2, 2) = 1.0;
  m.rho(1, 1, 1) = 0.7;
  m.rho(2, 2, 1) = 0.3;
  // Tier-2 ADOs of a creation drawer reach (2,1) only.
  const int64_t a = m.nfirst(2), b = m.nfirst(2) + 1;
  ASSERT_EQ(m.mpm(ado_drawers(s, a, 2)[0]), 1);
  ASSERT_EQ(m.mpm(ado_drawers(s, b, 2)[0]), 1);
  m.rho(2, 1, a) = 0.3;
  m.rho(1, 2, b) = 0.2;  // not reachable
  ReportCapture cap;
  checkado(s);
  const std::string out = cap.str();
  EXPECT_NE(out.find(" checkado: set term_h = exp(-H) * (ams*rho + rho*ams) "), std::string::npos);
  size_t n = 0, p = 0;
  while ((p = out.find("checkado: ADO # ", p)) != std::string::npos) {
    ++n;
    ++p;
  }
  EXPECT_EQ(n, 1u) << out;
  EXPECT_NE(out.find(std::to_string(b) + "  differs from term_h "), std::string::npos) << out;
  EXPECT_NE(out.find(" checkado: topology of some ADOs differ from term_h "), std::string::npos);
  EXPECT_NE(out.find(" checkado: rho has same topology as exp(-H) "), std::string::npos);
  // Without the stray element every ADO fits.
  m.rho(1, 2, b) = 0.0;
  ReportCapture cap2;
  checkado(s);
  EXPECT_NE(cap2.str().find(" checkado: topology of all ADOs same as term_h "), std::string::npos) << cap2.str();
}

}  // namespace
}  // namespace tirk
