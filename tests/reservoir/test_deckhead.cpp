// The deck head and the lead groups: what is read where, the size limits and
// every refusal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "main/jobswitches.hpp"
#include "reservoir/evaluatepara.hpp"
#include "support/report_lines.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

using testing::state_for;

// A head: init, ntier, nmats, norbs, nspin, nalf, then the lead items.
std::string head(int init, int ntier, int nmats, int norbs, int nspin, int nalf,
                 const std::string& leads) {
  // Each of the six sizes gets a line of its own because every head item starts on a new line. The
  // lead items are appended as they stand, so `leads` must bring its own line ends and hold as
  // many values as the sizes call for.
  return std::to_string(init) + "\n" + std::to_string(ntier) + "\n" + std::to_string(nmats) + "\n" +
         std::to_string(norbs) + "\n" + std::to_string(nspin) + "\n" + std::to_string(nalf) +
         "\n" + leads;
}

// In order: band width, linewidth, kT, energy shift, tmax and dt. With one value each it fits one
// lead, one orbital and one spin; the cases with a wrong size can use it too, as they are to be
// refused for the size itself.
const std::string kOneLead = "10.0\n0.5\n1.0\n0.0\n10.0\n0.01\n";

struct Refusal {
  std::string name;
  std::string deck;
  std::vector<std::string> lines;  // consecutive output lines, exactly
};

// The refusals: each prints its lines and stops.
TEST(DeckHead, Refusals) {
  // The size cases sit just outside their limits: 5 orbitals against 4, 7 leads against 6, 1201 or
  // -1 for nmats against 0 to 1200. The lead cases likewise break one condition each: kT of 1 and
  // 1.1 are not equal, and a shift of 2e-12 already counts as a bias.
  const std::vector<Refusal> cases = {
      {"norbs", head(0, 3, 10, 5, 1, 1, kOneLead),
       {" evaluatepara: error! wrong norbs from input            5           4"}},
      {"nspin", head(0, 3, 10, 1, 3, 1, kOneLead),
       {" evaluatepara: error! wrong nspin from input            3",
        " evaluatepara: currently only nspin=1 or 2 is allowed "}},
      {"nalf zero", head(0, 3, 10, 1, 1, 0, kOneLead), {" evaluatepara: error nalf =            0"}},
      {"nalf seven", head(0, 3, 10, 1, 1, 7, kOneLead),
       {" evaluatepara: error! nalf > maxalf ", " evaluatepara: nalf, maxalf            7           6"}},
      {"nmats too many", head(0, 3, 1201, 1, 1, 1, kOneLead),
       {"", " evaluatepara: error! nmats, maxmats         1201        1200"}},
      {"nmats negative", head(0, 3, -1, 1, 1, 1, kOneLead),
       {"", " evaluatepara: error! nmats, maxmats           -1        1200"}},
      {"offcor and lspcor", head(0, 3, 10, 1, 1, 1, kOneLead) + "&bathcorr offcor=T lspcor=T /\n",
       {"", " evaluatepara: error! offcor=T and lspcor=T found ",
        " evaluatepara: code not available yet             "}},
      {"nband zero", head(0, 3, 10, 1, 1, 1, kOneLead) + "&band lband=T nband=0 /\n",
       {" evaluatepara: error! nband <= 0 found            0"}},
      {"band without psd",
       head(0, 3, 10, 1, 1, 1, kOneLead) + "&jobinfo psdjob=F /\n&band lband=T /\n1 2 3\n",
       {" evaluatepara: error! presently band only works with psdjob "}},
      {"band row short", head(0, 3, 10, 1, 1, 1, kOneLead) + "&band lband=T nband=1 /\n1.0 2.0\n",
       {" evaluatapara: error reading band data, lband_same =  T"}},
      {"lequileads with init 0",
       head(0, 3, 10, 1, 1, 2, "10 10\n0.5 0.5\n1 1\n0 0\n10\n0.01\n") +
           "&combineleads lequileads=T /\n",
       {" evaluatepara: error! lequileads = T invoked falsely, only init=2,3,4 allowed"}},
      {"lequileads different kT",
       head(2, 3, 10, 1, 1, 2, "10 10\n0.5 0.5\n1 1.1\n0 0\n10\n0.01\n") +
           "&combineleads lequileads=T /\n",
       {" evaluatepara: error! lequileads = T invoked falsely, check bandwidth and dinvbeta"}},
      {"lequileads with a bias",
       head(2, 3, 10, 1, 1, 1, "10\n0.5\n1\n2e-12\n10\n0.01\n") + "&combineleads lequileads=T /\n",
       {" evaluatepara: error! lequileads = T invoked falsely, engyshift=0 is required"}},
      {"lsparse spin coupling without head coupling",
       head(0, 3, 10, 1, 1, 1, "10\n0.0\n1\n0\n10\n0.01\n") +
           "&jobinfo lsparse=T /\n&bathcorr lspcor=T /\n0.3\n",
       {"", " evaluparate: wrong sparsity, check linewidth ", "           1           1           1",
        "  0.29999999999999999        0.0000000000000000     "}},
      {"psdfff band centre", head(0, 3, 10, 1, 1, 1, kOneLead) +
                                 "&jobinfo psdfff=T /\n&leadpara lread_bcenter=T /\n1e-11\n",
       {" evaluatepara: error! bcenter != 0 found for psdfff ",
        "  ialf=            1  ispin=            1  bcenter=    9.9999999999999994E-012"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_ends_with_lines(testing::refused(c.deck), c.lines);
  }
}

// The echo of the lead temperatures takes kT as 1 eV = 11603 K, scaled by
// 0.001 for meV decks only: in atomic units the same factor 11603 stands.
TEST(DeckHead, LeadTemperaturesInKelvin) {
  const std::string leads = head(2, 3, 4, 1, 1, 2, "10 10\n0.2 0.3\n1.0 0.5\n0 0\n10\n0.01\n") +
                            "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";
  struct Case {
    int funits;
    double k1, k2;
  };
  // Worked through for kT = 1.0 and 0.5: 1.0 * 11603 = 11603 and 0.5 * 11603 = 5801.5. With funits
  // = 1 both are scaled by 0.001, giving 11.603 and 5.8015.
  for (const Case c : {Case{0, 11603.0, 5801.5}, Case{1, 11.603, 5.8015}, Case{2, 11603.0, 5801.5}}) {
    SCOPED_TRACE("funits = " + std::to_string(c.funits));
    testing::ScratchDir dir;
    std::string out;
    auto s = testing::read_deck(leads + "$units funits = " + std::to_string(c.funits) + " $end\n", &out);
    EXPECT_NEAR(s->pararead.tkelvin[0], c.k1, 1e-12 * c.k1);
    EXPECT_NEAR(s->pararead.tkelvin[1], c.k2, 1e-12 * c.k2);
    // The expected echo is formatted from the stored temperatures, not from k1 and k2, so a
    // rounding difference in the last printed digit cannot fail it. The two checks above pin the
    // values themselves.
    EXPECT_TRUE(testing::has_lines(
        out, {"", " evaluatepara: Temperature of leads (Kelvin) ",
              list_directed(out_values(s->pararead.tkelvin[0], s->pararead.tkelvin[1]))}))
        << out;
  }
}

TEST(DeckHead, EachItemStartsOnANewLine) {
  // The bandwidth on the nalf line is skipped; two leads of two orbitals
  // take four linewidths spread over two lines.
  auto s = state_for("2\n3\n10\n2\n1\n2  99.0 99.0\n10.0 20.0\n0.1 0.2\n0.3 0.4 trailing text\n"
                     "1.0 2.0\n0.5 -0.5\n100.0\n0.05\n");
  ReportCapture cap;
  // The deck ends with the head and has no groups, so a stop later in the evaluation is tolerated.
  // A stop inside the head would still be noticed, because the success line checked at the end
  // would be missing.
  try {
    evaluatepara(*s);
  } catch (const StopRun&) {
  }
  // the echo of the head shows where each value went
  const std::string out = cap.str();
  // Each string joins a title to the value line directly below it, so values that slipped to a
  // neighbouring item fail. The 99.0 from the nalf line must not show up as a band width, and the
  // four linewidths keep their deck order across the line break.
  for (const char* expect : {
           " evaluatepara: bandwidth(nalf) \nevaluatepara:  0.100000E+002   0.200000E+002\n",
           " evaluatepara: linewidth(nalf,norbs) \n"
           "evaluatepara:  0.100000E+000   0.200000E+000   0.300000E+000   0.400000E+000\n",
           " evaluatepara: dinvbeta(nalf) \nevaluatepara:  0.100000E+001   0.200000E+001\n",
           " evaluatepara: engyshift(nalf,nspin) \nevaluatepara:  0.500000E+000  -0.500000E+000\n"})
    EXPECT_NE(out.find(expect), std::string::npos) << expect << out;
  // These two are the last head items, so one line too many or too few consumed earlier would
  // displace them.
  EXPECT_EQ(s->info2.tmax, 100.0);
  EXPECT_EQ(s->info2.dt, 0.05);
  EXPECT_NE(cap.str().find(" evaluatepara: input file read successfully! \n"), std::string::npos);
}

TEST(DeckHead, LeadGroupsReadTheirRows) {
  // Two leads, one orbital, two spins: spin-resolved couplings, one row item
  // per lead; band centres lead by lead.
  auto s = state_for(head(2, 3, 10, 1, 2, 2, "10 10\n0.5 0.5\n1 1\n0 0 0 0\n10\n0.01\n") +
                     "&bathcorr lspcor=T /\n0.1 0.2\n0.3\n0.4\n"
                     "&leadpara lread_bcenter=T /\n1 2\n3 4\n");
  ReportCapture cap;
  // The group readers are called directly and the head is not evaluated first, so the sizes that
  // tell them how many values to take are set by hand, matching the head above.
  s->info1.norbs = 1;
  s->info1.nspin = 2;
  s->info1.nalf = 2;
  read_bathcorr(*s);
  // The indices run orbital, spin, lead. The second lead has its two values on separate lines,
  // which still make up one item.
  const auto& d = s->matmod.dlw_sp;
  EXPECT_EQ(d(1, 1, 1), 0.1);
  EXPECT_EQ(d(1, 2, 1), 0.2);
  EXPECT_EQ(d(1, 1, 2), 0.3);
  EXPECT_EQ(d(1, 2, 2), 0.4);
  // The totals are summed over the leads from the spin-resolved couplings, so read_bathcorr has to
  // come first: 0.1 + 0.3 = 0.4 for spin 1 and 0.2 + 0.4 = 0.6 for spin 2. The head's 0.5 does not
  // enter.
  set_total_linewidths(*s);
  EXPECT_NEAR(s->matmod.dlwidth(1, 1), 0.4, 1e-15);
  EXPECT_NEAR(s->matmod.dlwidth(1, 2), 0.6, 1e-15);
  read_leadpara(*s);
  // The indices are lead, then spin. These two elements are the ones that would trade places if
  // the rows were read spin by spin.
  EXPECT_EQ(s->pararead.bcenter(1, 2), 2.0);
  EXPECT_EQ(s->pararead.bcenter(2, 1), 3.0);
}

TEST(DeckHead, BandRowsSameForEveryLead) {
  auto s = state_for("0\n&band lband=T nband=2 /\n1.0 2.0 3.0\n0.5 4.0 -1.0\n");
  s->info1.norbs = 1;
  s->info1.nspin = 2;
  s->info1.nalf = 2;
  ReportCapture cap;
  read_band(*s);
  const auto& m = s->matmod;
  // A row holds coefficient, width and centre, and the first index picks the row. The other
  // indices vary between the checks because the same two rows must reach both spins and both
  // leads.
  EXPECT_EQ(m.band_coef(2, 2, 2), 0.5);
  // Width and centre are stored divided by 0.658211928, so a deck width of 2.0 is held as about
  // 3.0385; the coefficient is stored unscaled.
  EXPECT_NEAR(m.band_width(1, 2, 1) * 0.658211928, 2.0, 1e-14);
  EXPECT_NEAR(m.band_cent(2, 1, 2) * 0.658211928, -1.0, 1e-14);
  // echo: centre before width, back in deck units
  EXPECT_NE(cap.str().find(" 2  2   2  0.500000E+000 -0.100000E+001  0.400000E+001\n"),
            std::string::npos)
      << cap.str();
}

TEST(DeckHead, DoubleDotCutsTheCrossCouplings) {
  auto s = state_for("0\n&ddots doubledot = T /\n");
  s->info1.norbs = 2;
  s->info1.nalf = 2;
  s->matmod.nleads = 2;
  // All four couplings start at 1.0, so the zeros found afterwards can only come from read_ddots:
  // lead 1 keeps orbital 1 and loses orbital 2, and lead 2 loses orbital 1.
  for (int a = 1; a <= 2; ++a)
    for (int o = 1; o <= 2; ++o) s->pararead.linewidth(a, o) = 1.0;
  read_ddots(*s);
  EXPECT_EQ(s->pararead.linewidth(1, 2), 0.0);
  EXPECT_EQ(s->pararead.linewidth(2, 1), 0.0);
  EXPECT_EQ(s->pararead.linewidth(1, 1), 1.0);

  // Raising matmod.nleads alone brings the refusal, although info1.nalf is still 2 and the message
  // speaks of nalf.
  s->matmod.nleads = 3;
  ReportCapture cap;
  EXPECT_THROW(read_ddots(*s), StopRun);
  EXPECT_NE(cap.str().find("evaluatepara: error! doubledot is invoked improperly, (nalf = 2)  "),
            std::string::npos);
}

// Two orbitals are set but no group turns offcor on, which is enough for the refusal.
TEST(DeckHead, MegafluxNeedsOffDiagonalCoupling) {
  auto s = state_for("0\n&flux0 megaflux = T /\n");
  s->info1.norbs = 2;
  s->info1.nalf = 2;
  ReportCapture cap;
  EXPECT_THROW(read_flux0(*s), StopRun);
  // The deck asks for T, yet the flag must read false once the request has been refused.
  EXPECT_FALSE(s->flux0.megaflux);
  EXPECT_NE(cap.str().find("  error in <evaluatepara>! megaflux invoked unexpectedly \n"),
            std::string::npos);
}

}  // namespace
}  // namespace tirk
