// Every refusal of the expansion set-up: the exact lines, then the stop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "reservoir/expansion.hpp"
#include "support/report_lines.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

using testing::ld;

// Checks that unusable input stops the expansion set-up with the expected lines. The table test
// sends complete decks through the reader and compares the end of each report. The two tests after
// it start from a deck that reads normally, alter the finished State, and call
// build_expansion_tables or check_expansion_finite directly, because the conditions they need are
// put in by hand. ScratchDir comes before the reading in each of them, and captures opened after
// the reading hold only the text of the direct calls.
const std::string kQuiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";
// Head of one lead, one orbital, one spin with the lead items given.
std::string one_lead(const std::string& bw, const std::string& lw, const std::string& kt, int nmats = 10) {
  // The items are passed as text, so values such as 1e-200 reach the deck exactly as written.
  // Their order is band width, linewidth, kT. An nmats of 0 leaves no pole terms, which one case
  // below relies on.
  return testing::deck_head(2, nmats, 1, 1, 1, bw + "\n" + lw + "\n" + kt + "\n0.0\n10.0\n0.01\n");
}

// A deck together with the lines its report must end with. Numbers in the lines are formatted by
// ld, so a case has to give integers and reals as the program prints them: 2 and 2.0 are different
// text.
struct Refusal {
  std::string name;
  std::string deck;
  std::vector<std::string> lines;  // consecutive lines of the report
};

// Some expected numbers follow from the decks. Four orbitals with two spins have 4^4 = 256 states,
// and 256 squared is the 65536 set against 4096. Frequency terms come eight to an interval, so 74
// + 1 + 1 intervals make 608, just over 600. A dfmval of 0.4 puts the lower window edge at
// ln(1.5), about 0.405, on the wrong side of zero. For the two unequal leads the line lies at 4
// pi, about 12.57: width 10 is below it and width 20 above, so their band-term counts differ.
TEST(ExpansionRefusals, Table) {
  // Switches the Pade poles off. The other band shapes need this to reach their own checks,
  // because the last case of the table shows that PSD poles with such a shape are refused. The
  // sinc cases and the case without any terms use it too.
  const std::string gauss = "&jobinfo psdjob=F /\n";
  // Squaring the width is what limits its range: 1e-200 gives 1e-400, which underflows to zero,
  // and 1e200 gives 1e400, which overflows. The expected value for the negative linewidth is
  // written as a product, -0.2 * 50 * 2 / 100, so that it carries the rounding of those steps.
  // Cases about coupling matrices use two orbitals, since one orbital has no off-diagonal element
  // to be asymmetric or missing. Where two leads are used, the fault often sits in the second, so
  // the message must name lead 2.
  const std::vector<Refusal> cases = {
      // Input that would make the coefficients non-finite or growing.
      {"zero kT", one_lead("10.0", "0.2", "0.0") + kQuiet,
       {"", ld("evaluatepara: error! kT must be positive, dinvbeta = ", 0.0), ld("evaluatepara: lead ialf = ", 1)}},
      {"negative kT of the second lead",
       testing::deck_head(2, 10, 1, 1, 2, "10 10\n0.2 0.2\n1.0 -0.5\n0 0\n10.0\n0.01\n") + kQuiet,
       {"", ld("evaluatepara: error! kT must be positive, dinvbeta = ", -0.5), ld("evaluatepara: lead ialf = ", 2)}},
      {"zero band width", one_lead("0.0", "0.2", "1.0") + kQuiet,
       {"", ld("evaluatepara: error! band width must be positive, bandwidth = ", 0.0),
        ld("evaluatepara: lead ialf = ", 1)}},
      {"negative band width", one_lead("-5.0", "0.2", "1.0") + kQuiet,
       {"", ld("evaluatepara: error! band width must be positive, bandwidth = ", -5.0),
        ld("evaluatepara: lead ialf = ", 1)}},
      // width^2 (which carries the coupling) under- or overflows
      {"band width too small", one_lead("1e-200", "0.2", "1.0") + kQuiet,
       {"", ld("evaluatepara: error! band width out of range, bandwidth = ", 1e-200),
        ld("evaluatepara: lead ialf = ", 1)}},
      {"band width too large", one_lead("1e200", "0.2", "1.0") + kQuiet,
       {"", ld("evaluatepara: error! band width out of range, bandwidth = ", 1e200),
        ld("evaluatepara: lead ialf = ", 1)}},
      {"zero width of a band Lorentzian",
       one_lead("10.0", "0.2", "1.0") + "&band lband=T nband=2 /\n1.0 3.0 0.0\n0.5 0.0 1.0\n" + kQuiet,
       {"", ld("evaluatepara: error! Lorentzian band width must be positive, band_width = ", 0.0),
        ld("evaluatepara: ialf, ispin, iband = ", 1, 1, 2)}},
      {"zero Gaussian width", one_lead("10.0", "0.2", "1.0", 2) + gauss + "&specfunc ispectral=1 egaul=0.0 /\n",
       {"", ld("evaluatepara: error! Gaussian band width must be nonzero, egaul = ", 0.0)}},
      {"zero Gaussian width of lead 2",
       testing::deck_head(2, 2, 1, 1, 2, "10 10\n0.2 0.2\n1 1\n0 0\n10.0\n0.01\n") + gauss +
           "&specfunc ispectral=1 egaur=0.0 /\n",
       {"", ld("evaluatepara: error! Gaussian band width must be nonzero, egaur = ", 0.0)}},
      {"zero sinc width", one_lead("10.0", "0.2", "1.0", 2) + gauss + "&specfunc ispectral=2 esincl=0.0 /\n",
       {"", ld("evaluatepara: error! sinc band width must be nonzero, esincl = ", 0.0)}},
      {"zero sinc width of lead 2",
       testing::deck_head(2, 2, 1, 1, 2, "10 10\n0.2 0.2\n1 1\n0 0\n10.0\n0.01\n") + gauss +
           "&specfunc ispectral=2 esincr=0.0 /\n",
       {"", ld("evaluatepara: error! sinc band width must be nonzero, esincr = ", 0.0)}},
      // Spectral options.
      {"checked entry outside the leads", one_lead("10.0", "0.2", "1.0") + "&specfunc chkalf=2 /\n",
       {"", ld(" error! error index when checking correlation function! "),
        ld(" chksgn, chkalf, chkspin, chkorbs, chkorbsp, nalf, nspin, norbs "), ld(1, 2, 1, 1, 1, 1, 1, 1)}},
      {"other band shape with three leads",
       testing::deck_head(2, 2, 1, 1, 3, "10 10 10\n0.2 0.2 0.2\n1 1 1\n0 0 0\n10.0\n0.01\n") + gauss +
           "&specfunc ispectral=1 /\n",
       {ld("evaluatepara: multi-lead case unavailable for this case "),
        ld("evaluatepara: ispectral = ", 1, " nalf = ", 3)}},
      {"other band shape with a fitted scheme",
       one_lead("10.0", "0.2", "1.0") + "&jobinfo psdfff=T /\n&specfunc ispectral=2 /\n",
       {ld("evaluatepara: error! psdlor/psdfff works only with ispectral=0", 2)}},
      {"other band shape with a band of Lorentzians",
       one_lead("10.0", "0.2", "1.0") + "&band lband=T /\n1 2 3\n&specfunc ispectral=1 /\n",
       {ld("evaluatepara: error! lband works only with ispectral=0", 1)}},
      {"unknown band shape", one_lead("10.0", "0.2", "1.0") + "&specfunc ispectral=3 /\n",
       {"", ld(" error! unknown ispectral ", 3)}},
      // Term counts.
      {"no pole and no frequency terms", one_lead("10.0", "0.2", "1.0", 0) + gauss + kQuiet,
       {"", ld(" error! no Matsubara and Frequency terms! ", 0, 0)}},
      {"band term in one lead only",
       testing::deck_head(2, 2, 1, 1, 2, "10 20\n0.2 0.2\n1 1\n0 0\n10.0\n0.01\n") +
           "&jobinfo psdjob=F mfdjob=T /\n" + kQuiet,
       {ld("evaluatepara: error! number of drude poles has to be same for all leads! "),
        ld("evaluatepara: ialf = ", 1, " bandwidth, yshift ", 10.0, 4.0 * std::numbers::pi),
        ld("evaluatepara: ialf = ", 2, " bandwidth, yshift ", 20.0, 4.0 * std::numbers::pi),
        ld("evaluatepara: change your input to avoid this pathological case ")}},
      {"Liouville-space work matrices too large",
       testing::deck_head(2, 2, 4, 2, 1, "10\n0.1 0.1 0.1 0.1\n1\n0 0\n10.0\n0.01\n") + "&jobinfo ltrun_der=T /\n" +
           kQuiet,
       {"", ld("evaluatepara: error! nrho2 > ndimbig is found ", 65536, 4096)}},
      // Frequency grid.
      {"no interval across the Fermi window",
       one_lead("10.0", "0.2", "1.0", 2) + "&jobinfo psdjob=F mfdjob=T /\n&wgrids nwfermi=0 /\n",
       {"", ld(" error input! nwfermi, nwocc, nwvir : ", 0, 1, 1)}},
      {"too many frequency terms",
       one_lead("10.0", "0.2", "1.0", 2) + "&jobinfo psdjob=F mfdjob=T /\n&wgrids nwfermi=74 nwocc=1 nwvir=1 /\n",
       {"", ld(" error for Frequency dispersion! nfreq, maxfreq ", 608, 600)}},
      {"Fermi window above zero",
       one_lead("10.0", "0.2", "1.0", 2) + "&jobinfo psdjob=F mfdjob=T /\n&wgrids dfmval=0.4 /\n",
       {"", ld(" error input! check wmin < wfermid < 0 < wfermiu < wmax "),
        ld(" wmin, wfermid, wfermiu, wmax : ", -30.0, std::log(1.0 / 0.4 - 1.0), -std::log(1.0 / 0.4 - 1.0), 30.0)}},
      // Couplings.
      {"negative linewidth", one_lead("10.0", "-0.2", "1.0") + kQuiet,
       {ld(" error! negative diag. ", 1, -0.2 * (10.0 * 10.0 / 2.0) * 2.0 / (10.0 * 10.0)),
        ld(" checkspectral complete! "), ld(" error! negative eigenvalue was found! check your input! ")}},
      {"asymmetric coupling matrix",
       testing::deck_head(2, 10, 2, 1, 1, "10\n0.2 0.2\n1\n0\n10.0\n0.01\n") +
           "&bathcorr offcor=T /\n&coupling readcp=T /\n0.2 0.1 0.0 0.2\n" + kQuiet,
       {ld(" symmetry error ", 2, 1, 0.1, 0.0)}},
      {"coupling matrix not non-negative",
       testing::deck_head(2, 10, 2, 1, 1, "10\n0.2 0.2\n1\n0\n10.0\n0.01\n") +
           "&bathcorr offcor=T /\n&coupling readcp=T readmat=T /\n-0.2 0.0\n0.0 0.3\n" + kQuiet,
       {ld(" error! negative eigen. ", 1, -0.2), ld(" checkspectral complete! "),
        ld(" error! negative eigenvalue was found! check your input! ")}},
      {"short row of a coupling matrix",
       testing::deck_head(2, 10, 2, 1, 1, "10\n0.2 0.2\n1\n0\n10.0\n0.01\n") +
           "&bathcorr offcor=T /\n&coupling readcp=T readmat=T /\n0.2 0.0\n0.0\n",
       {ld("evaluatepara: error reading linewidth, ialf = ", 1, " iorbs = ", 2)}},
      {"short coupling matrix",
       testing::deck_head(2, 10, 2, 1, 1, "10\n0.2 0.2\n1\n0\n10.0\n0.01\n") +
           "&bathcorr offcor=T /\n&coupling readcp=T lrcmplx=T /\n0.2 0.0 0.0 0.2 0 0\n",
       {ld("evaluatepara: error reading linewidth matrix for ialf = ", 1)}},
      {"short coupling matrix of a Gaussian band",
       testing::deck_head(2, 2, 2, 1, 1, "10\n0.2 0.2\n1\n0\n10.0\n0.01\n") + gauss +
           "&bathcorr offcor=T /\n&specfunc ispectral=1 egaul=30.0 /\n&coupling readcp=T /\n0.2 0.0\n",
       {ld("makespectral: error reading linewidth matrix for ialf ", 1)}},
      {"flux amplitude above one",
       testing::deck_head(2, 10, 2, 1, 2, "10 10\n0.2 0.2 0.2 0.2\n1 1\n0 0\n10.0\n0.01\n") +
           "&bathcorr offcor=T /\n&flux0 megaflux=T aoffl=1.5 /\n" + kQuiet,
       {"", ld(" Check spectral density of leads "), ld(" error! abs(aoffL) > 1 ", 1.5)}},
      // Expansion tables.
      {"PFD poles with a Gaussian band",
       one_lead("10.0", "0.2", "1.0", 2) + "&jobinfo pfdjob=T psdjob=F /\n&specfunc ispectral=1 egaul=30.0 /\n",
       {ld("evaluatepara: error! pfdjob for ispectral != 0 not available yet")}},
      {"PSD poles with a sinc band", one_lead("10.0", "0.2", "1.0", 2) + "&specfunc ispectral=2 /\n",
       {ld("evaluatepara: error! psdjob for ispectral != 0 not available yet")}},
  };
  for (const auto& c : cases) {
    // Failures come from a shared helper, so the trace is what tells which case broke.
    SCOPED_TRACE(c.name);
    // Declared inside the loop and before the deck is read, so that each case has its own
    // directory for as long as it runs.
    testing::ScratchDir dir;
    // Only the end of the report is fixed. Lines printed before the refusal, such as the echo of
    // accepted input, do not matter here.
    testing::expect_ends_with_lines(testing::refused(c.deck), c.lines);
  }
}

// Frequency terms together with a pole scheme (the job switches normally
// prevent it).
TEST(ExpansionRefusals, FrequencyTermsWithAPoleScheme) {
  testing::ScratchDir dir;
  // The deck is read with the pole scheme off, so frequency terms really are set up: one interval
  // in each of the three ranges, eight points each, gives the 24 in the message.
  auto s = testing::read_deck(one_lead("10.0", "0.2", "1.0", 2) + "&jobinfo psdjob=F mfdjob=T /\n" + kQuiet);
  // The switch must be turned on after the reading. Set in the deck, it would pass through the job
  // switches, which normally keep the two schemes apart.
  s->jobinfo.psdjob = true;
  // Opened after read_deck, so the comparison below can ask for the whole text instead of its end.
  ReportCapture cap;
  EXPECT_THROW(build_expansion_tables(*s), StopRun);
  // The message lists each pole switch with its state. Only psdjob is true, which shows that the
  // flag set above caused the stop.
  EXPECT_EQ(cap.str(), ld("evaluatepara: error! nfreq > 0 is not allowed with PFD or PSD scheme") + "\n" +
                           ld("evaluatepara: nfreq  = ", 24, " pfdjob = ", false) + "\n" +
                           ld("evaluatepara: psdjob = ", true, " psdlor = ", false) + "\n" +
                           ld("evaluatepara: psdfff = ", false, " psfjob = ", false) + "\n");
}

// A coefficient that is not finite stops the run, naming the entry.
TEST(ExpansionRefusals, NonFiniteCoefficient) {
  testing::ScratchDir dir;
  auto s = testing::read_deck(one_lead("10.0", "0.2", "1.0") + kQuiet);
  ReportCapture cap;
  // The untouched tables must pass first; otherwise the throw below could come from the deck
  // rather than from the planted value.
  EXPECT_NO_THROW(check_expansion_finite(*s));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the imaginary part is NaN, so a check of the real part alone would miss it. A test such
  // as |x| > limit would miss it as well, because comparisons with NaN are false. The entry lies
  // in cd, so looking through cb is not enough either.
  s->matmod.cd(1, 1, 3, 1, 2) = cplx(1.0, nan);
  EXPECT_THROW(check_expansion_finite(*s), StopRun);
  // The report names the indices in the reverse order of the table: cd(1, 1, 3, 1, 2) is orbital
  // 1, spin 1, term 3, lead 1, sign 2, and is printed as 2, 1, 3, 1, 1.
  EXPECT_TRUE(testing::has_lines(cap.str(), {"", ld("evaluatepara: error! expansion coefficient is not finite "),
                                             ld("evaluatepara: isgn, ialf, icor, ispin, iorbs = ", 2, 1, 3, 1, 1)}))
      << cap.str();
}

}  // namespace
}  // namespace tirk
