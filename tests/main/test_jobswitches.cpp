// Job-switch groups: defaults, the pole-scheme precedence, the checks that
// stop the run, and the groups read later in the set-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"

namespace tirk {
namespace {

// The groups stay as text in the deck until a test calls a reader on the returned state. Whatever
// the deck does not supply to those readers (info1.nrho, jobinfo.lsparse, filter.lfilter) is set
// by hand in the tests.
std::unique_ptr<State> state_with(const std::string& deck) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string(deck);
  return s;
}

// The first-stretch groups, as the main program reads them.
void read_switches(State& s) {
  // The three jobinfo steps go together: the raw flags are read, reduced to one pole scheme, then
  // checked for conflicts. read_omitado comes last because its refusals concern lad and lscale,
  // which belong to the adiabatic and jobinfo groups.
  read_jobinfo(s);
  resolve_pole_scheme(s);
  check_jobinfo(s);
  read_units(s);
  read_resume(s);
  read_adiabatic(s);
  read_perturb(s);
  read_omitado(s);
}

// The deck holds only its leading numbers, so each value checked here is what a reader leaves when
// its group is absent.
TEST(JobSwitches, DefaultsOfADeckWithoutGroups) {
  auto s = state_with("0\n3\n10\n1\n1\n1\n");
  ReportCapture cap;
  read_switches(*s);
  EXPECT_TRUE(s->jobinfo.psdjob);
  EXPECT_FALSE(s->jobtype.msdjob);
  EXPECT_TRUE(s->jobinfo.lsdraw);
  EXPECT_TRUE(s->jobinfo.lwalf);
  EXPECT_TRUE(s->jobinfo.lanahs);
  EXPECT_EQ(s->units.funits, 1);
  EXPECT_TRUE(s->resume.lresume);
  EXPECT_EQ(s->resume.nresume, 500);
  // With no adiabatic group the stored rate is already the converted one, 0.2 / 0.658211928 or
  // about 0.30385; the tolerance leaves room for rounding only.
  EXPECT_NEAR(s->adiabatic.dgama_slow, 0.2 / 0.658211928, 1e-15);
  EXPECT_DOUBLE_EQ(s->omitado.dfact_omit, 4e-6);
  EXPECT_NE(cap.str().find(" Pade-Spectral-Decomposition (PSD) Scheme is used "), std::string::npos);
  EXPECT_NE(cap.str().find("units for quantum dots are employed"), std::string::npos);
  EXPECT_EQ(read_method(*s), 2);
  EXPECT_TRUE(read_debug(*s));
}

// One row of the precedence table: the keys put into the jobinfo group, the banner expected in the
// report, and the four flags expected after resolution. psdlor and psdfff have no column, so their
// rows expect all four flags false and are told apart by the banner.
struct SchemeCase {
  const char* jobinfo;
  const char* banner;
  bool psd, pfd, mfd, psf;
};

TEST(JobSwitches, PoleSchemePrecedence) {
  // psdjob is on by default, so "pfdjob = T" alone still ends in PSD, and PFD or MFD needs an
  // explicit "psdjob = F". psfjob, psdlor and psdfff win without that. Where several are set,
  // psfjob beats psdlor and pfdjob, psdfff beats psdlor, and pfdjob beats mfdjob.
  const std::vector<SchemeCase> cases = {
      {"", " Pade-Spectral-Decomposition (PSD) Scheme is used ", true, false, false, false},
      {"pfdjob = T", " Pade-Spectral-Decomposition (PSD) Scheme is used ", true, false, false, false},
      {"pfdjob = T psdjob = F", " Polynomial-Function-Decomposition (PFD) Scheme is used ", false,
       true, false, false},
      {"mfdjob = T psdjob = F", " Multi-Frequency-Dispersed (MFD) Scheme is used ", false, false,
       true, false},
      {"mfdjob = T pfdjob = T psdjob = F", " Polynomial-Function-Decomposition (PFD) Scheme is used ",
       false, true, false, false},
      {"psfjob = T pfdjob = T psdlor = T", " Prony-Spectral-Fitting (PSF) Scheme is used ", false,
       false, false, true},
      {"psdlor = T", " Pade with Lorentzian-Residue-Fitting Scheme is used ", false, false, false,
       false},
      {"psdfff = T psdlor = T", " Pade with Fano-Function-Fitting Scheme is used ", false, false,
       false, false},
      {"psdjob = F", " Matsubara-Spectral-Decomposition (MSD) Scheme is used ", false, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobinfo);
    auto s = state_with(std::string("0\n&jobinfo ") + c.jobinfo + " /\n");
    ReportCapture cap;
    read_jobinfo(*s);
    resolve_pole_scheme(*s);
    check_jobinfo(*s);
    // The added newline makes the banner the end of its report line, its trailing blank included.
    EXPECT_NE(cap.str().find(std::string(c.banner) + "\n"), std::string::npos) << cap.str();
    EXPECT_EQ(s->jobinfo.psdjob, c.psd);
    EXPECT_EQ(s->jobinfo.pfdjob, c.pfd);
    EXPECT_EQ(s->jobinfo.mfdjob, c.mfd);
    EXPECT_EQ(s->jobinfo.psfjob, c.psf);
    // msdjob survives only when no Pade-type or tabulated scheme is left
    const bool any = s->jobinfo.pfdjob || s->jobinfo.psdjob || s->jobinfo.psdlor ||
                     s->jobinfo.psdfff || s->jobinfo.psfjob;
    // mfdjob is left out of "any" on purpose: in the row "mfdjob = T psdjob = F" no listed flag
    // remains, so msdjob must be true together with mfdjob.
    EXPECT_EQ(s->jobtype.msdjob, !any);
    if (c.psf) {
      EXPECT_NE(cap.str().find(" itype_psf = "), std::string::npos);
    }
  }
}

struct RefusalCase {
  const char* deck;
  std::vector<std::string> lines;  // in order, each a substring of one line
};

TEST(JobSwitches, ConflictingSwitchesStopTheRun) {
  // Groups are found by name, not by position: in the lomit and lad case omitado stands first in
  // the deck, yet adiabatic is read before it. The funits case also covers the "$name ... $end"
  // spelling beside "&name ... /".
  const std::vector<RefusalCase> cases = {
      {"&jobinfo lsimple=T ltrun_der=T /",
       {"main: lsimple = .true. ", "main: lwalf = T: operator includes ialf index ",
        "main: error! Derivative mode unavailable for lsimple=T "}},
      {"&jobinfo psdfff=T ltrun_der=T /",
       {"main: error! psdfff=T and ltrun_der=T found ", "main: code unavailable yet "}},
      {"$units funits = 3 $end", {"main: error! unknown funits= "}},
      {"&perturb lssp = T /",
       {"main: lssp=T found ", "main: steady-state perturbation method is used ",
        "main: nstep_ssp = ", "main: error! ", "main: unknown nstep_ssp = "}},
      {"&omitado lomit=T / &adiabatic lad=T /",
       {"main: lomit=T found ", "main: dfact_omit = ", "main: error! lad=T found ",
        "main: code not ready yet for lomit=T and lad=T "}},
      {"&omitado lomit=T / &jobinfo lscale=T /",
       {"main: error! lscale=T found ", "main: code not ready yet for lomit=T and lscale=T "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    auto s = state_with(std::string("0\n") + c.deck + "\n");
    ReportCapture cap;
    // The report lines written before the throw stay in the capture, so the explanation can be
    // checked after the stop.
    EXPECT_THROW(read_switches(*s), StopRun);
    const std::string out = cap.str();
    // Each search starts behind the previous match, so the lines must appear in the listed order
    // and one piece of text cannot satisfy two entries. The ASSERT ends the test on a miss, before
    // npos could enter the sum for the next position.
    size_t pos = 0;
    for (const auto& l : c.lines) {
      const size_t at = out.find(l, pos);
      ASSERT_NE(at, std::string::npos) << "missing: " << l << "\n" << out;
      pos = at + l.size();
    }
  }
}

TEST(JobSwitches, UnitsBlockOfEachUnitSystem) {
  {
    auto s = state_with("0\n$units funits = 2 $end\n");
    ReportCapture cap;
    read_units(*s);
    EXPECT_NE(cap.str().find(" 1 Hartree  = 2.721138625E+001 eV\n"), std::string::npos);
    EXPECT_NE(cap.str().find(" divide time parameters by a factor of 27.21138625\n"),
              std::string::npos);
  }
  {
    auto s = state_with("0\n&units funits = 0, runits = 1 /\n");
    ReportCapture cap;
    read_units(*s);
    const std::string out = cap.str();
    EXPECT_NE(out.find(" energy~ eV, time~fs, freq.~10^15Hz, j~nA, jheat~nW, capa.~aF \n\n"
                       " if you want the input and output values in the atomic unit\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" \"$units funits = 2 $end\"\n"), std::string::npos);
    EXPECT_NE(out.find("  relative units for output j(t) is invoked \n"), std::string::npos);
  }
}

// read_perturb has to run first, since force_ssp_init acts on the lssp it stored. nstep_ssp = 1 is
// accepted here, while a deck with lssp = T and no nstep_ssp is refused. init is changed in place,
// from 2 to 7.
TEST(JobSwitches, SteadyStatePerturbationForcesInitSeven) {
  auto s = state_with("2\n&perturb lssp=T nstep_ssp=1 /\n");
  ReportCapture cap;
  read_perturb(*s);
  int32_t init = 2;
  force_ssp_init(*s, init);
  EXPECT_EQ(init, 7);
  EXPECT_NE(cap.str().find(" main: set init = 7 \n"), std::string::npos);
}

// Refused before the summary forms ntier - 1, which overflows for the most
// negative ntier.
TEST(JobSwitches, TooFewTiersStopBeforeTheSummary) {
  // 1 is the largest refused value tried. The other is the smallest int32_t, written as a
  // difference because 2147483648 does not fit an int before the minus sign is applied.
  for (int32_t ntier : {1, -2147483647 - 1}) {
    auto s = state_with("0\n");
    s->info1.ntier = ntier;
    ReportCapture cap;
    EXPECT_THROW(hierarchy_summary(*s), StopRun);
    const std::string out = cap.str();
    EXPECT_EQ(out.find(" highest tier to achieve "), std::string::npos);
    // The expected line is built with the report's own formatter, so the blanks in front of the
    // integer match for both the short and the eleven-character value.
    EXPECT_NE(out.find(list_directed(out_values(" error! no auxiliary term is allowed ", ntier))), std::string::npos)
        << out;
    EXPECT_NE(out.find(" namely, no balls available.         "), std::string::npos);
  }
}

TEST(JobSwitches, RandomStartDependsOnTheSolver) {
  const std::vector<std::pair<int, bool>> cases = {{0, true}, {2, false}, {4, false}};
  for (auto [methodss, grandom] : cases) {
    auto s = state_with("0\n&method methodss = " + std::to_string(methodss) + " /\n");
    // The solver number returned by read_method feeds read_guess0, whose default for grandom
    // depends on it: true for 0, false for 2 and 4.
    const int32_t m = read_method(*s);
    EXPECT_EQ(m, methodss);
    read_guess0(*s, m);
    EXPECT_EQ(s->guess0.grandom, grandom) << methodss;
  }
  // Asking for lhseig switches lbzman off, and the report says so.
  auto s = state_with("0\n&guess0 lhseig = T /\n");
  ReportCapture cap;
  read_guess0(*s, 2);
  EXPECT_FALSE(s->guess0.lbzman);
  EXPECT_NE(cap.str().find("main: lhseig=T found, override lbzman "), std::string::npos);
}

// lfilter must be set before read_method, which compares it with the solver chosen: 0 stops the
// run.
TEST(JobSwitches, FilterAllowsOnlyTfqmr) {
  auto s = state_with("0\n&method methodss = 0 /\n");
  s->filter.lfilter = true;
  ReportCapture cap;
  EXPECT_THROW(read_method(*s), StopRun);
  EXPECT_NE(cap.str().find("main: error! for lfilter=T, only methodss=2 available now"),
            std::string::npos);
}

// The first three blocks each break one condition: sparse mode left off, nprojf = 17 against nrho
// = 16, and nprocc = 0 with lprocc on. The last two are accepted.
TEST(JobSwitches, ProjectorChecks) {
  {
    auto s = state_with("0\n&project lproj = T /\n");
    s->info1.nrho = 16;
    ReportCapture cap;
    EXPECT_THROW(read_project(*s), StopRun);
    EXPECT_NE(cap.str().find("main: lproj=T now only works in SPARSE mode "), std::string::npos);
  }
  {
    auto s = state_with("0\n&project lproj = T nprojf = 17 /\n");
    s->info1.nrho = 16;
    s->jobinfo.lsparse = true;
    ReportCapture cap;
    EXPECT_THROW(read_project(*s), StopRun);
    EXPECT_NE(cap.str().find("main: erroneous nproji, nprojf: "), std::string::npos);
  }
  {
    auto s = state_with("0\n&project lproj = T lprocc = T nprocc = 0 /\n");
    s->info1.nrho = 16;
    s->jobinfo.lsparse = true;
    ReportCapture cap;
    EXPECT_THROW(read_project(*s), StopRun);
    EXPECT_NE(cap.str().find("main: unexpected nprocc = "), std::string::npos);
  }
  {
    // Without the group the call returns false and nprojf falls back to nrho, here 16, so nrho
    // must be set beforehand.
    auto s = state_with("0\n");
    s->info1.nrho = 16;
    EXPECT_FALSE(read_project(*s));
    EXPECT_FALSE(s->project.lprams);
    EXPECT_EQ(s->project.nprojf, 16);
  }
  {
    // The range 2 to 5 lies within nrho = 16 and sparse mode is on, so the projector is accepted
    // and the call returns true.
    auto s = state_with("0\n&project lproj = T nproji = 2 nprojf = 5 /\n");
    s->info1.nrho = 16;
    s->jobinfo.lsparse = true;
    EXPECT_TRUE(read_project(*s));
    EXPECT_TRUE(s->jobinfo.lanahs);
    EXPECT_TRUE(s->guess0.lbzman);
  }
}

// lchkado is requested but overridden by sparse mode, with a notice. The call returns false with
// loutput = F, where a deck without the group gives true.
TEST(JobSwitches, DebugGroupInSparseMode) {
  auto s = state_with("0\n&debug lchkado = T, loutput = F /\n");
  s->jobinfo.lsparse = true;
  ReportCapture cap;
  EXPECT_FALSE(read_debug(*s));
  EXPECT_FALSE(s->debug.lchkado);
  EXPECT_NE(cap.str().find("main: lchkado is turned off in sparse mode "), std::string::npos);
}

}  // namespace
}  // namespace tirk
