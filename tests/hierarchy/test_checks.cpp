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
#include "sparse/storage.hpp"
#include "support/fock_ops.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// A one-level store of three tiers with everything zero.
testing::Hier empty_store() {
  // The report of initialize1 is captured in q and dropped with it. The fill comes last, so rho is
  // zero whatever the set-up left in it, and each test then places just the elements it wants to
  // see reported.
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
  // The percentages expected below rest on this size: a 2 by 2 matrix has four elements, so three
  // of them make 75 percent.
  ASSERT_EQ(s.info1.nrho, 2);
  // A diagonal matrix with trace 1 and one negative value. The 2 expected in the diagonal warning
  // is the row of the -0.1 and not a count, since just one diagonal element is negative.
  m.rho(1, 1, 1) = 1.1;
  m.rho(2, 2, 1) = -0.1;
  // Despite its name, a3 is the second ADO of tier 2. The ADO of tier 3 used here is top, the last
  // one of that tier.
  const int64_t a2 = m.nfirst(2), a3 = m.nfirst(2) + 1, top = m.nlast(3);
  m.rho(1, 2, a2) = 2e-6;
  m.rho(2, 1, a3) = 3e-8;
  // A purely imaginary value, so the element is counted only if the check takes the modulus and
  // not the real part.
  m.rho(1, 2, top) = cplx(0.0, 5e-3);
  s.debug.lchkbig = true;
  s.debug.nchkcount = 2;
  s.debug.nchklong = 2;
  // Zero is a value the call must replace: dchkbig is expected to read 1e-8 afterwards, both in
  // the report and in the state.
  s.debug.dchkbig = 0.0;
  ReportCapture cap;
  checkrho_dense(s);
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
  // The thresholds are 1e-5, 1e-6, 1e-7 and 1e-8. The ADO at 2e-6 is below the first alone, so the
  // count drops to n2 - 1 at 1e-6. The one at 3e-8 is still below 1e-7 and drops out at 1e-8,
  // which leaves n2 - 2.
  for (int c = 0; c < 4; ++c) {
    const long long cnt = c == 0 ? n2 : (c < 3 ? n2 - 1 : n2 - 2);
    char line[128];
    // The mantissa is printed below one, so 0.1000E-04 stands for 1e-5 and the exponent shown runs
    // from 4 to 7.
    std::snprintf(line, sizeof line, "# of ADOs smaller than   0.1000E-%02d%8lld percent %8.3f",
                  4 + c, cnt, 100.0 * static_cast<double>(cnt) / static_cast<double>(n2));
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find(" checkrho: dchkbig =    1.0000000000000000E-008"), std::string::npos) << out;
  EXPECT_EQ(s.debug.dchkbig, 1e-8);
  // one significant ADO of the top tier: one row per drawer
  const int32_t* d = ado_drawers(s, top, 3);
  std::string rows;
  // An ADO of tier 3 has two drawers. The row prints the position j from 1, while the array d
  // starts at 0.
  for (int j = 1; j <= 2; ++j) {
    const int32_t dd = d[j - 1];
    char line[128];
    std::snprintf(line, sizeof line, "%10lld %2d %1d %1d %1d %2d %4d\n", static_cast<long long>(top), j,
                  m.mpm(dd), m.morbs(dd), m.mspin(dd), m.ilead(dd), m.mcor(dd));
    rows += line;
  }
  // The whole file is compared, so it must hold no row for the two ADOs of tier 2, although 2e-6
  // and 3e-8 both lie above the 1e-8 threshold.
  EXPECT_EQ(testing::read_file("ado_big.data"), rows);
}

TEST(CheckRho, PositiveMatrixPassesAndExactZeroIsNotNegative) {
  testing::Hier h = empty_store();
  State& s = *h.s;
  s.matmod.rho(1, 1, 1) = 1.0;  // eigenvalues 1 and exactly 0
  ReportCapture cap;
  checkrho_dense(s);
  EXPECT_NE(cap.str().find(" checkrho: rho is found OK! "), std::string::npos) << cap.str();
  // Both warnings about the diagonal and the eigenvalues contain this word, so one search rules
  // out the two of them.
  EXPECT_EQ(cap.str().find("negative"), std::string::npos);
}

// A broken ADO (NaN) is counted in no size class, and is significant.
TEST(CheckRho, NotANumberFallsInNoClass) {
  testing::ScratchDir dir;
  testing::Hier h = empty_store();
  State& s = *h.s;
  s.matmod.rho(1, 1, 1) = 1.0;
  // Every comparison with NaN is false, so this ADO is not smaller than any threshold. The other
  // ADOs of the tier are zero, which gives the n2 - 1 expected below.
  s.matmod.rho(1, 2, s.matmod.nfirst(2)) = std::nan("");
  const int64_t top = s.matmod.nlast(3);
  s.matmod.rho(2, 2, top) = std::nan("");
  s.debug.lchkbig = true;
  // NaN > 1e-5 is false as well. The row for top appears only if the test for significance is put
  // so that a NaN passes it.
  s.debug.dchkbig = 1e-5;
  ReportCapture cap;
  checkrho_dense(s);
  const int64_t n2 = h.nado(2);
  char line[128];
  std::snprintf(line, sizeof line, "# of ADOs smaller than   0.1000E-04%8lld percent %8.3f\n",
                static_cast<long long>(n2 - 1), 100.0 * static_cast<double>(n2 - 1) / static_cast<double>(n2));
  EXPECT_NE(cap.str().find(line), std::string::npos) << cap.str();
  EXPECT_NE(testing::read_file("ado_big.data").find(std::to_string(top)), std::string::npos);
}

TEST(CheckAdo, ReportsOneElementOutsideThePattern) {
  testing::ScratchDir dir;
  testing::Hier h = empty_store();
  State& s = *h.s;
  testing::load_fock_operators(s, 1, 1);
  testing::build_table(s);
  Matmod& m = s.matmod;
  // The Hamiltonian is diagonal, and so is exp(-H). The diagonal rho set below therefore has the
  // same topology, and a complaint can come from the higher tiers alone.
  m.hs.fill(cplx(0.0, 0.0));
  m.hs(2, 2) = 1.0;
  m.rho(1, 1, 1) = 0.7;
  m.rho(2, 2, 1) = 0.3;
  // Tier-2 ADOs of a creation drawer reach (2,1) only.
  const int64_t a = m.nfirst(2), b = m.nfirst(2) + 1;
  // The pattern depends on the kind of drawer, so both ADOs must hold a creation drawer before
  // (2,1) can be called allowed and (1,2) stray.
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
    // Stepping one character past the match keeps the next search from finding the same place
    // again.
    ++p;
  }
  // Exactly one report means that the allowed element of ADO a raised none.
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

namespace tirk {
namespace {

// The optional analyses of group debug on one crafted store.
TEST(CheckRho, DebugAnalyses) {
  testing::ScratchDir dir;
  testing::Hier h = empty_store();
  State& s = *h.s;
  Matmod& m = s.matmod;
  m.rho(1, 1, 1) = 1.0;
  m.hs.fill(cplx(0.0, 0.0));
  m.hs(1, 1) = 2.0;
  const int64_t a2 = m.nfirst(2);
  m.rho(1, 2, a2) = 0.25;
  // the tier-3 ADO whose two drawers carry one operator and the widest
  // distance of memory terms
  int64_t same = 0;
  // A later match overwrites an earlier one, so the last fitting ADO of the tier is kept. The
  // strict order of the two mcor values makes the distance printed below positive.
  for (int64_t k = m.nfirst(3); k <= m.nlast(3); ++k) {
    const int32_t* d = ado_drawers(s, k, 3);
    if (m.mopr(d[0]) == m.mopr(d[1]) && m.mcor(d[0]) > s.info1.ndrude && m.mcor(d[1]) > m.mcor(d[0])) same = k;
  }
  // ADO numbers start at 1, so 0 still means that no ADO fitted.
  ASSERT_GT(same, 0);
  m.rho(2, 1, same) = 0.5;
  Debug& dbg = s.debug;
  dbg.lchksame = dbg.lchkmm = dbg.lchksparse = dbg.lchkbigado = true;
  dbg.idiffchk = 3;
  ReportCapture cap;
  checkrho_dense(s);
  const std::string out = cap.str();
  const int32_t* d = ado_drawers(s, same, 3);
  char row[64], mm[64];
  // The row gives the distance of the two memory terms, the largest modulus at that distance, and
  // then the two terms themselves.
  std::snprintf(mm, sizeof mm, " %4d    0.5000E+000  %4d  %4d\n", m.mcor(d[1]) - m.mcor(d[0]), m.mcor(d[0]),
                m.mcor(d[1]));
  std::snprintf(row, sizeof row, " %2d  %2d  %2d  %2d  %6d\n", m.mpm(d[0]), m.morbs(d[0]), m.mspin(d[0]),
                m.ilead(d[0]), m.mcor(d[0]));
  // The counts follow from the crafted store: hs has one nonzero element, and in tier 2 the ADO a2
  // alone is nonzero, with one element.
  const std::vector<std::string> want = {
      " maximal element from 'identical' operators at tier            3\n",
      " absolute value   0.50000000000000000     \n",
      row,
      " checkrho: # of nonzero elements in Hamiltonian =            1\n",
      " checkrho: itier=            2  nmax_element=            1\n",
      " nnonzero(            1  )=            1\n",
      " checkrho: largest ADO at tier            3\n",
      mm,
      " checkrho: show all ADOs at tier            2\n",
  };
  for (const auto& w : want) EXPECT_NE(out.find(w), std::string::npos) << "[" << w << "]\n" << out;
  // The search starts at the heading of tier 3, so a link line printed earlier for tier 2 is not
  // taken by mistake. If the heading is missing, the outer search fails too and the assertion
  // below catches it.
  const size_t p = out.find(" lnk = ", out.find("largest ADO at tier            3"));
  ASSERT_NE(p, std::string::npos);
  // The label is 7 characters long. stoll skips the blanks in front of the number and stops at the
  // first character that is not a digit, so the cut of 30 characters may run past it.
  EXPECT_EQ(std::stoll(out.substr(p + 7, 30)), same);
  // idiffchk < 1 stops the run
  dbg.idiffchk = 0;
  ReportCapture cap2;
  // The message must be in the report although the call ends in an exception. The other switches
  // and the store are the same as in the run that passed.
  EXPECT_THROW(checkrho_dense(s), StopRun);
  EXPECT_NE(cap2.str().find(" error! non-positive idiffchk :            0"), std::string::npos);
}

}  // namespace
}  // namespace tirk
