// Whole runs of tirk with the TFQMR solver (the default methodss = 2):
// - a Pade plus Fano-fit scheme (psdfff) whose poles span five decades of
//   rates, where the plain Krylov solve stalled far above crit: the solve
//   reaches crit and the state of the Jacobi solve of the same deck;
// - criteria at the rounding floor of the true residual: a run says
//   "converged" only when it ends within crit (exit status 0), never before
//   a status 2, and ends where the rounding of the products is met;
// - slow runs (five leads, linewidths over two decades) and long Krylov
//   plateaus (a Fano-fit deck) far above that floor: the solve goes on to
//   crit, and names the Jacobi solver when its products run out;
// - a problem that is singular along anti-Hermitian ADO 1 directions,
//   where a restart from a residual at the rounding floor drifted into a
//   state with complex populations and a residual of 1e-16;
// - every solve: the final norm printed is the residual that a start from
//   the saved state measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in;
using testing::run_program;

constexpr const char* kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

std::string example(const std::string& name) { return read_file(fs::path(TIRK_SOURCE_DIR) / "examples" / name); }

// The number after the first line that starts with `start` (NaN when none).
double number_after(const std::string& out, const std::string& start) {
  const size_t at = ("\n" + out).find("\n" + start);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + start.size(), nullptr);
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

bool has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

// The rule of every solve, a restart's included: the final norm printed is
// the true residual of exactly the state saved, the number that a start
// from the saved file ("variables.sav" or "rho_spa.sav", init 3, in the
// same folder) measures as its initial norm.  The start is given a crit it
// meets, so that it only measures.
void expect_saved_state_measures(const testing::RunResult& r, std::string deck) {
  ASSERT_TRUE(deck.size() > 1 && deck[0] == '2' && std::isspace(static_cast<unsigned char>(deck[1])));
  deck[0] = '3';
  const std::regex crit("crit *= *[^ ,/]+");
  if (std::regex_search(deck, crit))
    deck = std::regex_replace(deck, crit, "crit = 0.5");
  else
    deck += "&converge crit = 0.5 /\n";
  const auto again = run_in(r.dir, TIRK_BINARY, deck, false, kEnv);
  ASSERT_EQ(again.status, 0) << again.out;
  const double fin = number_after(r.out, " solve_tfqmr: final norm ");
  const double ini = number_after(again.out, " solve_tfqmr: initial norm ");
  EXPECT_DOUBLE_EQ(ini, fin) << again.out;
}

// One story per solve: a solve never says both that it failed or stopped
// and that it converged.
void expect_one_story(const std::string& out) {
  const bool failed = has(out, "failed to converge") || has(out, "TFQMR stopped");
  EXPECT_FALSE(failed && has(out, "TFQMR converged")) << out;
}

// The restart lines' residuals, in order.
std::vector<double> restart_residuals(const std::string& out) {
  std::vector<double> v;
  const std::string tag = "iterations from the true residual ";
  for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1))
    v.push_back(std::strtod(out.c_str() + at + tag.size(), nullptr));
  return v;
}

// Two spinless orbitals with hopping and three leads under a bias, the
// couplings and energies of a random draw; dense or sparse.
std::string three_lead_deck(bool sparse, const std::string& converge) {
  return std::string("2\n3\n2\n2\n1\n3\n1.0 0.8 1.2\n0.04 0.01 0.02 0.05 0.03 0.03\n0.05 0.07 0.04\n"
                     "0.12 -0.08 0.02\n1.0\n0.01\n&jobinfo psdjob = T, lanahs = F") +
         (sparse ? ", lsparse = T" : "") +
         " /\n&units funits = 1 /\n&spin3d lspin3d = F /\n&method methodss = 2 /\n&converge " + converge +
         " /\n&para3 engy01 = -0.05, engy02 = 0.08, u12 = 0.2, t12 = 0.03 /\n&field fieldtype = 0 /\n"
         "0.0 0.0 0.0\n";
}

TEST(TfqmrRun, NoStateAlongTheSingularDirectionsOfAdo1IsHandedOn) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const std::string deck = three_lead_deck(sparse, "maxit0 = 100000, crit = 1.0E-12");
    const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LE(number_after(r.out, " solve_tfqmr: final norm "), 1e-12) << r.out;
    // the current of an independent HEOM at the same poles and depth
    EXPECT_NEAR(number_after(r.out, "  j(ialf =            1  )= "), 1862.0758628, 1e-8 * 1862.0758628) << r.out;
    EXPECT_FALSE(has(r.err, "not positive definite")) << r.err;
    expect_one_story(r.out);
    expect_saved_state_measures(r, deck);
  }
}

// The iter_tfqmr residuals, in order (each the whole correction's).
std::vector<double> checked_residuals(const std::string& out) {
  std::vector<double> v;
  const std::string tag = "\n iter_tfqmr ";
  for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
    char* end = nullptr;
    std::strtol(out.c_str() + at + tag.size(), &end, 10);  // the product count
    v.push_back(std::strtod(end, nullptr));
  }
  return v;
}

// A criterion far below the rounding floor: the solve ends where the
// rounding of the products is met (status 2, long before maxit0, no other
// solver named), on the smallest whole residual it measured.
TEST(TfqmrRun, AnUnreachableCritEndsAtTheFloorOnTheBestResidual) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    for (const char* crit : {"1.0E-30", "1.0E-300"}) {
      SCOPED_TRACE(crit);
      const std::string deck = three_lead_deck(sparse, std::string("maxit0 = 100000, crit = ") + crit);
      const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_LE(restart_residuals(r.out).size(), 5u) << r.out;
      EXPECT_TRUE(has(r.out, " solve_tfqmr: no restart: the true residual ")) << r.out;
      EXPECT_TRUE(has(r.out, " lies within a factor 100 of the rounding of the products ")) << r.out;
      EXPECT_FALSE(has(r.out, "crit not reached by TFQMR")) << r.out;
      EXPECT_LT(number_after(r.out, " IVOUTPUT "), 5000) << r.out;
      EXPECT_FALSE(has(r.out, "TFQMR converged")) << r.out;
      const double fin = number_after(r.out, " solve_tfqmr: final norm ");
      for (const double x : checked_residuals(r.out)) EXPECT_LE(fin, x) << r.out;
      for (const double x : restart_residuals(r.out)) EXPECT_LE(fin, x) << r.out;
      expect_saved_state_measures(r, deck);
    }
  }
}


// An Anderson level (U 1.5 meV) between five leads whose linewidths span
// two decades (0.001 to 0.15 meV) at kT 0.01 to 0.02 meV: the TFQMR runs
// gain less than a factor 2 each, far above the rounding floor, and the
// solve must go on to crit rather than end after the first such run.
std::string five_lead_deck(bool sparse) {
  return std::string("2\n3\n2\n1\n2\n5\n1.0 0.8 1.2 0.5 1.5\n0.15 0.001 0.02 0.005 0.04\n0.01 0.01 0.015 0.02 0.01\n"
                     "0.6 0.6 -0.6 -0.6 0.2 0.2 -0.2 -0.2 0.0 0.0\n1.0\n0.01\n&jobinfo psdjob = T, lanahs = F, lsparse = ") +
         (sparse ? "T" : "F") +
         " /\n&units funits = 1 /\n&spin3d lspin3d = F /\n&method methodss = 2 /\n"
         "&converge maxit0 = 100000, crit = 1.0E-12 /\n&hamil_sys lgenhs = T /\nhsys\nedot 1 1 -0.5\nedot 2 1 -0.45\n"
         "udot 1 1 1.5\nend of term list\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n";
}

TEST(TfqmrRun, SlowRunsOfAFiveLeadDeckGoOnToCrit) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const std::string deck = five_lead_deck(sparse);
    const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LE(number_after(r.out, " solve_tfqmr: final norm "), 1e-12) << r.out;
    EXPECT_FALSE(has(r.out, "no restart")) << r.out;
    // an independent HEOM at the same poles and depth
    EXPECT_NEAR(number_after(r.out, "  j(ialf =            1  )= "), -308.1594075, 2e-9 * 308.16) << r.out;
    EXPECT_NEAR(number_after(r.out, "  occupation, spin up = "), 0.4984032681, 1e-9) << r.out;
    EXPECT_NEAR(number_after(r.out, "                 down = "), 0.4879181697, 1e-9) << r.out;
    expect_one_story(r.out);
    expect_saved_state_measures(r, deck);
  }
}

// One level (U 2.605 meV) between leads at kT 0.054 and 0.28 meV, Pade
// poles plus the Fano fit of table 2 with lscale: each Krylov run stands
// for hundreds of products on a plateau before its residual falls, and a
// restart there threw the run away (the solve ended at its start).  TFQMR,
// dense and sparse, must reach crit and the Jacobi state; with too few
// products it names the Jacobi solver.
std::string fano_plateau_deck(bool sparse, const std::string& method, const std::string& converge) {
  return std::string("2\n3\n2\n1\n2\n2\n9.164 18.477\n0.287 0.102\n0.054 0.28\n-0.038 -0.327 0.163 0.807\n10.0\n0.01\n"
                     "&jobinfo psdfff = T itype_fff = 2 lscale = T lscreen = F ltrun_der = F lsparse = ") +
         (sparse ? "T" : "F") + " /\n&units funits = 1 /\n&method methodss = " + method + " /\n&converge " + converge +
         " /\n&para1 eup = 0.345 edown = -1.104 uu = 2.605 /\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

TEST(TfqmrRun, KrylovPlateausOfAFanoFitDeckReachCritAndTheJacobiState) {
  const std::string converge = "crit = 1.0e-8 maxit0 = 20000";
  const auto rj = run_program(TIRK_BINARY, fano_plateau_deck(false, "4", converge), false, kEnv);
  ASSERT_EQ(rj.status, 0) << rj.out;
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const std::string deck = fano_plateau_deck(sparse, "2", converge);
    const auto rq = run_program(TIRK_BINARY, deck, false, kEnv);
    EXPECT_EQ(rq.status, 0) << rq.out;
    EXPECT_LE(number_after(rq.out, " solve_tfqmr: final norm "), 1e-8) << rq.out;
    for (const char* line : {"  occupation, spin up = ", "                 down = ", "               jleft  = ",
                             "              jright  = "}) {
      const double q = number_after(rq.out, line), j = number_after(rj.out, line);
      EXPECT_NEAR(q, j, 1e-7 * std::max(1.0, std::abs(j))) << line;
    }
    expect_one_story(rq.out);
    expect_saved_state_measures(rq, deck);
  }
  // too few products for crit, far above the rounding floor
  const auto rs = run_program(TIRK_BINARY, fano_plateau_deck(true, "2", "crit = 1.0e-8 maxit0 = 400"), false, kEnv);
  EXPECT_EQ(rs.status, 2) << rs.out;
  EXPECT_TRUE(has(rs.out, "\n solve_tfqmr: crit not reached by TFQMR; try the Jacobi solver (methodss = 4)")) << rs.out;
  EXPECT_FALSE(has(rs.out, "no restart")) << rs.out;
}

// One spinless level and one lead under a bias, its rates from 4 to 1.3e5
// per ps (the Fano fit at T0 = 1000 kT).
std::string fano_deck(const std::string& method, const std::string& crit) {
  return "2\n3\n6\n1\n1\n1\n9.52\n0.098\n0.86\n-0.53\n10.0\n0.01\n"
         "&jobinfo psdfff = T itype_fff = 1 lanahs = F /\n&spin3d lspin3d = F /\n"
         "&field fieldtype = 0 /\n0.0\n&para2 edot = -0.51 /\n&converge crit = " +
         crit + " /\n" + method;
}

TEST(TfqmrRun, FanoFitPolesReachCritAndTheJacobiState) {
  const auto rq = run_program(TIRK_BINARY, fano_deck("", "1e-11"), false, kEnv);
  const auto rj = run_program(TIRK_BINARY, fano_deck("&method methodss = 4 /\n", "1e-10"), false, kEnv);
  ASSERT_EQ(rj.status, 0) << rj.out;
  EXPECT_EQ(rq.status, 0) << rq.out;
  EXPECT_TRUE(has(rq.out, " solve_tfqmr: TFQMR converged ")) << rq.out;
  EXPECT_FALSE(has(rq.out, "ended above crit")) << rq.out;
  EXPECT_LE(number_after(rq.out, " solve_tfqmr: final norm "), 1e-11);
  const double nq = number_after(rq.out, "  occupation, spin up = ");
  const double nj = number_after(rj.out, "  occupation, spin up = ");
  // a level 0.02 kT above the lead's shifted Fermi level: just below half
  // filled
  EXPECT_NEAR(nj, 0.494, 1e-3);
  EXPECT_NEAR(nq, nj, 1e-8) << rq.out;
}

// One level with U between two leads of very different temperatures, the
// Pade poles at 100 kT plus the Fano fit of table 2 and the scaled ADOs
// (lscale), in sparse storage: the damping scaling of the unknowns must
// not keep TFQMR from the state the Jacobi sweeps reach.
TEST(TfqmrRun, ScaledUnknownsSolveATwoTemperatureFanoDeck) {
  auto deck = [](const std::string& method) {
    return "2\n3\n2\n1\n2\n2\n50 50\n0.6 0.6\n0.054 0.28\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
           "&jobinfo psdfff = T, itype_fff = 2, lscale = T, lsparse = T /\n&units funits = 1 /\n"
           "&para1 eup = 0.3, edown = -2.3, uu = 2.605 /\n&converge crit = 1.0E-8 /\n" +
           method + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
  };
  const auto rq = run_program(TIRK_BINARY, deck(""), false, kEnv);
  const auto rj = run_program(TIRK_BINARY, deck("&method methodss = 4 /\n"), false, kEnv);
  ASSERT_EQ(rj.status, 0) << rj.out;
  ASSERT_EQ(rq.status, 0) << rq.out;
  EXPECT_LE(number_after(rq.out, " solve_tfqmr: final norm "), 1e-8);
  for (const char* line : {"  occupation, spin up = ", "                 down = ", "               jleft  = "}) {
    const double q = number_after(rq.out, line), j = number_after(rj.out, line);
    EXPECT_NEAR(q, j, 1e-6 * std::max(1.0, std::abs(j))) << line;
  }
  // a steady state carries no net current into the impurity
  const double jl = number_after(rq.out, "               jleft  = ");
  EXPECT_NEAR(jl + number_after(rq.out, "              jright  = "), 0.0, 1e-6 * std::abs(jl));
  expect_one_story(rq.out);
  expect_saved_state_measures(rq, deck(""));
}

// Criteria at and below the rounding floor of the true residual of the
// state (about 1e-15 here).  A run that ends within crit says converged
// and exits 0; one that cannot reach it says no "converged" at all, keeps
// its best state and exits 2, after a bounded number of restarts.  The
// work-column residual and the kernel's estimate meet such criteria before
// the state's own residual does, so only whole residuals are compared: the
// state handed on has the smallest true residual measured.
TEST(TfqmrRun, ConvergedOnlyWhenTheTrueResidualMeetsCrit) {
  const std::string base = example("single_level_bias.in");
  const size_t at = base.find("&field");
  ASSERT_NE(at, std::string::npos);
  for (const char* crit : {"1e-15", "5e-16", "2e-16"}) {
    SCOPED_TRACE(crit);
    std::string deck = base;
    deck.insert(at, std::string("&converge crit = ") + crit + " /\n");
    const auto r = run_program(TIRK_BINARY, deck, false, kEnv);
    const double fin = number_after(r.out, " solve_tfqmr: final norm ");
    const bool said_converged = has(r.out, "TFQMR converged");
    if (fin <= std::atof(crit)) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(said_converged) << r.out;
    } else {
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_FALSE(said_converged) << r.out;
      EXPECT_FALSE(has(r.out, "succesfully")) << r.out;
      EXPECT_TRUE(has(r.out, "main: warning! the stationary solve ended above crit")) << r.out;
      // the run ends on its rounding floor, not after maxit0 products of
      // restarts
      EXPECT_LT(count(r.out, " solve_tfqmr: TFQMR restarted after"), 10) << r.out;
    }
    for (const double x : checked_residuals(r.out)) EXPECT_LE(fin, x) << r.out;
    expect_one_story(r.out);
    expect_saved_state_measures(r, deck);
  }
}

}  // namespace
}  // namespace tirk
