// A time evolution whose reduced density matrix leaves the physical range
// (an eigenvalue below 0, an occupation outside [0, 1]) by far must not end
// as if its results held; one that a truncated hierarchy takes a little
// outside must end, with a warning.  A sinc^2 band expanded in a few
// Matsubara poles is misrepresented (the expansion check warns of some
// 60 %): its hierarchy drives rho smoothly and finitely to an eigenvalue of
// -0.1 of the trace by 0.32 ps, so the blow-up check alone lets it
// through.  The same deck with a Lorentzian band and its Pade poles stays
// in range.  A weak coupling at ntier 2 takes the smallest eigenvalue to
// -1.002e-5 of the trace at 2.83 ps: the error of the truncation, not a
// blow-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::rows_of;

// A level at -3 meV without interaction between two biased leads, ntier 3,
// four poles, to 0.5 ps in steps of 0.01 ps.
std::string deck(bool sinc, const std::string& storage, const std::string& method) {
  return std::string("4\n3\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.4 0.4 -0.4 -0.4\n0.5\n0.01\n") +
         "&jobinfo psdjob = " + (sinc ? "F" : "T") + " " + storage + " /\n" + method +
         "&para1 eup = -3.0 edown = -3.0 uu = 0.0 /\n" +
         (sinc ? "&specfunc ispectral = 2 esincl = 5.0 esincr = 5.0 /\n" : "") +
         "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

// The report's lines, blanks trimmed, the empty ones left out.
std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(text)) {
    const size_t a = l.find_first_not_of(' ');
    if (a != std::string::npos) v.push_back(l.substr(a, l.find_last_not_of(' ') - a + 1));
  }
  return v;
}

size_t count_starting(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (const std::string& l : trimmed_lines(text)) n += l.rfind(part, 0) == 0;
  return n;
}

std::string tail(const std::string& out) { return out.substr(out.size() > 3000 ? out.size() - 3000 : 0); }

TEST(PhysicalRange, FarOutsideItStopsWithEveryLineOfTheReasonOnStandardError) {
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
    EXPECT_EQ(bad.status, 1) << tail(bad.out);
    // the report ends with the four lines of the reason, and standard error
    // with the same four, the error line first
    const auto out = trimmed_lines(bad.out);
    ASSERT_GE(out.size(), 4u);
    const std::vector<std::string> reason(out.end() - 4, out.end());
    EXPECT_EQ(reason[0].rfind(c.who + ": error! the time evolution is unstable at t = ", 0), 0u) << reason[0];
    EXPECT_NE(reason[0].find(": the reduced density matrix leaves the physical range"), std::string::npos);
    EXPECT_EQ(reason[1].rfind(c.who + ": smallest eigenvalue of rho / trace  -0.10", 0), 0u) << reason[1];
    EXPECT_EQ(reason[2].rfind(c.who + ": occupation / trace of orbital, spin    1.09", 0), 0u) << reason[2];
    EXPECT_EQ(reason[3].rfind(c.who + ": check the pole expansion of the leads (a warning above), raise ntier", 0),
              0u)
        << reason[3];
    const auto err = lines_of(bad.err);
    ASSERT_GE(err.size(), 4u) << bad.err;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(err[err.size() - 4 + i], "tirk: " + reason[i]);
    // warned of once on the way out, when the excursion was small
    EXPECT_EQ(count_starting(bad.out, c.who + ": warning! the reduced density matrix is outside the physical range"),
              1u);
    // the rows written end at the last good time, before 0.32 ps
    const auto rows = rows_of(read_file(bad.dir / "curr.data"));
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.back()[0], 0.3);
    EXPECT_LT(rows.back()[0], 0.32);
    // stopped well before the end, and nothing saved from the state
    EXPECT_EQ(bad.out.find(" TDIV "), std::string::npos);
    for (const char* f : {"variables_td.sav", "rho_spa_td.sav", "hamil_sys.data"})
      EXPECT_FALSE(std::filesystem::exists(bad.dir / f)) << f;

    const auto good = testing::run_program(TIRK_BINARY, deck(false, c.storage, c.method), false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(good.status, 0) << tail(good.out);
    EXPECT_NE(good.out.find(" TDIV "), std::string::npos);
    EXPECT_EQ(good.out.find("physical range"), std::string::npos);
    EXPECT_EQ(good.err, "");
  }
}

// A level at -3 meV without interaction, linewidth 0.1 meV per lead, kT
// 0.5 meV, ten Pade poles, ntier 2, steps of 0.002 ps to 4 ps.
std::string weak_deck(const std::string& method) {
  return "4\n2\n10\n1\n2\n2\n20.0 20.0\n0.1 0.1\n0.5 0.5\n0.0 0.0 0.0 0.0\n4.0\n0.002\n"
         "&para1 eup = -3.0 edown = -3.0 uu = 0.0 /\n" +
         method + "&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
}

TEST(PhysicalRange, TheSmallExcursionOfATruncatedHierarchyIsWarnedOfOnceAndTheRunEnds) {
  for (const auto& [method, who] : {std::pair<std::string, std::string>{"", "main"},
                                    {"&tdjob tdmethod = 1 /\n", "chebyshev"}}) {
    SCOPED_TRACE(who);
    const auto r = testing::run_program(TIRK_BINARY, weak_deck(method), false, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 0) << tail(r.out);
    EXPECT_NE(r.out.find(" TDIV "), std::string::npos);
    const std::string warning = who + ": warning! the reduced density matrix is outside the physical range at t = ";
    EXPECT_EQ(count_starting(r.out, warning), 1u);
    EXPECT_EQ(count_starting(r.out, who + ": smallest eigenvalue of rho / trace   -1.002"), 1u) << tail(r.out);
    // on the terminal too, with its time and value
    const auto err = lines_of(r.err);
    ASSERT_GE(err.size(), 3u) << r.err;
    ASSERT_EQ(err[0].rfind("tirk: " + warning, 0), 0u) << r.err;
    EXPECT_NEAR(std::stod(err[0].substr(("tirk: " + warning).size())), 2.83, 1e-9);
    EXPECT_EQ(err[1].rfind("tirk: " + who + ": smallest eigenvalue of rho / trace   -1.002", 0), 0u) << r.err;
    EXPECT_NE(err[2].find("the run goes on, stops beyond 0.1 of the trace"), std::string::npos) << r.err;
    // every row to the end
    const auto rows = rows_of(read_file(r.dir / "curr.data"));
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.back()[0], 3.99);
  }
}

// A start typed into the deck (the diagonal after group readini) that is
// no density matrix is named as the start, before any step and before the
// files of an earlier run are emptied; one a little outside is warned of.
TEST(PhysicalRange, AStartOutsideIsNamedBeforeAnyStep) {
  struct Case {
    const char* diagonal;
    int status;
    std::vector<std::string> err;  // each line begins so, and nothing else
  };
  const std::string from = "tirk: main: the start is the diagonal given after group readini";
  const std::vector<Case> cases = {
      {"1.5 -0.5 0.0 0.0", 1,
       {"tirk: main: error! the start of the time evolution at t =    0.0000000000000000       is outside the "
        "physical range",
        "tirk: main: smallest eigenvalue of rho / trace  -0.5", "tirk: main: occupation / trace of orbital, spin  -0.5",
        from + "; give a density matrix there"}},
      {"0.0 0.0 0.0 0.0", 1,
       {"tirk: main: error! the start of the time evolution at t =    0.0000000000000000       is not a density "
        "matrix: the trace of rho is zero",
        "tirk: main: trace of rho    0.0", from + "; give a density matrix there"}},
      {"-1.0 0.0 0.0 0.0", 1,
       {"tirk: main: error! the start of the time evolution at t =    0.0000000000000000       is not a density "
        "matrix: the trace of rho is negative",
        "tirk: main: trace of rho   -1.0", from + "; give a density matrix there"}},
      {"1.00002 -0.00002 0.0 0.0", 0,
       {"tirk: main: warning! the start of the time evolution at t =    0.0000000000000000       is outside the "
        "physical range",
        "tirk: main: smallest eigenvalue of rho / trace   -2.0", "tirk: main: occupation / trace of orbital, spin   -2.0",
        from + "; the evolution goes on from it"}},
  };
  for (const auto& method : {std::string(), std::string("&tdjob tdmethod = 1 /\n")}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.diagonal) + " " + method);
      const std::string d = "4\n2\n10\n1\n2\n2\n20.0 20.0\n0.1 0.1\n0.5 0.5\n0.0 0.0 0.0 0.0\n0.02\n0.002\n"
                            "&jobinfo lanahs = F /\n&para1 eup = -3.0 edown = -3.0 uu = 0.0 /\n" +
                            method + "&readini lreadini = T /\n" + c.diagonal +
                            "\n&field fieldtype = 0 /\n0.0 0.0 0.0 0.0\n";
      const auto r = testing::run_program(TIRK_BINARY, d, false, "OMP_NUM_THREADS=1",
                                          {{"curr.data", "an earlier run's rows\n"}});
      EXPECT_EQ(r.status, c.status) << tail(r.out);
      const auto err = lines_of(r.err);
      ASSERT_EQ(err.size(), c.err.size()) << r.err;
      for (size_t i = 0; i < err.size(); ++i) EXPECT_EQ(err[i].rfind(c.err[i], 0), 0u) << err[i];
      if (c.status == 1) {
        EXPECT_EQ(read_file(r.dir / "curr.data"), "an earlier run's rows\n");
      }
    }
  }
}

}  // namespace
}  // namespace tirk
