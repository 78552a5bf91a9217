// Whole runs of tirk on a Hartree-Fock mean field frozen by lfixhs: one
// model for every storage, start and projector, and the lines that say
// what lhf means for a run where a solver refuses it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::run_in;
using testing::run_program;
using testing::RunResult;

constexpr const char* kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

// How a run of the chain below is set up: keys of group jobinfo, and
// further groups (with the rows that follow them).
struct Variant {
  std::string jobinfo = "", groups = "";
};

// A two-orbital Hubbard chain between two biased leads.  `model` is its
// group para_hubbard (and what goes with it).
std::string chain(int init, const std::string& model, const Variant& u = {}) {
  return std::to_string(init) +
         "\n3\n2\n2\n2\n2\n2.0 2.0\n0.2 0.2 0.2 0.2\n1.0 1.0\n0.5 0.5 -0.5 -0.5\n10.0\n0.01\n"
         "&jobinfo psdjob = T " +
         u.jobinfo + " /\n&converge crit = 1e-9 maxit0 = 5000 /\n" + model + u.groups +
         "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

const std::string kFrozen =
    "&para_hubbard lhubbard = T edot = -1.0 vcoup = 0.5 uu = 2.0 lhf = T /\n&hamil_sys lfixhs = T /\n";

bool has_line_starting(const std::string& out, const std::string& start) {
  return ("\n" + out).find("\n" + start) != std::string::npos;
}

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// The rest of the first line that starts with `start`.
std::string rest_after(const std::string& out, const std::string& start) {
  const size_t at = ("\n" + out).find("\n" + start);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line [" << start << "]";
    return "";
  }
  return out.substr(at + start.size(), out.find('\n', at) - at - start.size());
}

// Occupations and currents of the stationary report, at full precision.
std::vector<double> steady_values(const std::string& out) {
  std::vector<double> v;
  for (const char* l : {"  occupation, spin up = ", "                 down = ", "               jleft  = ",
                        "              jright  = "}) {
    const std::string r = rest_after(out, l);
    v.push_back(r.empty() ? NAN : std::stod(r));
  }
  return v;
}

void expect_same_model(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-6 * std::abs(want[k])) << k;
}

// The mean field frozen by lfixhs is that of the model start (every level
// edot + uu times the other spin's occupation, 1 in the fully occupied
// state), whatever storage, start and projector the run has.  It used to be
// frozen where the first build happened: dense storage at the state the run
// started from (its own converged state under init 3 gave n = 1.151 and
// 17,804 pA from a start norm of 0.376 instead of 0.618 and 13,773 pA; the
// empty state of readini rows, 1.382 per spin), a projector at an empty
// ADO 1 in both storages.  The model is then the non-interacting chain at
// edot + uu, solved here without any mean field (with a projector that
// keeps some eigenstates, under the same projector: the eigenstates of the
// one Hamiltonian); and a converged state continued from its saved file
// starts at the norm it ended with.
TEST(FrozenMeanField, OneModelForEveryStorageStartAndProjector) {
  const std::string non_interacting = "&para_hubbard lhubbard = T edot = 1.0 vcoup = 0.5 uu = 0.0 /\n";
  const RunResult plain = run_program(TIRK_BINARY, chain(2, non_interacting), false, kEnv);
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::vector<double> all_states = steady_values(plain.out);
  EXPECT_NEAR(all_states[0], 0.617548, 1e-6);
  EXPECT_NEAR(all_states[2], 13772.87, 0.01);

  // the empty state as the start (the analysis would replace the rows)
  const std::string empty_rows = "&readini lreadini = T /\n1.0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  const std::string full_interaction = "&para_hubbard lhubbard = T edot = -1.0 vcoup = 0.5 uu = 2.0 /\n";
  struct Case {
    const char* what;
    Variant u;
    bool go_on;                    // continued with init 3 from its own saved state
    std::string first_model = "";  // the model of a first run that leaves the saved state instead
    bool own_reference = false;    // the non-interacting chain under the same variant, not all_states
  };
  const std::vector<Case> cases = {
      {"dense storage", {}, true},
      {"sparse storage", {"lsparse = T"}, true},
      {"sparse storage, projector keeping every eigenstate", {"lsparse = T", "&project lproj = T /\n"}, true},
      // 0.574 per spin and 12,792 pA (1.426 when frozen at the empty ADO 1)
      {"sparse storage, projector keeping the lowest 12 eigenstates",
       {"lsparse = T", "&project lproj = T nproji = 1 nprojf = 12 /\n"}, true, "", true},
      {"dense storage, readini rows", {"lanahs = F", empty_rows}, false},
      {"sparse storage, readini rows", {"lsparse = T lanahs = F", empty_rows}, false},
      {"dense storage, saved state of the full interaction", {}, false, full_interaction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> want = all_states;
    if (c.own_reference) {
      const RunResult r = run_program(TIRK_BINARY, chain(2, non_interacting, c.u), false, kEnv);
      ASSERT_EQ(r.status, 0) << r.out;
      want = steady_values(r.out);
      EXPECT_GT(std::abs(want[0] - all_states[0]), 0.01);  // the projection matters
    }
    const std::string first_model = c.first_model.empty() ? kFrozen : c.first_model;
    const RunResult r2 = run_program(TIRK_BINARY, chain(2, first_model, c.u), false, kEnv);
    ASSERT_EQ(r2.status, 0) << r2.out;
    if (c.first_model.empty()) expect_same_model(steady_values(r2.out), want);
    if (!c.go_on && c.first_model.empty()) continue;
    // init 3 in the same folder, from the state the first run saved
    const RunResult r3 = run_in(r2.dir, TIRK_BINARY, chain(3, kFrozen, c.u), false, kEnv);
    ASSERT_EQ(r3.status, 0) << r3.out;
    EXPECT_TRUE(has_line_starting(r3.out, c.u.jobinfo.empty() ? " initialize2: <variables.sav> read successfully"
                                                              : "  <rho_spa.sav> read successfully"))
        << r3.out;
    expect_same_model(steady_values(r3.out), want);
    if (c.go_on) {
      EXPECT_EQ(rest_after(r3.out, " solve_tfqmr: initial norm "), rest_after(r2.out, " solve_tfqmr: final norm "));
      EXPECT_TRUE(has_line_starting(r3.out, " solve_tfqmr: initial norm smaller than criterion")) << r3.out;
    }
  }
}

// A time evolution from the saved state (init 1) evolves under the same
// frozen model: row by row that of the non-interacting chain at edot + uu
// from its own steady state.  Frozen at the saved state instead, the
// current into lead 1 ran from 13,773 to 18,870 pA in four steps.
TEST(FrozenMeanField, ATimeEvolutionFromTheSavedStateFollowsTheSameModel) {
  const std::string non_interacting = "&para_hubbard lhubbard = T edot = 1.0 vcoup = 0.5 uu = 0.0 /\n";
  std::vector<std::vector<std::vector<double>>> rows;
  for (const std::string& model : {kFrozen, non_interacting}) {
    SCOPED_TRACE(model);
    const RunResult steady = run_program(TIRK_BINARY, chain(2, model), false, kEnv);
    ASSERT_EQ(steady.status, 0) << steady.out;
    // five RK4 steps
    std::string td = chain(1, model);
    td.replace(td.find("\n10.0\n"), 6, "\n0.05\n");
    const RunResult r = run_in(steady.dir, TIRK_BINARY, td, false, kEnv);
    ASSERT_EQ(r.status, 0) << r.out;
    rows.push_back(testing::rows_of(testing::read_file(r.dir / "curr.data")));
    ASSERT_EQ(rows.back().size(), 5u);
  }
  EXPECT_NEAR(rows[0][0][3], 13772.9, 0.1);  // the steady current at t = 0
  for (size_t i = 0; i < rows[1].size(); ++i) {
    ASSERT_EQ(rows[0][i].size(), rows[1][i].size());
    for (size_t k = 0; k < rows[1][i].size(); ++k)
      EXPECT_NEAR(rows[0][i][k], rows[1][i][k], 2e-6 * std::abs(rows[1][i][k]) + 1e-3) << i << ", " << k;
  }
}

// iguess names the state the mean field is frozen at, also for a run that
// goes on from a saved state (where no fresh start refuses a wrong one).
TEST(FrozenMeanField, AnUnknownIguessStopsTheRunThatWouldFreezeAtIt) {
  const RunResult steady = run_program(TIRK_BINARY, chain(2, kFrozen), false, kEnv);
  ASSERT_EQ(steady.status, 0) << steady.out;
  const RunResult r = run_in(steady.dir, TIRK_BINARY, chain(3, kFrozen, {"", "&guess0 iguess = 9 /\n"}), false, kEnv);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("tirk: calchs: error! unknown iguess =            9\n"
                       "tirk: calchs: iguess names the state the mean field of lhf is frozen at (lfixhs)\n"),
            std::string::npos)
      << r.err;
}

// lhf acts only in the Hubbard model, yet a solver that cannot take a mean
// field refuses it whatever the model: without lhubbard the run used to say
// that the key was not used, then stop because of it.  The solver's own
// line stays, and the next one says what it means for the run.
TEST(FrozenMeanField, ARefusedMeanFieldSaysWhatItMeans) {
  // an Anderson impurity, ntier 2
  auto anderson = [](const std::string& groups) {
    return "2\n2\n2\n1\n2\n1\n10.0\n0.5\n0.5\n0.0 0.0\n0.01\n0.01\n&para1 eup = -0.5 edown = -0.5 uu = 1.0 /\n" +
           groups + "&field fieldtype = 0 /\n0.0 0.0\n";
  };
  const std::string no_hubbard =
      "lhf = T of group para_hubbard builds no mean field here (lhubbard = F: the Hubbard model is not built), yet "
      "the solver refuses it: drop lhf ";
  const std::string hubbard = "&para_hubbard lhubbard = T edot = -0.5 uu = 1.0 lhf = T /\n";
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> lines;  // the last lines of the report, in order
  };
  const std::vector<Case> cases = {
      {"TFQMR, lhf without lhubbard", anderson("&para_hubbard lhf = T /\n"),
       {" solve_tfqmr: HF with TFQMR does not work. Abort...", " solve_tfqmr: " + no_hubbard}},
      {"BiCG, lhf without lhubbard", anderson("&method methodss = 0 /\n&para_hubbard lhf = T /\n"),
       {" solvebicg: HF with BICG does not work. Abort...", " solvebicg: " + no_hubbard}},
      {"block Jacobi, lhf and lfixhs without lhubbard",
       anderson("&method methodss = 4 /\n&para_hubbard lhf = T /\n&hamil_sys lfixhs = T /\n"),
       {" solve_jacobi: lhb=T or lhf=T not available. Abort...", " solve_jacobi: " + no_hubbard}},
      {"TFQMR, a mean field that follows the state", anderson(hubbard),
       {" solve_tfqmr: HF with TFQMR does not work. Abort...",
        " solve_tfqmr: the mean field of lhf follows the state, which this solve cannot take: set lfixhs = T in "
        "&hamil_sys to freeze it at the model start, or drop lhf "}},
      // init 4: one time step, then the solves of the spectral function
      {"frequency-mode correlation function, a mean field that follows the state",
       "4" + anderson(hubbard + "&resume lresume = F /\n&dos ldos = T lfreq_dos = T /\n").substr(1),
       {" solve_cf_tfqmr: HF with TFQMR does not work. Abort...",
        " solve_cf_tfqmr: the mean field of lhf follows the state, which this solve cannot take: set lfixhs = T "
        "in &hamil_sys to freeze it at the model start, or drop lhf "}},
      {"block Jacobi, a frozen mean field",
       anderson("&method methodss = 4 /\n" + hubbard + "&hamil_sys lfixhs = T /\n"),
       {" solve_jacobi: lhb=T or lhf=T not available. Abort...",
        " solve_jacobi: block Jacobi takes no mean field (lhf): solve with TFQMR (methodss = 2) or BiCG "
        "(methodss = 0) and lfixhs = T "}},
  };
  const std::string warning =
      " calchs: warning! key lhf of group para_hubbard builds no mean field: lhubbard = F: the Hubbard model is not "
      "built; the run still takes lhf = T (a stationary solve refuses it without lfixhs = T, block Jacobi always; a "
      "time evolution rebuilds hs at every step): drop lhf ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run_program(TIRK_BINARY, c.deck, false, kEnv);
    EXPECT_EQ(r.status, 1) << r.out;
    std::string tail;
    for (const auto& l : c.lines) tail += l + "\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out.substr(r.out.size() - 2000);
    // the terminal gets the reason with its meaning (trailing blanks trimmed)
    const std::string meaning = c.lines.back().substr(1, c.lines.back().find_last_not_of(' '));
    EXPECT_NE(r.err.find("tirk: " + meaning + "\n"), std::string::npos) << r.err;
    const bool lhubbard = c.deck.find("lhubbard = T") != std::string::npos;
    EXPECT_EQ(has_line(r.out, warning), !lhubbard) << r.out;
    EXPECT_EQ(r.out.find("key lhf of group para_hubbard is not used"), std::string::npos);
  }
}

}  // namespace
}  // namespace tirk
