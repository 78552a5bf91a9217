// The reduced density matrix and the checks of a sparse state against the
// dense ones on the same state, the checks' own lines, and the readable
// dump of ADO 1 and tier 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hierarchy/checks.hpp"
#include "hierarchy/initialize.hpp"
#include "sparse/cache.hpp"
#include "sparse/checks.hpp"
#include "sparse/storage.hpp"
#include "sparse/store.hpp"
#include "stationary/stat_state.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "sparse/sparse_state.hpp"
#include "system/observables.hpp"
#include "utility/coo.hpp"

namespace tirk {
namespace {

using testing::anderson_deck;
using testing::expect_stop;
using testing::report_line;
using testing::ScratchDir;
using testing::sparse_state;

// Copies every ADO of the dense store into the sparse pattern.
void copy_into_pattern(const State& dense, State& s) {
  const int32_t n = s.info1.nrho;
  for (int64_t j = 1; j <= s.info3.nunk; ++j) {
    const CooView a = ado_coo(s.sparsemod, j);
    zmat_extract_coo(a.nnz, a.row, a.col, a.val, dense.matmod.rho.ptr(1, 1, j), n, n);
  }
}

std::vector<double> tagged(const std::string& out, const std::string& tag) {
  std::vector<double> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(tag, 0) == 0) {
      std::istringstream l(line.substr(tag.size()));
      int t = 0;
      std::string x;
      l >> t >> x;
      for (auto& ch : x)
        if (ch == 'D' || ch == 'd') ch = 'E';
      v.push_back(std::stod(x));
    }
  return v;
}

TEST(SparseChecks, AgreeWithTheDenseOnesOnAStationaryState) {
  auto d = testing::state_from_deck(anderson_deck(3));
  testing::stationary_solve(*d, 1e-11);
  ScratchDir dir;
  auto s = sparse_state(anderson_deck(3, "lsparse = T"));
  copy_into_pattern(*d, *s);
  const int32_t n = s->info1.nrho;
  s->matmod.rhosys.fill(cplx(9.0, 9.0));
  refresh_rhosys(*s);  // hands over to the sparse refresh
  refresh_rhosys(*d);
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r) EXPECT_EQ(s->matmod.rhosys(r, c), d->matmod.rhosys(r, c)) << r << "," << c;
  // Trace and Hermiticity of the copy: nothing of ADO 1 was lost.
  cplx tr(0.0);
  for (int32_t i = 1; i <= n; ++i) tr += s->matmod.rhosys(i, i);
  EXPECT_NEAR(tr.real(), 1.0, 1e-10);
  // Currents and occupations from the sparse tier-2 ADOs are the dense ones.
  const auto od = testing::observe(*d), os = testing::observe(*s);
  EXPECT_NEAR(os.j11, od.j11, 1e-9 * std::abs(od.j11));
  EXPECT_NEAR(os.j21, od.j21, 1e-9 * std::abs(od.j11));
  EXPECT_NEAR(os.nup, od.nup, 1e-12);
  EXPECT_NEAR(os.ndn, od.ndn, 1e-12);
  // The per-tier largest moduli of the check are those of the dense state.
  ReportCapture cap;
  checkrho(*s);
  const std::string out = cap.str();
  EXPECT_NE(out.find("checkrho_spa: rho is found OK! "), std::string::npos) << out;
  const auto mx = tagged(out, " MAX ");
  const auto sum = tagged(out, " SUM ");
  ASSERT_EQ(mx.size(), 3u) << out;
  ASSERT_EQ(sum.size(), 3u);
  for (int32_t t = 1; t <= 3; ++t) {
    double dm = 0.0, ds = 0.0;
    for (int64_t j = d->matmod.nfirst(t); j <= d->matmod.nlast(t); ++j)
      for (int64_t q = 0; q < static_cast<int64_t>(n) * n; ++q) {
        const double a = std::abs(d->matmod.rho.ptr(1, 1, j)[q]);
        dm = std::max(dm, a);
        ds += a;
      }
    EXPECT_NEAR(mx[static_cast<size_t>(t - 1)], dm, 1e-11 * dm) << t;
    EXPECT_NEAR(sum[static_cast<size_t>(t - 1)], ds, 1e-9 * ds) << t;
  }
}

TEST(SparseChecks, LinesOfTheCheck) {
  // ADO 1 with a diagonal element of -1e-20 and an eigenvalue of exactly 0;
  // tier 2 of two ADOs, tier 3 of one empty ADO.
  State s;
  s.jobinfo.lsparse = true;
  s.info1.nrho = 2;
  s.adiabatic1.ntot = 3;
  s.info3.nunk = 4;
  auto& m = s.matmod;
  m.nfirst.allocate(3);
  m.nlast.allocate(3);
  const int64_t nf[3] = {1, 2, 4}, nl[3] = {1, 3, 4};
  for (int t = 1; t <= 3; ++t) {
    m.nfirst(t) = nf[t - 1];
    m.nlast(t) = nl[t - 1];
  }
  auto& sp = s.sparsemod;
  allocate_pattern_index(sp, 4);
  sp.lunk_spa = 4;
  sp.irow_spa.allocate(4);
  sp.icol_spa.allocate(4);
  sp.rho_spa.allocate(4);
  const int32_t nnz[4] = {2, 1, 1, 0};
  const int32_t rc[4][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}};
  const cplx v[4] = {-1e-20, 1.0, cplx(0.0, -2.0), 0.5};
  int64_t k = 1;
  for (int j = 1; j <= 4; ++j) {
    sp.ind_spa(j) = k;
    sp.nnz_spa(j) = nnz[j - 1];
    k += nnz[j - 1];
  }
  for (int q = 1; q <= 4; ++q) {
    sp.irow_spa(q) = rc[q - 1][0];
    sp.icol_spa(q) = rc[q - 1][1];
    sp.rho_spa(q) = v[q - 1];
  }
  m.rhosys.allocate(2, 2);
  m.rhosys(1, 2) = 7.0;  // not in the pattern: the refresh clears it
  refresh_rhosys_spa(s);
  EXPECT_EQ(m.rhosys(1, 2), cplx(0.0, 0.0));
  ReportCapture cap;
  checkrho_spa(s);
  testing::expect_ends_with_lines(
      cap.str(), {" checkrho_spa: max element in rho and ADOs ", " MAX  1  0.100000000000E+001",
                  " MAX  2  0.200000000000E+001", " MAX  3  0.000000000000E+000", "",
                  " checkrho_spa: sum of abs_val of rho and ADOs ", " SUM  1  0.100000000000E+001",
                  " SUM  2  0.250000000000E+001", " SUM  3  0.000000000000E+000"});
  EXPECT_NE(cap.str().find(report_line(false, "checkrho_spa: Warning, negative diag. ", 1, -1e-20)),
            std::string::npos)
      << cap.str();
  EXPECT_NE(cap.str().find("checkrho_spa: Warning! rho is not positive definite! "), std::string::npos);
  EXPECT_NE(cap.str().find("checkrho_spa: Warning, negative eigen."), std::string::npos) << cap.str();

  State dense;
  expect_stop([&] { refresh_rhosys_spa(dense); }, {report_line(true, "refresh_rhosys_spa: error entry ", false)});
  expect_stop([&] { checkrho_spa(dense); }, {report_line(true, "checkrho_spa: error entry ")});
}

TEST(SparseDump, ListsAdoOneAndTierTwo) {
  ScratchDir dir;
  auto s = sparse_state(anderson_deck(3, "lsparse = T"));
  auto& sp = s->sparsemod;
  for (int64_t k = 1; k <= sp.lunk_spa; ++k) sp.rho_spa(k) = cplx(0.001 * k, -0.5);
  const int64_t lunk = sp.lunk_spa;
  {
    ReportCapture cap;
    outputnnz(*s);
    EXPECT_NE(cap.str().find("outputnnz: done"), std::string::npos) << cap.str();
  }
  const std::string f = testing::read_file("RDO_and_ADO.data");
  const auto lines = testing::lines_of(f);
  const int64_t ntier2 = s->matmod.nlast(2) - s->matmod.nfirst(2) + 1;
  int64_t blocks = 0, elements = 0;
  for (const auto& l : lines) {
    blocks += l.rfind(" num:", 0) == 0;
    elements += l.size() == 72 && l.find('.') != std::string::npos;  // the element lines
  }
  EXPECT_EQ(blocks, 1 + ntier2);
  int64_t want = sp.nnz_spa(1);
  for (int64_t j = s->matmod.nfirst(2); j <= s->matmod.nlast(2); ++j) want += sp.nnz_spa(j);
  EXPECT_EQ(elements, want);
  EXPECT_EQ(lines[0], " ntier-ADO balls     j1,    j2,    j3,    ....,    jn   ");
  EXPECT_EQ(lines[1], "");
  // ADO 1's first element, (1,1) = 0.001 - 0.5i.
  EXPECT_EQ(lines[5], "         1             1          0.001000000000         -0.500000000000");
  EXPECT_EQ(sp.lunk_spa, lunk);

  // A pair that does not describe the store in memory stops the dump; the
  // store keeps its length.
  std::string info = testing::read_file(kSparseInfo);
  const int64_t other = lunk + 1;
  std::memcpy(info.data() + 28, &other, 8);
  testing::write_file(kSparseInfo, info);
  expect_stop([&] { outputnnz(*s); }, {"outputnnz: error! <sparse_info.data> does not describe the store in memory "});
  EXPECT_EQ(sp.lunk_spa, lunk);

  // Dense storage: nothing at all.
  std::filesystem::remove("RDO_and_ADO.data");
  s->jobinfo.lsparse = false;
  ReportCapture cap;
  outputnnz(*s);
  EXPECT_EQ(cap.str(), "");
  EXPECT_FALSE(std::filesystem::exists("RDO_and_ADO.data"));
}

}  // namespace
}  // namespace tirk
