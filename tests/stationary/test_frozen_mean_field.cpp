// Whole runs of tirk on a Hartree-Fock mean field frozen by lfixhs: one
// model for every storage, start and projector.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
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
// edot + uu, solved here without any mean field; and a converged state
// continued from its saved file starts at the norm it ended with.
TEST(FrozenMeanField, OneModelForEveryStorageStartAndProjector) {
  const RunResult plain = run_program(
      TIRK_BINARY, chain(2, "&para_hubbard lhubbard = T edot = 1.0 vcoup = 0.5 uu = 0.0 /\n"), false, kEnv);
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::vector<double> want = steady_values(plain.out);
  EXPECT_NEAR(want[0], 0.617548, 1e-6);
  EXPECT_NEAR(want[2], 13772.87, 0.01);

  // the empty state as the start (the analysis would replace the rows)
  const std::string empty_rows = "&readini lreadini = T /\n1.0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  const std::string full_interaction = "&para_hubbard lhubbard = T edot = -1.0 vcoup = 0.5 uu = 2.0 /\n";
  struct Case {
    const char* what;
    Variant u;
    bool go_on;                    // continued with init 3 from its own saved state
    std::string first_model = "";  // the model of a first run that leaves the saved state instead
  };
  const std::vector<Case> cases = {
      {"dense storage", {}, true},
      {"sparse storage", {"lsparse = T"}, true},
      {"sparse storage, projector keeping every eigenstate", {"lsparse = T", "&project lproj = T /\n"}, true},
      {"dense storage, readini rows", {"lanahs = F", empty_rows}, false},
      {"sparse storage, readini rows", {"lsparse = T lanahs = F", empty_rows}, false},
      {"dense storage, saved state of the full interaction", {}, false, full_interaction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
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

}  // namespace
}  // namespace tirk
