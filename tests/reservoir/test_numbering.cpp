// Numbering of drawers and operators, their maps, the memory order of the
// terms and the retained drawers.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/report.hpp"
#include "reservoir/expansion_sizes.hpp"
#include "reservoir/numbering.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

using testing::kHbar;

// A state with the sizes of the numbering and its tables allocated.
State numbered(int norbs, int nspin, int nalf, int ndrude, int nmats, int nfreq) {
  State s;
  s.jobinfo.psdjob = false;  // the Matsubara scheme
  Info1& i1 = s.info1;
  i1.norbs = norbs;
  i1.nspin = nspin;
  i1.nalf = nalf;
  i1.nsgn = 2;
  i1.ndrude = ndrude;
  i1.nmats = nmats;
  i1.nfreq = nfreq;
  // The terms of one operator run in three blocks, ndrude first, then nmats, then nfreq. The 2 in
  // nsopr counts the signs. For two orbitals, two spins, two leads and 1 + 10 + 0 terms this gives
  // ncor 11, nsopr 8, nopr 16 and ndrawer 176.
  i1.ncor = ndrude + nmats + nfreq;
  i1.nsopr = 2 * norbs * nspin;
  i1.nopr = nalf * i1.nsopr;
  i1.ndrawer = i1.ncor * i1.nopr;
  s.matmod.nleads = nalf;
  // The lead index counts from zero here, while the numbering maps count leads from one.
  for (int a = 0; a < nalf; ++a) s.pararead.dinvbeta[static_cast<size_t>(a)] = 1.0;
  // The sizes above have to be set before this call, and the arrays have to exist before the two
  // builders fill them.
  allocate_expansion(s);
  build_operator_tables(s);
  build_drawer_tables(s);
  return s;
}

// Every (sign, lead, orbital, spin, term) gets its own number in
// 1..ndrawer, and the maps give the tuple back.
TEST(Numbering, DrawersRoundTripTable) {
  // norbs, nspin, nalf, ndrude, nmats, nfreq
  const std::vector<std::tuple<int, int, int, int, int, int>> sizes = {
      {1, 1, 1, 1, 3, 0}, {2, 2, 2, 1, 10, 0}, {4, 2, 6, 0, 2, 8}, {3, 1, 3, 2, 1, 0}, {1, 2, 5, 0, 7, 16}};
  for (const auto& [norbs, nspin, nalf, ndrude, nmats, nfreq] : sizes) {
    SCOPED_TRACE(std::to_string(norbs) + " orbitals, " + std::to_string(nspin) + " spins, " +
                 std::to_string(nalf) + " leads");
    State s = numbered(norbs, nspin, nalf, ndrude, nmats, nfreq);
    const Info1& i1 = s.info1;
    const Matmod& m = s.matmod;
    const int ncor = i1.ncor;
    // An insert that fails marks a number handed out twice. Together with the range checks and the
    // final set sizes this proves that the numbers fill 1..ndrawer and 1..nopr without gaps.
    std::set<int> seen, seen_opr;
    for (int isgn = 1; isgn <= 2; ++isgn)
      for (int ialf = 1; ialf <= nalf; ++ialf)
        for (int iorbs = 1; iorbs <= norbs; ++iorbs)
          for (int ispin = 1; ispin <= nspin; ++ispin) {
            const int iopr = look4operator(s, isgn, iorbs, ispin, ialf);
            // The range checks are ASSERTs because the number is used as an index into the maps
            // right after; a bad one has to end the test before that.
            ASSERT_GE(iopr, 1);
            ASSERT_LE(iopr, i1.nopr);
            EXPECT_TRUE(seen_opr.insert(iopr).second);
            EXPECT_EQ(m.jpm(iopr), isgn);
            EXPECT_EQ(m.jalf(iopr), ialf);
            EXPECT_EQ(m.jorbs(iopr), iorbs);
            EXPECT_EQ(m.jspin(iopr), ispin);
            // 3 - isgn swaps signs 1 and 2, so the partner has the opposite sign and the same
            // lead, orbital and spin.
            EXPECT_EQ(m.jredex(iopr), look4operator(s, 3 - isgn, iorbs, ispin, ialf));
            for (int icor = 1; icor <= ncor; ++icor) {
              const int d = look4drawer(s, isgn, ialf, iorbs, ispin, icor);
              ASSERT_GE(d, 1);
              ASSERT_LE(d, i1.ndrawer);
              EXPECT_TRUE(seen.insert(d).second);
              EXPECT_EQ(m.mpm(d), isgn);
              EXPECT_EQ(m.ilead(d), ialf);
              EXPECT_EQ(m.morbs(d), iorbs);
              EXPECT_EQ(m.mspin(d), ispin);
              EXPECT_EQ(m.mcor(d), icor);
              EXPECT_EQ(m.mopr(d), iopr);
              EXPECT_EQ(m.msopr(d), look4sysopr(s, isgn, iorbs, ispin));
              EXPECT_EQ(m.dipm(d), isgn == 1 ? 1.0 : -1.0);
              EXPECT_EQ(m.iredex(d), look4drawer(s, 3 - isgn, ialf, iorbs, ispin, icor));
              // Each of these three maps counts from 1 inside its own block of terms and holds 0
              // outside it. With ndrude 0, nmats 2 and nfreq 8, term 3 has mdrude 0, mmats 0 and
              // mfreq 1.
              EXPECT_EQ(m.mdrude(d), icor <= ndrude ? icor : 0);
              EXPECT_EQ(m.mmats(d), icor > ndrude && icor <= ndrude + nmats ? icor - ndrude : 0);
              EXPECT_EQ(m.mfreq(d), icor > ndrude + nmats ? icor - ndrude - nmats : 0);
              EXPECT_EQ(m.mmfff(d), 1);
            }
          }
    EXPECT_EQ(static_cast<int>(seen.size()), i1.ndrawer);
    EXPECT_EQ(static_cast<int>(seen_opr.size()), i1.nopr);
    // The system operator drops the lead; sign 1 comes first.
    EXPECT_EQ(look4sysopr(s, 2, 1, 1), norbs * nspin + 1);
    // All drawers of sign 1 come before those of sign 2. With 8 drawers the first one of sign 2 is
    // number 5.
    EXPECT_EQ(look4drawer(s, 2, 1, 1, 1, 1), i1.ndrawer / 2 + 1);
    // Term 0 is accepted and gives the offset just before the operator's first drawer. With ncor
    // 11, orbital 2 on lead 1 is operator 3, so the offset is 22 and its terms take 23..33. With a
    // single orbital the check falls back to orbital 1, whose offset is 0.
    EXPECT_EQ(look4drawer(s, 1, 1, 2 <= norbs ? 2 : 1, 1, 0), ncor * (look4operator(s, 1, 2 <= norbs ? 2 : 1, 1, 1) - 1));
  }
}

// look4operator takes the lead last, look4drawer takes it second. Stepping the lead moves the
// number by 1, stepping the orbital moves it by the number of leads, here from 1 to 3.
TEST(Numbering, OperatorsRunOverTheLeadFirst) {
  State s = numbered(2, 2, 2, 1, 10, 0);
  EXPECT_EQ(look4operator(s, 1, 1, 1, 2), 2);
  EXPECT_EQ(look4operator(s, 1, 2, 1, 1), 3);
  EXPECT_EQ(s.info1.nopr, 16);
  EXPECT_EQ(s.info1.ndrawer, 176);
}

TEST(Numbering, NegativeTermIsRefused) {
  State s = numbered(1, 1, 1, 1, 3, 0);
  // The capture has to be in place before the call, since the message is written before StopRun
  // leaves look4drawer.
  ReportCapture cap;
  EXPECT_THROW(look4drawer(s, 1, 1, 1, 1, -1), StopRun);
  EXPECT_EQ(cap.str(), "\n" + list_directed(out_values(" error input in look4drawer ", -1)) + "\n");
}

// Exchange sort of the decay rates: equal rates keep their order among
// themselves but move past others.  Band widths 3, 5, 5, 1 and one slow
// Matsubara term.
TEST(Numbering, MemoryOrderSortsByDecayRate) {
  State s = numbered(1, 1, 1, 4, 1, 0);
  Matmod& m = s.matmod;
  m.lband = true;
  m.nband = 4;
  m.band_width.allocate(4, 1, 1);
  const double w[4] = {3.0, 5.0, 5.0, 1.0};
  // Widths are stored divided by hbar, while dmemexp is expected in energy units: the stored 5.0 /
  // kHbar has to come back as 5.0. dmatsu is set below without that division.
  for (int b = 1; b <= 4; ++b) m.band_width(b, 1, 1) = w[b - 1] / kHbar;
  s.pararead.dinvbeta[0] = 0.1;
  m.dmatsu(1, 1) = std::numbers::pi * 0.1;
  ReportCapture cap;
  build_memory_order(s);
  // kmats maps rank to term and kpmats maps term to rank. The rates by term are 3, 5, 5, 1 and
  // 0.314, so terms 2 and 3 take ranks 1 and 2 in their old order, and term 1 drops to rank 3.
  const std::vector<int> kmats = {2, 3, 1, 4, 5}, kpmats = {3, 1, 2, 4, 5};
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(m.kmats(r), kmats[static_cast<size_t>(r - 1)]);
    EXPECT_EQ(m.kpmats(r), kpmats[static_cast<size_t>(r - 1)]);
  }
  EXPECT_NEAR(m.dmemexp(1), 5.0, 1e-12);
  EXPECT_NEAR(m.dmemexp(5), std::numbers::pi * 0.1, 1e-15);
  EXPECT_TRUE(testing::has_lines(cap.str(), {" evaluatepara: rank, kmats, dmemexp                               ",
                                             "  1     2   0.500000E+001", "  2     3   0.500000E+001"}))
      << cap.str();
  EXPECT_TRUE(testing::has_lines(cap.str(), {" evaluatepara: imats, kpmats                                      ",
                                             "  1     3", "  2     1"}))
      << cap.str();
}

// The memory order holds the decay rate |Re cgama| (energy units) of each
// term of lead 1, in decreasing order, whatever the kind of the term.
TEST(Numbering, MemoryOrderMatchesTheExponentsTable) {
  const std::string lead = "10.0\n0.2\n0.5\n0.0\n10.0\n0.01\n";
  const std::string quiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";
  const std::vector<std::pair<std::string, std::string>> decks = {
      {"PSD", testing::deck_head(2, 6, 1, 1, 1, lead) + quiet},
      {"PFD", testing::deck_head(2, 6, 1, 1, 1, lead) + "&jobinfo pfdjob=T psdjob=F /\n" + quiet},
      {"Matsubara", testing::deck_head(2, 6, 1, 1, 1, lead) + "&jobinfo psdjob=F /\n" + quiet},
      {"PSF", testing::deck_head(2, 6, 1, 1, 1, lead) + "&jobinfo psfjob=T itype_psf=3 /\n" + quiet},
      {"band of Lorentzians", testing::deck_head(2, 6, 1, 1, 1, lead) +
                                  "&band lband=T nband=3 /\n1.0 2.0 0.0\n0.5 40.0 1.0\n0.2 0.7 -1.0\n" + quiet},
      {"frequency terms", testing::deck_head(2, 2, 1, 1, 1, lead) + "&jobinfo psdjob=F mfdjob=T /\n" + quiet},
      {"Fano fit", testing::deck_head(2, 6, 1, 1, 1, lead) + "&jobinfo psdfff=T /\n" + quiet},
  };
  for (const auto& [name, deck] : decks) {
    SCOPED_TRACE(name);
    testing::ScratchDir dir;
    auto s = testing::read_deck(deck);
    const Matmod& m = s->matmod;
    for (int r = 1; r <= s->info1.ncor; ++r) {
      // The table holds rates divided by hbar, so the factor brings them to the energy units of
      // dmemexp.
      const double rate = std::abs(m.cgama(1, 1, m.kmats(r), 1, 1).real()) * kHbar;
      // The tolerance scales with the rate, so slow terms are held to the same relative accuracy
      // as fast ones.
      EXPECT_NEAR(m.dmemexp(r), rate, 1e-9 * rate);
      // This can hold for every rank only if kmats names each term once.
      EXPECT_EQ(m.kpmats(m.kmats(r)), r);
      if (r > 1) {
        // Equal rates are allowed, hence not a strict comparison.
        EXPECT_GE(m.dmemexp(r - 1), m.dmemexp(r));
      }
    }
    // The drawer exponents are the table's, the diagonal orbital entry.
    for (int d = 1; d <= s->info1.ndrawer; ++d)
      EXPECT_EQ(m.cgamma(d), m.cgama(1, 1, m.mcor(d), m.ilead(d), m.mpm(d)));
  }
}

// A lead that does not couple to one orbital makes the two operators of
// that orbital (both signs) decoupled; with screening their drawers are
// left out and the others numbered without gaps.  The same for a Gaussian
// band, whose coupling lives in the linewidth matrices.
TEST(Numbering, DecoupledOperatorsAndRetainedDrawers) {
  // The second coupling, 0.0, is what decouples orbital 2; the checks below look for that orbital.
  const std::string lead = "10.0\n0.2 0.0\n1.0\n0.0\n10.0\n0.01\n";
  const std::string quiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";
  struct Case {
    std::string name, deck;
    // Repeats the switch written in the deck, so that the expected drawer counts can follow it.
    bool lscreen;
  };
  const std::vector<Case> cases = {
      {"Lorentzian, screened", testing::deck_head(2, 4, 2, 1, 1, lead) + "&jobinfo lscreen=T /\n" + quiet, true},
      {"Lorentzian, not screened", testing::deck_head(2, 4, 2, 1, 1, lead) + quiet, false},
      {"Gaussian, screened",
       testing::deck_head(2, 2, 2, 1, 1, lead) + "&jobinfo psdjob=F lscreen=T /\n" +
           "&specfunc ispectral=1 egaul=20.0 skipcorr=T /\n&field fieldtype=-1 /\n",
       true},
      {"Gaussian, spin-polarised, no band width",
       testing::deck_head(2, 2, 2, 1, 1, "0.0\n0.2 0.0\n1.0\n0.0\n10.0\n0.01\n") + "&jobinfo psdjob=F lscreen=T /\n" +
           "&specfunc ispectral=1 egaul=20.0 skipcorr=T /\n&field fieldtype=-1 /\n&bathcorr lspcor=T /\n0.3 0.0\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    std::string out;
    auto s = testing::read_deck(c.deck, &out);
    const Info1& i1 = s->info1;
    const Matmod& m = s->matmod;
    const int ncor = i1.ncor;
    // The flag depends on the coupling alone: it is expected in the unscreened case too, where no
    // drawer is dropped.
    for (int iopr = 1; iopr <= i1.nopr; ++iopr) EXPECT_EQ(m.jomit(iopr), m.jorbs(iopr) == 2 ? 1 : 0);
    EXPECT_TRUE(testing::has_lines(
        out, {"", list_directed(out_values("evaluatepara: number of decoupled dissipative operators ", 2))}))
        << out;
    // Two operators with ncor terms each are dropped under screening, none without it.
    EXPECT_TRUE(testing::has_lines(
        out, {list_directed(out_values("evaluatepara: number of decoupled drawers               ",
                                       c.lscreen ? 2 * ncor : 0))}))
        << out;
    // Counts only the retained drawers. If ncor were 5, drawers 1..5 would keep their numbers,
    // 6..10 would get 0, and 11 would become 6.
    int next = 0;
    for (int d = 1; d <= i1.ndrawer; ++d) {
      if (c.lscreen && m.morbs(d) == 2)
        EXPECT_EQ(m.indexdraw(d), 0);
      else
        EXPECT_EQ(m.indexdraw(d), ++next);
    }
  }
}

}  // namespace
}  // namespace tirk
