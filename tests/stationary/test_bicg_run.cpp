// Whole runs of tirk with the BiCG solver (methodss = 0): the steady state
// of the TFQMR run of the same deck (a frozen mean field included), a stop
// file that ends the solve with a saved state, and the refusal of sparse
// storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

double value_after(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label << "\n" << out;
  return at == std::string::npos ? std::nan("") : std::strtod(out.c_str() + at + label.size(), nullptr);
}

// A two-orbital Hubbard chain whose Hartree-Fock mean field is frozen at the
// first build of the Hamiltonian (lhf with lfixhs).  That build sees the
// model start (the fully occupied state), also under BiCG's random start:
// from the random start's diagonal of 1/nrho the frozen mean field was that
// of half filling, and BiCG converged to 0.50 per orbital and spin and
// 18603 pA where TFQMR gives 0.309 and 13773 pA.
TEST(BicgRun, FrozenMeanFieldIsTheOneTfqmrSolves) {
  const std::string bicg =
      "2\n3\n2\n2\n2\n2\n2.0 2.0\n0.2 0.2 0.2 0.2\n1.0 1.0\n0.5 0.5 -0.5 -0.5\n10.0\n0.01\n"
      "&jobinfo psdjob = T /\n&method methodss = 0 /\n&converge crit = 1e-9 maxit0 = 5000 /\n"
      "&para_hubbard lhubbard = T edot = -1.0 vcoup = 0.5 uu = 2.0 lhf = T /\n&hamil_sys lfixhs = T /\n"
      "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
  const std::string qmr = replace(bicg, "methodss = 0", "methodss = 2");
  const auto rb = run_program(TIRK_BINARY, bicg, false, kEnv);
  const auto rq = run_program(TIRK_BINARY, qmr, false, kEnv);
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  ASSERT_EQ(rq.status, 0) << rq.out << rq.err;
  // the premise: BiCG drew its start at random, TFQMR did not
  EXPECT_TRUE(has_line_starting(rb.out, " initialize1: rho is initialized randomly ")) << rb.out;
  EXPECT_FALSE(has_line_starting(rq.out, " initialize1: rho is initialized randomly ")) << rq.out;
  for (const char* label : {" occupation, spin up = ", " down = ", " jleft  = ", " jright  = "}) {
    const double b = value_after(rb.out, label), q = value_after(rq.out, label);
    EXPECT_NEAR(b, q, 1e-6 * std::abs(q)) << label;
  }
  EXPECT_NEAR(value_after(rq.out, " occupation, spin up = "), 0.6175, 1e-3);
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
