// What the local-temperature probe writes when the temperature is
// undefined (no energy flow, as at the start from an eigenstate, or a ratio
// that rounding leaves without a finite value): the 0 the report gives,
// never a value that is not a finite number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"
#include "td/localtemp.hpp"

namespace tirk {
namespace {

// rho(:,:,1) and rhorhs(:,:,1) of a two-level system with H = diag(-1/2, 1/2).
void two_level(State& s, const std::vector<cplx>& rho, const std::vector<cplx>& drho) {
  s.info1.nrho = 2;
  s.info1.norbs = 1;
  s.info1.nspin = 1;
  s.eparat.fixdot = true;
  s.matmod.hs.allocate(2, 2);
  s.matmod.hs(1, 1) = -0.5;
  s.matmod.hs(2, 2) = 0.5;
  s.matmod.rho.allocate(2, 2, 1);
  s.matmod.rhorhs.allocate(2, 2, 1);
  std::copy(rho.begin(), rho.end(), s.matmod.rho.data());
  std::copy(drho.begin(), drho.end(), s.matmod.rhorhs.data());
}

TEST(LocalTemperatureFile, UndefinedTemperatureIsTheZeroTheReportGives) {
  // rho not diagonal in the eigenbasis of H: the entropy changes while the
  // energy, to rounding, does not
  const double tiny = 1e-320;  // dE/dt: not zero, yet the ratio overflows
  const struct {
    std::string what;
    std::vector<cplx> drho;
    bool undefined;
  } cases[] = {
      {"no energy flow", {0.0, 1e-3, 1e-3, 0.0}, true},
      {"energy flow below the range of the ratio", {-tiny, 1e-3, 1e-3, tiny}, true},
      {"energy and entropy flow", {-1e-3, 1e-3, 1e-3, 1e-3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    two_level(s, {0.5, 0.2, 0.2, 0.5}, c.drho);
    double dinf = 7, en = 0, ent = 0;
    ReportCapture cap;
    EXPECT_TRUE(calc_compress(s, dinf, en, ent));
    const bool warned = cap.str().find("calc_compress: warning! dE/dt = 0, local temperature undefined, set to 0 ") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.undefined) << cap.str();
    const auto row = local_temp_values(dinf, en, ent);
    ASSERT_EQ(row.size(), 4u);
    for (double v : row) EXPECT_TRUE(std::isfinite(v)) << v;
    if (c.undefined) {
      EXPECT_EQ(dinf, 0.0);
      EXPECT_EQ(row[0], 0.0);  // kT as the report says: set to 0
      EXPECT_EQ(row[1], 0.0);
    } else {
      EXPECT_NE(dinf, 0.0);
      EXPECT_DOUBLE_EQ(row[0] * row[1], 1.0);  // kT and 1/kT in the deck's units
    }
  }
}

// A fresh start from an eigenstate of the level: the first probe finds no
// energy flow; every row of the file is finite, the first one holds the 0
// the report announced.
TEST(LocalTemperatureFile, FreshStartWritesOnlyFiniteRows) {
  const std::string deck =
      "4\n2\n4\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n0.05\n0.01\n"
      "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
      "$localtemp linfcom = T nstep_loc = 1 $end\n$field fieldtype = 0 $end\n1.0 1.0\n";
  const auto r = testing::run_program(TIRK_BINARY, deck);
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_NE(r.out.find(" calc_compress: warning! dE/dt = 0, local temperature undefined, set to 0 "), std::string::npos);
  const std::string text = testing::read_file(r.dir / "local_temp.data");
  EXPECT_EQ(text.find("Infinity"), std::string::npos) << text;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
  const auto rows = testing::rows_of(text);
  ASSERT_GE(rows.size(), 5u) << text;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u) << text;
    for (double v : row) EXPECT_TRUE(std::isfinite(v)) << text;
  }
  EXPECT_EQ(rows[0][1], 0.0) << text;
  EXPECT_EQ(rows[0][2], 0.0) << text;
  std::filesystem::remove_all(r.dir);
}

}  // namespace
}  // namespace tirk
