// The frequency solve hands back a SolveResult and decides nothing; its
// caller concludes from the result alone (conclude_cf): above crit_dos a
// warning, the exit-status line and mainvars.unconverged, else nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "corrfunc/corrfunc.hpp"
#include "io/report.hpp"
#include "stationary/stat_state.hpp"
#include "support/cf_job.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

std::string small_level_deck() {
  // The second and third entries are ntier and nmats, so this hierarchy has two tiers and stays
  // cheap enough to solve twice.
  std::ostringstream d;
  d << "2\n2\n4\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.3 0.5\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n"
    << "$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
    << "$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// Keeps the text of the two stages apart, with the flag sampled between them, so that each line
// and each flag change can be traced to the stage that made it.
struct Outcome {
  SolveResult r;
  std::string solve_out, conclude_out;
  bool unconverged_after_solve = false;
};

Outcome frequency_solve(State& s, int32_t maxit, double crit) {
  const int32_t n = s.info1.nrho;
  Z2 xh, xa;
  xh.allocate(n, n);
  xa.allocate(n, n);
  Outcome o;
  // Both calls share one State, so a flag left true by an earlier call would otherwise be read as
  // set by this solve.
  s.mainvars.unconverged = false;
  {
    ReportCapture cap;
    testing::cf_set_up(s, true, 0.1);
    // Assigned after cf_set_up, so these limits are the ones the solve sees.
    s.dos.maxit_dos = maxit;
    s.dos.crit_dos = crit;
    o.r = solve_cf_tfqmr(s, 2, 2, xh, xa);
    o.solve_out = cap.str();
  }
  // Must be read before conclude_cf runs, since afterwards a flag raised there could not be told
  // from one raised by the solve.
  o.unconverged_after_solve = s.mainvars.unconverged;
  {
    ReportCapture cap;
    conclude_cf(s, o.r);
    o.conclude_out = cap.str();
  }
  // Releases the correlation-function storage but keeps the stationary state, which the next call
  // starts from.
  free_cf(s);
  return o;
}

TEST(FrequencySolveResult, TheCallerConcludesFromTheResult) {
  auto s = testing::state_from_deck(small_level_deck());
  testing::stationary_solve(*s);

  const Outcome ok = frequency_solve(*s, 10000, 1e-10);
  EXPECT_TRUE(ok.r.within_crit()) << ok.solve_out;
  EXPECT_EQ(ok.r.crit, 1e-10);
  EXPECT_LE(ok.r.error, 1e-10);
  EXPECT_EQ(ok.r.kept, KeptState::last);
  EXPECT_TRUE(ok.conclude_out.empty()) << ok.conclude_out;
  EXPECT_FALSE(s->mainvars.unconverged);

  // two products cannot reach 1e-14: the solve reports its own lines only
  const Outcome bad = frequency_solve(*s, 2, 1e-14);
  EXPECT_FALSE(bad.r.within_crit());
  EXPECT_EQ(bad.r.crit, 1e-14);
  EXPECT_GT(bad.r.error, 1e-14);
  // Together with the true value checked below, this places the change of the flag in conclude_cf.
  EXPECT_FALSE(bad.unconverged_after_solve);
  EXPECT_EQ(bad.solve_out.find("exit status 2"), std::string::npos) << bad.solve_out;
  EXPECT_EQ(bad.solve_out.find("ended above crit_dos"), std::string::npos) << bad.solve_out;
  EXPECT_TRUE(s->mainvars.unconverged);
  // Whole-string equality also fixes the order, warning before exit status, and rules out extra
  // lines.
  EXPECT_EQ(bad.conclude_out,
            testing::report_line(true, "solve_cf_tfqmr: warning! the frequency solve ended above crit_dos: residual, crit_dos ",
                                 bad.r.error, 1e-14) +
                testing::report_line(false, "main: the run ends with exit status 2 "));
}

}  // namespace
}  // namespace tirk
