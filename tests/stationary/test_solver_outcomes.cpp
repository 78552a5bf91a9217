// Whole runs of tirk on what a stationary solve hands on: BiCG reaches a
// tight criterion on a non-interacting level (it restarts from its best
// iterate where the plain iteration drifted away), and no solver that ends
// above crit leaves a saved state worse than its start: it saves its best
// iterate, or keeps the saved states of earlier runs byte for byte when no
// iterate beat the start.  Also the opening lines of the first dense Jacobi
// sweep.  A stop file is named on standard error by every solver.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "support/ivoutput.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::RunResult;

constexpr const char* kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

// A spinless level between two biased leads, 10 Pade poles per lead,
// ntier 3 (749 ADOs), from the fixed (not random) start; `groups` adds
// namelist groups, `sparse` the sparse storage.
std::string spinless_level(int init, const std::string& groups, bool sparse = false) {
  return std::to_string(init) +
         "\n3\n10\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.05\n0.01\n"
         "&jobinfo lanahs = F" +
         (sparse ? " lsparse = T" : "") + " /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n&guess0 grandom = F /\n" + groups +
         "&field fieldtype = 0 /\n0.0 0.0\n";
}

// The same level with two spin states, degenerate, under a bias.
std::string degenerate_level(const std::string& groups) {
  return "2\n3\n10\n1\n2\n2\n10.0 10.0\n0.1 0.1\n0.1 0.1\n0.25 0.25 -0.25 -0.25\n10.0\n0.01\n"
         "&jobinfo psdjob = T /\n&units funits = 1 /\n&guess0 grandom = F /\n" +
         groups + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

bool has_line_starting(const std::string& out, const std::string& start) {
  return ("\n" + out).find("\n" + start) != std::string::npos;
}

// The number after the first line that starts with `start`.
double value_after(const std::string& out, const std::string& start) {
  const size_t at = ("\n" + out).find("\n" + start);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << start;
    return NAN;
  }
  const std::string rest = out.substr(at + start.size(), out.find('\n', at) - at - start.size());
  return std::stod(rest);
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

TEST(SolverOutcomes, BicgReachesATightCriterionOnANonInteractingLevel) {
  // The plain iteration drifted on these: its residual rose far above the
  // start and stayed there.  The TFQMR run of the same deck is the reference.
  const std::string converge = "&converge crit = 1e-12 maxit0 = 20000 /\n";
  struct Case {
    const char* what;
    std::string bicg, tfqmr;
  };
  const std::vector<Case> cases = {
      {"spinless level", spinless_level(2, "&method methodss = 0 /\n" + converge), spinless_level(2, converge)},
      {"spin-degenerate level", degenerate_level("&method methodss = 0 /\n" + converge), degenerate_level(converge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult rb = run_program(TIRK_BINARY, c.bicg, false, kEnv);
    const RunResult rq = run_program(TIRK_BINARY, c.tfqmr, false, kEnv);
    ASSERT_EQ(rb.status, 0) << rb.out.substr(rb.out.size() > 4000 ? rb.out.size() - 4000 : 0);
    ASSERT_EQ(rq.status, 0) << rq.out;
    EXPECT_TRUE(has_line_starting(rb.out, "  converged, final norm ")) << rb.out;
    EXPECT_LE(value_after(rb.out, "  converged, final norm "), 1e-12);
    // every restart starts from a best iterate no worse than the start
    const double start = value_after(rb.out, " solvebicg: initial norm ");
    for (size_t p = rb.out.find("from the best true residual "); p != std::string::npos;
         p = rb.out.find("from the best true residual ", p + 1))
      EXPECT_LE(std::stod(rb.out.substr(p + 28, 40)), start);
    const auto vb = testing::ivoutput(rb.out), vq = testing::ivoutput(rq.out);
    ASSERT_EQ(vb.size(), vq.size());
    ASSERT_GE(vb.size(), 4u) << rb.out;
    // the first number counts the solver's own steps
    for (size_t k = 1; k < vq.size(); ++k) EXPECT_NEAR(vb[k], vq[k], 1e-8 * std::abs(vq[k]) + 1e-12) << k;
    EXPECT_EQ(read_file(rb.dir / "variables.st"), read_file(rb.dir / "variables.sav"));
  }
}

// The residual of a saved state, as the TFQMR solve measures it: the
// initial norm of a run from it (init 3), printed before the first step;
// one cycle at most follows (status 2 when the state is above crit).
double saved_residual(bool sparse, const std::string& state, const std::string& index) {
  const std::string deck = spinless_level(3, "&converge crit = 0.999 maxit0 = 2 /\n", sparse);
  std::vector<std::pair<std::string, std::string>> files = {{sparse ? "rho_spa.sav" : "variables.sav", state}};
  if (!index.empty()) files.emplace_back("indextable.sav", index);
  const RunResult r = run_program(TIRK_BINARY, deck, false, kEnv, files);
  EXPECT_NE(r.status, 1) << r.out;
  return value_after(r.out, " solve_tfqmr: initial norm ");
}

TEST(SolverOutcomes, ASolveEndingAboveCritNeverSavesAStateWorseThanItsStart) {
  // The folder of each case holds the converged state of an earlier TFQMR
  // run.  A case starts either afresh (init 2) or from that state (init 3)
  // with a criterion out of reach.
  using Files = std::map<std::string, std::string>;
  std::map<bool, Files> good;  // by sparse storage
  for (bool sparse : {false, true}) {
    const RunResult r = run_program(TIRK_BINARY, spinless_level(2, "&converge crit = 1e-10 /\n", sparse), false, kEnv);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"variables.sav", "variables.st", "rho_spa.sav", "rho_spa.st", "indextable.sav"})
      if (fs::exists(r.dir / name)) good[sparse][name] = read_file(r.dir / name);
    ASSERT_EQ(good[sparse].size(), 3u);
  }
  const std::string diverging_shift = "&method methodss = 4 /\n&jacobi lread_jacobi = T e_jacobi = 1e-300 /\n";
  const std::string out_of_reach = "&converge crit = 1e-15 maxit0 = 2 /\n";
  struct Case {
    const char* what;
    bool sparse;
    int init;
    std::string groups;
    bool start_kept;  // known to find nothing better than the start
    bool stop = false;  // a file "stopst" in the folder from the start
  };
  const std::vector<Case> cases = {
      {"dense Jacobi, shift 1e-300, fresh start", false, 2, diverging_shift + "&converge crit = 1e-10 /\n", true},
      {"dense Jacobi, shift 1e-300, saved start", false, 3, diverging_shift + out_of_reach, true},
      {"sparse Jacobi, shift 1e-300, fresh start", true, 2, diverging_shift + "&converge crit = 1e-10 /\n", true},
      // its residual goes from 16 to 46 in the four passes allowed
      {"BiCG, four passes from a fresh start", false, 2, "&method methodss = 0 /\n&converge maxit0 = 3 /\n", true},
      {"BiCG, three passes from the saved state", false, 3, "&method methodss = 0 /\n" + out_of_reach, false},
      {"TFQMR, two products from the saved state", false, 3, out_of_reach, false},
      {"sparse TFQMR, two products from the saved state", true, 3, out_of_reach, false},
      // stopped at the first true residual, that of the start
      {"TFQMR, stop file, saved start", false, 3, out_of_reach, true, true},
      {"sparse TFQMR, stop file, saved start", true, 3, out_of_reach, true, true},
      {"BiCG, stop file, saved start", false, 3, "&method methodss = 0 /\n" + out_of_reach, false, true},
      {"Jacobi, stop file, saved start", false, 3, "&method methodss = 4 /\n" + out_of_reach, false, true},
      {"sparse Jacobi, stop file, saved start", true, 3, "&method methodss = 4 /\n" + out_of_reach, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files before = good[c.sparse];
    // A fresh start that keeps its start leaves the saved pair as it was,
    // also when the index table on disk belongs to another hierarchy.
    if (c.init == 2 && c.start_kept && !c.sparse) before["indextable.sav"] = "the index table of another hierarchy";
    std::vector<std::pair<std::string, std::string>> files(before.begin(), before.end());
    if (c.stop) files.emplace_back("stopst", "");
    const RunResult r = run_program(TIRK_BINARY, spinless_level(c.init, c.groups, c.sparse), false, kEnv, files);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, " main: warning! the stationary solve ended above crit")) << r.out;
    // the stop file acts once: the terminal names it, and the run it
    // stopped removes it, so that the next run in the folder goes on
    if (c.stop) {
      EXPECT_NE(r.err.find(" file stopst detected, exit from "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" the solve was ended by the stop file <stopst>, which is removed"), std::string::npos)
          << r.err;
      EXPECT_FALSE(std::filesystem::exists(r.dir / "stopst")) << "stopst left in the folder";
    }
    const bool kept = has_line(r.out, " main: no iterate beat the start: the start is kept, the saved states are not replaced ");
    if (c.start_kept) {
      EXPECT_TRUE(kept) << r.out;
    }
    const std::string sav = c.sparse ? "rho_spa.sav" : "variables.sav";
    const std::string st = c.sparse ? "rho_spa.st" : "variables.st";
    if (kept) {
      // no checkpoint of a state worse than the start either
      EXPECT_FALSE(fs::exists(r.dir / "variables.jac"));
      EXPECT_FALSE(fs::exists(r.dir / "rho_spa.jac"));
      for (const auto& [name, bytes] : before) EXPECT_EQ(read_file(r.dir / name), bytes) << name;
      EXPECT_FALSE(fs::exists(r.dir / "rho_spa.chk"));
    } else {
      // the state saved is the best the solve measured: never worse than the
      // saved state it started from
      EXPECT_EQ(read_file(r.dir / st), read_file(r.dir / sav));
      const std::string index = c.sparse ? "" : before.at("indextable.sav");
      EXPECT_LE(saved_residual(c.sparse, read_file(r.dir / sav), index),
                saved_residual(c.sparse, before.at(sav), index) * (1.0 + 1e-9));
    }
  }
}

TEST(SolverOutcomes, TheFirstDenseJacobiSweepReportsItsTables) {
  const RunResult r = run_program(
      TIRK_BINARY, spinless_level(2, "&method methodss = 4 /\n&converge crit = 1e-8 maxit0 = 120 /\n"), false, kEnv);
  ASSERT_NE(r.status, 1) << r.out;
  // the values the set-up found: nonzero eigenvalues and the shift, in meV
  const size_t at = r.out.find(" prelude_jacobi: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const int nnz = std::stoi(r.out.substr(at + 17, 20));
  const double ejac = value_after(r.out, " prelude_jacobi: suggested ejac            ");
  const std::string lines = list_directed(out_values("calc_ax_jacobi_omp: first entry")) + "\n" +
                            list_directed(out_values("calc_ax_jacobi_omp: nnzjac = ", nnz)) + "\n" +
                            list_directed(out_values("calc_ax_jacobi_omp:   ejac = ", ejac)) + "\n";
  EXPECT_EQ(count(r.out, lines), 1) << lines << r.out;
  EXPECT_EQ(count(r.out, "calc_ax_jacobi_omp: first entry"), 1);
  // before the first iteration line
  EXPECT_LT(r.out.find(lines), r.out.find(" solve_jacobi: residue norm "));
  EXPECT_EQ(nnz, 2);  // the commutator with a single level: [H, |1><0|] and its mirror
}

}  // namespace
}  // namespace tirk
