// The steady-state perturbation job through the program, two runs on one
// pattern.  Step 1 at the shifted levels writes r = A' rho_0 - e of the
// unperturbed steady state rho_0; step 2 at the unshifted levels solves
// A delta = -r and writes rho_0 + delta, the steady state at the shifted
// levels to first order.  Against a direct solve at the shifted levels the
// error must fall as the square of the shift; with both runs at the
// shifted levels the step is exact (the problem is linear).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

using testing::read_file;
using testing::RunResult;
using testing::run_program;

const char* kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

// A Zeeman-split Anderson impurity under a bias of 0.8 in sparse storage;
// both levels shifted by `shift`.  `extra` adds whole groups.
std::string deck(double shift, const std::string& extra = "") {
  std::ostringstream d;
  d.precision(17);
  d << "2\n3\n6\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lsparse = T $end\n"
    << "$para1 eup = " << -0.6 + shift << " edown = " << -1.2 + shift << " uu = 2.0 $end\n"
    << "$converge crit = 1e-12 $end\n" << extra << "$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

std::string ssp(int step) { return "$perturb lssp = T nstep_ssp = " + std::to_string(step) + " $end\n"; }

RunResult run(const std::string& input, const std::vector<std::pair<std::string, std::string>>& files = {}) {
  return run_program(TIRK_BINARY, input, false, kEnv, files);
}

// The stored values of a sparse state or right-hand-side file (after the
// 28-byte header), as reals.
std::vector<double> values(const std::string& file) {
  std::vector<double> v;
  if (file.size() < 28) return v;
  v.resize((file.size() - 28) / 8);
  std::memcpy(v.data(), file.data() + 28, v.size() * 8);
  return v;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

// The steady state at the given shift (a direct solve); `mode` adds groups
// to every run of a job.
std::string steady(double shift, const std::string& mode = "") {
  const RunResult r = run(deck(shift, mode));
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  return read_file(r.dir / "rho_spa.st");
}

// The two-run job: step 1 at shift1 and step 2 at shift2 from rho_0; the
// state written by step 2.
std::string perturbed(const std::string& rho0, double shift1, double shift2, int64_t lunk,
                      const std::string& mode = "") {
  const RunResult one = run(deck(shift1, mode + ssp(1)), {{"rho_spa.per", rho0}});
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find(" main: set init = 7 \n"), std::string::npos);
  EXPECT_NE(one.out.find(" solve_tfqmr: <rhs_spa.per> updated \n"), std::string::npos) << one.out;
  // no solve in step 1, and the state file is left as it was
  EXPECT_EQ(one.out.find("iter_tfqmr"), std::string::npos);
  EXPECT_EQ(read_file(one.dir / "rho_spa.per"), rho0);
  const std::string rhs = read_file(one.dir / "rhs_spa.per");
  EXPECT_EQ(static_cast<int64_t>(rhs.size()), 28 + 16 * (lunk + 1));
  // header as the state's
  EXPECT_EQ(rhs.substr(0, 28), rho0.substr(0, 28));

  const RunResult two = run(deck(shift2, mode + ssp(2)), {{"rho_spa.per", rho0}, {"rhs_spa.per", rhs}});
  EXPECT_EQ(two.status, 0) << two.out.substr(two.out.size() > 3000 ? two.out.size() - 3000 : 0);
  EXPECT_NE(two.out.find(" initialize_ssp: <rhs_spa.per> read successfully \n"), std::string::npos);
  EXPECT_NE(two.out.find(" solve_tfqmr: <rho_spa.per> updated \n"), std::string::npos) << two.out;
  EXPECT_TRUE(testing::temporaries_in(two.dir).empty());
  const std::string out = read_file(two.dir / "rho_spa.per");
  EXPECT_EQ(static_cast<int64_t>(out.size()), 28 + 16 * lunk);
  return out;
}

// The unperturbed steady state, solved once for both tests.
const std::string& unperturbed() {
  static const std::string rho0 = steady(0.0);
  return rho0;
}

TEST(PerturbationJob, FirstOrderInTheLevelShiftAndExactWithOneOperator) {
  const std::string& rho0 = unperturbed();
  ASSERT_GT(rho0.size(), 28u);
  const int64_t lunk = static_cast<int64_t>(rho0.size() - 28) / 16;
  const std::vector<double> v0 = values(rho0);

  const double d = 0.02;
  std::vector<double> err, change;
  for (double shift : {d, 2 * d, 4 * d}) {
    SCOPED_TRACE(shift);
    const std::vector<double> exact = values(steady(shift));
    ASSERT_EQ(exact.size(), v0.size());  // one pattern for both levels
    const std::vector<double> first = values(perturbed(rho0, shift, 0.0, lunk));
    ASSERT_EQ(first.size(), v0.size());
    err.push_back(max_diff(first, exact));
    change.push_back(max_diff(v0, exact));
    if (shift == 4 * d) {
      // both runs at the shifted levels: one exact Newton step of a linear
      // problem
      const std::vector<double> newton = values(perturbed(rho0, shift, shift, lunk));
      EXPECT_LT(max_diff(newton, exact), 1e-9 * change.back());
    }
  }
  // The state moves linearly with the shift, the first-order error
  // quadratically: doubling the shift quadruples it.
  for (size_t k = 0; k + 1 < err.size(); ++k) {
    EXPECT_NEAR(change[k + 1] / change[k], 2.0, 0.1) << k;
    EXPECT_NEAR(err[k + 1] / err[k], 4.0, 0.2) << k << " " << err[k] << " " << err[k + 1];
  }
  EXPECT_LT(err[0], 0.03 * change[0]);
}

// The adiabatic hierarchy (the fast band mode folded into the top tier):
// its terms enter both the right-hand side of step 1 and the solve of step
// 2, so that the step with one operator is again exact.
TEST(PerturbationJob, AdiabaticHierarchy) {
  const std::string ad = "$adiabatic lad = T ncor_fast = 1 $end\n";
  const std::string rho0 = steady(0.0, ad);
  ASSERT_GT(rho0.size(), 28u);
  EXPECT_NE(rho0, unperturbed().substr(0, rho0.size()));  // not the plain state
  const int64_t lunk = static_cast<int64_t>(rho0.size() - 28) / 16;
  const double shift = 0.04;
  const std::vector<double> exact = values(steady(shift, ad));
  ASSERT_EQ(static_cast<int64_t>(exact.size()), 2 * lunk);
  const double change = max_diff(values(rho0), exact);
  EXPECT_LT(max_diff(values(perturbed(rho0, shift, shift, lunk, ad)), exact), 1e-9 * change);
}

TEST(PerturbationJob, RefusedModes) {
  struct Case {
    const char* what;
    std::string extra;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"unknown step", "$perturb lssp = T nstep_ssp = 3 $end\n", "\n main: error! \n main: unknown nstep_ssp = "},
      {"Jacobi solver", ssp(1) + "$method methodss = 4 $end\n",
       "\n main: error! JACOBI solver with lssp=T is not available \n"},
      {"BiCG solver", ssp(1) + "$method methodss = 0 $end\n",
       "\n main: error! BICG solver in SPARSE mode not available \n"},
      {"no saved state", ssp(1), "\n initialize_ssp: error! \n initialize_ssp: file <rho_spa.per> does not exist! \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool saved = std::string(c.what) != "no saved state";
    const RunResult r = saved ? run(deck(0.0, c.extra), {{"rho_spa.per", unperturbed()}}) : run(deck(0.0, c.extra));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    // nothing written: the state file is as it was
    EXPECT_EQ(std::filesystem::exists(r.dir / "rho_spa.per"), saved);
    if (saved) {
      EXPECT_EQ(read_file(r.dir / "rho_spa.per"), unperturbed());
    }
    EXPECT_FALSE(std::filesystem::exists(r.dir / "rhs_spa.per"));
  }
}

}  // namespace
}  // namespace tirk
