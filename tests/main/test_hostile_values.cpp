// Values of a deck that are typing errors (1e8 for 1e-8, 1.7e308, a
// misspelt key) or that leave a quantity without a value (zero linewidths
// under relative units, a zero switch-on time, a level at -0).  Each run
// ends in a refusal before any work, naming the key, or in a good result;
// never in a silent wrong result, and no data file or tagged report line
// of any run holds NaN, Infinity or a field of asterisks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/saved_values.hpp"

namespace tirk {
namespace {

using testing::RunResult;
using testing::run_program;

const std::string kEnv = "OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive";

// A spinless level between two biased leads, ntier 2: a solve or a few
// time steps take a fraction of a second.
std::string level(int init, const std::string& groups, const std::string& kt = "0.5 0.5",
                  const std::string& shift = "0.5 -0.5", const std::string& lw = "0.5 0.5",
                  const std::string& band = "20.0 20.0", const std::string& para = "edot = 0.2") {
  return std::to_string(init) + "\n2\n10\n1\n1\n2\n" + band + "\n" + lw + "\n" + kt + "\n" + shift +
         "\n0.03\n0.01\n&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 " + para + " /\n" + groups +
         "&field fieldtype = 0 /\n0.0 0.0\n";
}

// The Anderson impurity (one orbital with spin) between two leads, ntier 2.
std::string anderson(int init, const std::string& para1, const std::string& groups = "") {
  return std::to_string(init) +
         "\n2\n10\n1\n2\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 0.5 -0.5 -0.5\n0.03\n0.01\n"
         "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para1 " +
         para1 + " /\n" + groups + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

// The doubles of a binary file this run may write: a saved state, a tape,
// "hamil_sys.data" (the caches hold no values of the physics).
std::vector<double> binary_values(const std::string& name, const std::string& bytes) {
  const bool state = name.rfind("TAPE", 0) == 0 || name == "hamil_sys.data" || name.rfind("variables", 0) == 0 ||
                     name.rfind("rho_spa", 0) == 0;
  return state ? testing::saved_values(name, bytes) : std::vector<double>();
}

bool is_binary(const std::string& bytes) {
  for (unsigned char c : bytes)
    if ((c < 32 && c != '\n' && c != '\r' && c != '\t') || c >= 128) return true;
  return false;
}

// Every file of the run's folder (its own deck, report and lock aside) and
// every tagged line of the report: no NaN, no Infinity, no asterisks.
void expect_all_finite(const RunResult& r, const std::string& what) {
  for (const auto& [name, bytes] : testing::regular_files_of(r.dir)) {
    if (name == "stdin.txt" || name == "stdout.txt" || name == "stderr.txt" || name == "tirk.lock" ||
        name == "variables.sav")
      continue;
    if (is_binary(bytes)) {
      for (double d : binary_values(name, bytes)) EXPECT_TRUE(std::isfinite(d)) << what << ": " << name;
      continue;
    }
    for (const char* bad : {"NaN", "Inf", "*"})
      EXPECT_EQ(bytes.find(bad), std::string::npos) << what << ": " << name << " holds " << bad;
  }
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    const bool tagged = l.find("IVOUTPUT") != std::string::npos || l.find("CORRFUNC_") != std::string::npos ||
                        l.find("TDIV") != std::string::npos;
    if (!tagged) continue;
    for (const char* bad : {"NaN", "Inf", "*"})
      EXPECT_EQ(l.find(bad), std::string::npos) << what << ": " << l;
  }
}

TEST(HostileValues, EachValueIsRefusedBeforeAnyWorkOrGivesAFiniteResult) {
  // A good state of an earlier run: a refused run must leave it alone.
  const std::string saved = "the converged state of an earlier run\n";
  struct Case {
    const char* name;
    std::string deck;
    int status;
    std::string line;  // on standard output (and, for a refusal, on standard error)
    // The untagged lines of the expansion table keep their fixed fields:
    // a rate of 1e5 or more fills its F10.4 field with asterisks there.
    bool untagged_lines_fit = true;
  };
  const Case cases[] = {
      // convergence criteria typed 1e8 for 1e-8: met by the unsolved start
      {"crit 1e8", level(2, "&converge crit = 1e8 /\n"), 1,
       " main: error! crit must be below 1 in group converge (the zero state has residual 1), crit = "},
      {"crit_dos 1e8", level(2, "&dos ldos = T lfreq_dos = T crit_dos = 1e8 /\n"), 1,
       " corrfunc: error! crit_dos must be below 1 in group dos (the zero start meets it), crit_dos = "},
      // groups read after the solve are checked before it
      {"thermopwer", level(2, "&thermo thermopwer = T /\n"), 1,
       "read error in group thermo, deck line 16: undeclared key 'thermopwer'"},
      {"iorbs_dos out of range", level(2, "&dos ldos = T lfreq_dos = T iorbs_dos = 5 /\n"), 1,
       " corrfunc: error! invalid value of iorbs_dos            5"},
      {"tdjob after an equilibrium solve", level(0, "&tdjob tdmethod = 3 /\n"), 1, " error! unknown tdmethod"},
      {"jacobi shift after the Jacobi set-up",
       level(2, "&method methodss = 4 /\n&jacobi lread_jacobi = T e_jacobi = -1.0 /\n"), 1,
       " prelude_jacobi: error, negative ejac"},
      // values whose conversion overflows
      {"eup 1.7e308", anderson(2, "eup = 1.7e308 uu = 1.0"), 1,
       " calchs: error! eup =    1.6999999999999999E+308  in group para1 is not a finite value"},
      {"edot 1.7e308", level(2, "", "0.5 0.5", "0.5 -0.5", "0.5 0.5", "20.0 20.0", "edot = 1.7e308"), 1,
       " calchs: error! edot =    1.6999999999999999E+308  in group para2 is not a finite value"},
      {"freq_dos 1.7e308", level(2, "&dos ldos = T lfreq_dos = T freq_dos = 1.7e308 /\n"), 1,
       " corrfunc: error! freq_dos =    1.6999999999999999E+308  in group dos is not a finite value"},
      {"lead shift 1.7e308", level(2, "", "0.5 0.5", "1.7e308 -0.5"), 1,
       " evaluatepara: error! engyshift =    1.6999999999999999E+308  in the deck head is not a finite value"},
      {"funits 2 and kT 1e300", level(2, "&units funits = 2 /\n", "1e300 1e300"), 1,
       " evaluatepara: error! dinvbeta =    1.0000000000000001E+300  in the deck head is not a finite value"},
      {"heat-bath kT 1e300", level(2, "&heat_bath lhb = T dinvbeta_hb = 1e300 npade_hb = 3 /\n1.0\n0.5\n"), 1,
       " prelude_hb: error! dinvbeta_hb =    1.0000000000000001E+300  in group heat_bath is not a finite value of "
       "magnitude at most 1e100"},
      {"heat-bath strength 1e300", level(2, "&heat_bath lhb = T dinvbeta_hb = 0.5 npade_hb = 3 /\n1.0\n1e300\n"), 1,
       " prelude_hb: error! Gamma_i(1) of mode 1 =    1.0000000000000001E+300  in the rows of group heat_bath is not "
       "a finite value of magnitude at most 1e100"},
      {"runits 1 and zero linewidths", level(4, "&units runits = 1 /\n", "0.5 0.5", "0.5 -0.5", "0.0 0.0"), 1,
       " evaluatepara: error! runits = 1 needs a nonzero linewidth"},
      // a zero switch-on time of the spin field is the instantaneous switch
      {"tbfield 0 with lbfield",
       anderson(4, "eup = -0.5 edown = -0.5 uu = 1.0", "&bfield lbfield = T dbfield = 0.1 tbfield = 0 /\n"), 0,
       " 4th-order Runge-Kutta algorithm is employed for time evolution "},
      // estimates without a value are said to be undefined
      {"Kondo estimates with eup = -0.0", anderson(4, "eup = -0.0 uu = 2.0"), 0,
       " Haldane's expression for Kondo temperature        = undefined"},
      // an expansion far from the exact function (the Matsubara residues
      // of a sinc^2 band, which grows as exp(2|x|/w) along the imaginary
      // axis): its discrepancy is printed whole, never as asterisks, and a
      // run on it would mean nothing: it stops before any work
      {"divergent expansion",
       [] {
         std::string d = level(4, "&specfunc ispectral = 2 /\n", "2.0 2.0");
         const std::string plain = "&jobinfo lanahs = F /";
         return d.replace(d.find(plain), plain.size(), "&jobinfo lanahs = F psdjob = F /");
       }(),
       // (the table of its coefficients shows them as asterisks)
       1, " evaluatepara: error! lead  1: the pole expansion differs from the exact correlation function by 1.2013",
       false},
      // a solve of 100,000 iterations and more (Jacobi sweeps to a
      // criterion no solve meets): its count is written whole in the
      // IVOUTPUT line
      {"a count beyond five digits", level(2, "&converge crit = 1e-300 maxit0 = 100000 /\n&method methodss = 4 /\n"), 2,
       "\n IVOUTPUT 100"},
      // the far poles of psdfff (rates of 1e5 and more) do not fit the
      // fields of res_corr.data: their rows are left out and named, the
      // other rows are written
      {"psdfff rates beyond the fields of res_corr.data",
       [] {
         std::string d = level(2, "&converge crit = 1e-9 /\n", "0.86 0.86", "-0.53 -0.53", "0.098 0.098",
                               "9.52 9.52");
         const std::string plain = "&jobinfo lanahs = F /";
         return d.replace(d.find(plain), plain.size(), "&jobinfo lanahs = F psdjob = T psdfff = T itype_fff = 1 /");
       }(),
       0,
       " outputcorr: warning! 9 expansion terms do not fit the fields of <res_corr.data> and their rows are left out, "
       "icor = 3 4 5 6 7 8 9 10 11",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_program(TIRK_BINARY, c.deck, false, kEnv, {{"variables.sav", saved}});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    if (c.status == 1) {
      EXPECT_NE(r.err.find(c.line.substr(1)), std::string::npos) << r.err;
      // before any solve, time step or correlation function
      for (const char* work : {"solve_tfqmr", "prelude_jacobi: gap", "TIME DEPENDENT CURRENT", "corrfunc: entering"})
        EXPECT_EQ(r.out.find(work), std::string::npos) << work;
      EXPECT_EQ(testing::read_file(r.dir / "variables.sav"), saved);
    } else {
      // a good run's report says "undefined" where a value has none, and
      // prints a value too large for its field whole
      for (const char* bad : {"Infinity", "NaN", "****"})
        if (c.untagged_lines_fit || std::string(bad) != "****") {
          EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
        }
    }
    expect_all_finite(r, c.name);
  }
}

}  // namespace
}  // namespace tirk
