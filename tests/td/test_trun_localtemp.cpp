// Eigen-data of the system Liouvillian for the terminal-tier truncation, and
// the local-temperature probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "td/localtemp.hpp"
#include "assembly/trun.hpp"

namespace tirk {
namespace {

// Sets only the dimensions, storage and two switches that prelude_trun, refresh_trun and
// calc_compress are tested with here. The tests then write just diagonal entries of hs, so they
// rely on allocate leaving the other elements zero.
void small_state(State& s, int n) {
  s.info1.nrho = n;
  s.info1.norbs = 1;
  s.info1.nspin = 1;
  s.matmod.hs.allocate(n, n);
  s.matmod.dhs.allocate(n, n);
  s.eparat.fixdot = true;
  s.jobinfo.ltrun_der = true;
}

// With a diagonal H the eigenvalues of X -> HX - XH are the differences e_i - e_j. Of the 16
// ordered pairs the four with i = j give zero, which leaves 12 nonzero values.
TEST(Truncation, LiouvillianEigenvaluesAreTheLevelDifferences) {
  State s;
  small_state(s, 4);
  const double e[4] = {-1.0, 0.25, 0.5, 2.0};
  for (int i = 1; i <= 4; ++i) s.matmod.hs(i, i) = e[i - 1];
  Z2 rho;
  rho.allocate(4, 4);
  {
    ReportCapture cap;
    prelude_trun(s, rho);
    EXPECT_NE(cap.str().find("prelude_trun: "), std::string::npos);
  }
  const auto& m = s.matmod;
  ASSERT_EQ(m.nnzeig, 12);
  std::vector<double> want;
  // Comparing values is enough to drop the i = j pairs because the four levels are distinct. The
  // difference 1.5 still occurs twice, from 0.5 - (-1.0) and 2.0 - 0.5, and both copies must stay
  // in the list.
  for (double a : e)
    for (double b : e)
      if (a != b) want.push_back(a - b);
  std::sort(want.begin(), want.end());
  // Nonzero eigenvalues come first in ascending order, from -3 to 3; the unused slots behind them
  // hold exact zeros.
  for (int k = 1; k <= 12; ++k) EXPECT_NEAR(m.dvalder(k), want[k - 1], 1e-13);
  for (int k = 13; k <= 16; ++k) EXPECT_EQ(m.dvalder(k), 0.0);
  // each kept column is a unit eigenvector of X -> HX - XH
  for (int k = 1; k <= 12; ++k) {
    double nrm = 0.0, res = 0.0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // Rows of zmatder run over X column by column: i = 1, j = 2 is row 1 + 1 + 8 = 10. Testing
        // the residual instead of fixed vectors leaves the phase free, and also the mixing within
        // the doubly occurring eigenvalues 1.5 and -1.5.
        const cplx z = m.zmatder(1 + i + 4 * j, k);
        nrm += std::norm(z);
        res = std::max(res, std::abs((e[i] - e[j]) * z - m.dvalder(k) * z));
      }
    EXPECT_NEAR(nrm, 1.0, 1e-12);
    EXPECT_LT(res, 1e-12);
  }
  for (int q = 13; q <= 16; ++q)
    for (int p = 1; p <= 16; ++p) EXPECT_EQ(m.zmatder(p, q), cplx(0.0, 0.0));
}

// All level differences vanish, so none of the 4 eigenvalues is kept and the whole of zmatder must
// be zero.
TEST(Truncation, MultipleOfIdentityHasNoNonzeroEigenvalue) {
  State s;
  small_state(s, 2);
  s.matmod.hs(1, 1) = s.matmod.hs(2, 2) = 0.7;
  Z2 rho;
  rho.allocate(2, 2);
  ReportCapture cap;
  prelude_trun(s, rho);
  EXPECT_EQ(s.matmod.nnzeig, 0);
  EXPECT_EQ(cap.str(), testing::report_line(false, "prelude_trun: ", 0, " out of ", 4,
                                            " eigenvalues are nonzero "));
  for (int64_t k = 0; k < s.matmod.zmatder.size(); ++k) EXPECT_EQ(s.matmod.zmatder.data()[k], cplx(0.0, 0.0));
}

TEST(Truncation, FixedHamiltonianIsDecomposedOnceAndEntranceIsChecked) {
  State s;
  small_state(s, 2);
  s.matmod.hs(1, 1) = 1.0;
  Z2 rho;
  rho.allocate(2, 2);
  // Levels 1 and 0 give the eigenvalues -1 and 1, so dvalder(2) is the larger one. A second
  // decomposition after hs(1, 1) = 3 would turn it into 3.
  refresh_trun(s, 0.0, rho);
  ASSERT_EQ(s.matmod.nnzeig, 2);
  s.matmod.hs(1, 1) = 3.0;  // ignored: the Hamiltonian is declared fixed
  refresh_trun(s, 5.0, rho);
  EXPECT_NEAR(s.matmod.dvalder(2), 1.0, 1e-14);
  s.jobinfo.ltrun_der = false;
  testing::expect_stop([&] { refresh_trun(s, 0.0, rho); }, {"refresh_trun: error entrance "});
  testing::expect_stop([&] { prelude_trun(s, rho); }, {"prelude_trun: error entrance "});
  // The switch has to be on again, or the entrance check would stop the run before igroundsteady
  // is looked at.
  s.jobinfo.ltrun_der = true;
  s.flagflow.igroundsteady = 7;
  testing::expect_stop([&] { prelude_trun(s, rho); }, {"prelude_trun: error! unknown igroundsteady "});
}

// rho(:,:,1) and rhorhs(:,:,1) of a two-level system.
void probe_state(State& s, const std::vector<cplx>& rho, const std::vector<cplx>& drho) {
  // Both vectors are copied in storage order, so elements 0 and 3 are the diagonal. The level
  // energies are -0.5 and 0.5.
  small_state(s, 2);
  s.matmod.hs(1, 1) = -0.5;
  s.matmod.hs(2, 2) = 0.5;
  s.matmod.rho.allocate(2, 2, 1);
  s.matmod.rhorhs.allocate(2, 2, 1);
  std::copy(rho.begin(), rho.end(), s.matmod.rho.data());
  std::copy(drho.begin(), drho.end(), s.matmod.rhorhs.data());
}

// The probe's first output is the ratio of the entropy rate to the energy rate, so the inverse
// temperature can play the part of time: the speed along the family cancels.
TEST(LocalTemperature, ThermalStateGivesItsInverseTemperature) {
  // rho = exp(-beta H)/Z moving along the thermal family: dS/dE = beta
  const double beta = 1.3, db = 1e-3;
  auto thermal = [](double b) {
    const double z = std::exp(0.5 * b) + std::exp(-0.5 * b);
    return std::vector<cplx>{std::exp(0.5 * b) / z, 0.0, 0.0, std::exp(-0.5 * b) / z};
  };
  const auto r = thermal(beta), rp = thermal(beta + db), rm = thermal(beta - db);
  std::vector<cplx> d(4);
  // A central difference has an error of order db squared, about 1e-6, which sets the looser
  // tolerance on dinf. The energy and entropy depend on rho alone and are held to 1e-14 and 1e-15.
  for (int k = 0; k < 4; ++k) d[k] = (rp[k] - rm[k]) / (2 * db);
  State s;
  probe_state(s, r, d);
  double dinf = 0, en = 0, ent = 0;
  calc_compress(s, dinf, en, ent);
  EXPECT_NEAR(dinf, beta, 1e-6);
  EXPECT_NEAR(en, -0.5 * r[0].real() + 0.5 * r[3].real(), 1e-14);
  EXPECT_NEAR(ent, -(r[0].real() * std::log(r[0].real()) + r[3].real() * std::log(r[3].real())), 1e-14);
}

TEST(LocalTemperature, PureStatesZeroRatesAndNegativeEigenvaluesAreHandled) {
  State s;
  double dinf = 9, en = 9, ent = 9;
  // a pure state with an eigenvalue of -1e-20 from roundoff: finite values
  probe_state(s, {1.0, 0.0, 0.0, -1e-20}, {-0.1, 0.0, 0.0, 0.1});
  calc_compress(s, dinf, en, ent);
  EXPECT_TRUE(std::isfinite(dinf));
  EXPECT_NEAR(ent, 0.0, 1e-15);
  // no energy flow: a warning and no division
  State s2;
  // Equal populations with no rates: the ratio would be 0/0, yet the call succeeds, returns dinf =
  // 0 and still delivers the entropy ln 2.
  probe_state(s2, {0.5, 0.0, 0.0, 0.5}, {0.0, 0.0, 0.0, 0.0});
  {
    ReportCapture cap;
    EXPECT_TRUE(calc_compress(s2, dinf, en, ent));
    EXPECT_NE(cap.str().find("dE/dt = 0"), std::string::npos);
  }
  EXPECT_EQ(dinf, 0.0);
  EXPECT_NEAR(ent, std::log(2.0), 1e-14);
  // a clearly negative eigenvalue: warned, probe skipped
  State s3;
  probe_state(s3, {1.1, 0.0, 0.0, -0.1}, {0.1, 0.0, 0.0, -0.1});
  // Marker values show that the refused call leaves dinf and ent as they were.
  dinf = 7;
  ent = 7;
  {
    ReportCapture cap;
    EXPECT_FALSE(calc_compress(s3, dinf, en, ent));
    EXPECT_NE(cap.str().find("calc_compress: warning! negative eigenvalue found for rho "), std::string::npos);
  }
  EXPECT_EQ(dinf, 7.0);
  EXPECT_EQ(ent, 7.0);
  // refusals keep every output
  s3.eparat.fixdot = false;
  // s3 still holds the negative eigenvalue, so the expected message also shows that the fixdot
  // check comes first.
  en = 5;
  {
    ReportCapture cap;
    EXPECT_FALSE(calc_compress(s3, dinf, en, ent));
    EXPECT_NE(cap.str().find("calc_compress: error! fixdot = .false. not available yet"), std::string::npos);
  }
  EXPECT_EQ(en, 5.0);
}

// A whole run: the probe's rows are its own values, one per probed step;
// in sparse storage, where it cannot run, "local_temp.data" stays without
// rows instead of taking values it never had.
TEST(LocalTemperature, RowsOnlyFromProbesThatRan) {
  auto deck = [](bool sparse) {
    return std::string("4\n2\n4\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n0.05\n0.01\n") +
           "$jobinfo psdjob = T lanahs = F" + (sparse ? " lsparse = T" : "") + " $end\n" +
           "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n$localtemp linfcom = T nstep_loc = 1 $end\n" +
           "$field fieldtype = 0 $end\n1.0 1.0\n";
  };
  // The two decks differ only in lsparse, and the sparse run must still end with status 0 although
  // its probe is refused.
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const auto r = testing::run_program(TIRK_BINARY, deck(sparse));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    std::istringstream rows(testing::read_file(r.dir / "local_temp.data"));
    int n = 0;
    for (std::string line; std::getline(rows, line);) {
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      ++n;
      EXPECT_EQ(line.find("NaN"), std::string::npos) << line;
    }
    if (sparse) {
      EXPECT_EQ(n, 0);
      EXPECT_NE(r.out.find("calc_compress: calc_compress in SPARSE mode not available yet "), std::string::npos);
    } else {
      // A time span of 0.05 in steps of 0.01, probed at every step, gives at least five rows.
      EXPECT_GE(n, 5);
    }
  }
}

}  // namespace
}  // namespace tirk
