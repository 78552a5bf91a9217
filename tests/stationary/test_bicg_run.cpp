// Whole runs of tirk with the BiCG solver (methodss = 0): the steady state
// of the TFQMR run of the same deck, a stop file that ends the solve with a
// saved state, and the refusal of sparse storage.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/ivoutput.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;

constexpr const char* kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

std::string example(const std::string& name) { return read_file(fs::path(TIRK_SOURCE_DIR) / "examples" / name); }

std::string replace(std::string d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

using testing::ivoutput;

bool has_line_starting(const std::string& out, const std::string& start) {
  return ("\n" + out).find("\n" + start) != std::string::npos;
}

TEST(BicgRun, SameSteadyStateAsTfqmrAndAStopFileLeavesASavedState) {
  const std::string bicg = example("bicg_anderson_bias.in");
  const std::string qmr = replace(bicg, "methodss = 0", "methodss = 2");
  const auto rb = run_program(TIRK_BINARY, bicg, false, kEnv);
  const auto rq = run_program(TIRK_BINARY, qmr, false, kEnv);
  ASSERT_EQ(rb.status, 0) << rb.out;
  ASSERT_EQ(rq.status, 0) << rq.out;
  EXPECT_TRUE(has_line_starting(rb.out, "  converged, final norm ")) << rb.out;
  EXPECT_TRUE(has_line_starting(rb.out, " solvebicg: steady state solved by BICG method ")) << rb.out;
  const auto vb = ivoutput(rb.out), vq = ivoutput(rq.out);
  ASSERT_EQ(vb.size(), 7u) << rb.out;
  ASSERT_EQ(vq.size(), vb.size());
  // the first number counts the solver's own steps
  for (size_t k = 1; k < vq.size(); ++k) EXPECT_NEAR(vb[k], vq[k], 1e-6 * std::abs(vq[k]) + 1e-12) << k;
  EXPECT_EQ(read_file(rb.dir / "variables.st"), read_file(rb.dir / "variables.sav"));
  EXPECT_EQ(read_file(rb.dir / "variables.st").size(), read_file(rq.dir / "variables.st").size());

  // A stop file ends the iteration after its first pass, above crit: the
  // run reports it and ends with status 2.  That pass's iterate is worse
  // than the start, so the start is kept and no state file is written.
  const auto rs = run_program(TIRK_BINARY, bicg, false, kEnv, {{"stopst", ""}});
  EXPECT_EQ(rs.status, 2) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " solvebicg: file stopst detected, exit from BICG solver")) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " solvebicg: BICG stopped   after")) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " main: warning! the stationary solve ended above crit")) << rs.out;
  EXPECT_TRUE(has_line_starting(rs.out, " main: no iterate beat the start: the start is kept")) << rs.out;
  EXPECT_FALSE(fs::exists(rs.dir / "variables.st"));
  EXPECT_FALSE(fs::exists(rs.dir / "variables.sav"));
  EXPECT_EQ(ivoutput(rs.out).at(0), 0.0);
}

TEST(BicgRun, SparseStorageIsRefusedWithItsLine) {
  const std::string deck = replace(example("bicg_anderson_bias.in"), "&jobinfo psdjob = T /",
                                   "&jobinfo psdjob = T lsparse = T /");
  const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has_line_starting(r.out, " main: error! BICG solver in SPARSE mode not available ")) << r.out;
  EXPECT_EQ(r.out.find("solvebicg"), std::string::npos);
}

}  // namespace
}  // namespace tirk
