// A time evolution whose reduced density matrix leaves the physical range
// (an eigenvalue below 0, an occupation outside [0, 1]) must not end as if
// its results held.  A sinc^2 band expanded in a few Matsubara poles is
// misrepresented (the expansion check warns of some 60 %): its hierarchy
// drives rho to a negative eigenvalue within a quarter of a picosecond and
// to occupations of -1 and 2 by 2 ps, smoothly and finitely, so the blow-up
// check alone lets it through.  The same deck with a Lorentzian band and
// its Pade poles stays in range and ends with status 0.  Both propagators,
// RK4 in dense and in sparse storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;

// An Anderson impurity between two biased leads, ntier 3, four poles, to
// 0.4 ps in steps of 0.01 ps.
std::string deck(bool sinc, const std::string& storage, const std::string& method) {
  return std::string("4\n3\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n0.8\n0.01\n") +
         "&jobinfo psdjob = " + (sinc ? "F" : "T") + " " + storage + " /\n" + method +
         "&para1 eup = -0.6 edown = -1.2 uu = 2.0 /\n" +
         (sinc ? "&specfunc ispectral = 2 esincl = 5.0 esincr = 5.0 /\n" : "") +
         "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

bool has_prefix_line(const std::string& out, const std::string& head, const std::string& tail) {
  for (const auto& l : lines_of(out))
    if (l.rfind(head, 0) == 0 && l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

TEST(PhysicalRange, AnEvolutionLeavingItStopsAndASoundOneEndsWithStatusZero) {
  struct Case {
    const char* what;
    std::string storage, method, who;
  };
  const std::vector<Case> cases = {
      {"RK4, dense", "", "", "main"},
      {"RK4, sparse", "lsparse = T", "", "main"},
      {"Chebyshev", "", "&tdjob tdmethod = 1 /\n", "chebyshev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bad = testing::run_program(TIRK_BINARY, deck(true, c.storage, c.method), false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(bad.status, 1) << bad.out.substr(bad.out.size() > 3000 ? bad.out.size() - 3000 : 0);
    EXPECT_TRUE(has_prefix_line(bad.out, " " + c.who + ": error! the time evolution is unstable at t = ",
                                ": the reduced density matrix leaves the physical range"))
        << bad.out.substr(bad.out.size() > 3000 ? bad.out.size() - 3000 : 0);
    // the reason, repeated on standard error
    EXPECT_NE(bad.err.find("tirk: " + c.who + ": check the pole expansion of the leads (a warning above), raise ntier"), std::string::npos) << bad.err;
    // stopped well before the end, and nothing saved from the state
    EXPECT_EQ(bad.out.find(" TDIV "), std::string::npos);
    for (const char* f : {"variables_td.sav", "rho_spa_td.sav", "hamil_sys.data"})
      EXPECT_FALSE(std::filesystem::exists(bad.dir / f)) << f;

    const auto good = testing::run_program(TIRK_BINARY, deck(false, c.storage, c.method), false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(good.status, 0) << good.out.substr(good.out.size() > 3000 ? good.out.size() - 3000 : 0);
    EXPECT_NE(good.out.find(" TDIV "), std::string::npos);
    EXPECT_EQ(good.out.find("physical range"), std::string::npos);
  }
}

}  // namespace
}  // namespace tirk
