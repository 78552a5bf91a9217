// Term counts of each pole scheme and band shape, and the derived sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/fformat.hpp"
#include "test_expansion_support.hpp"

namespace tirk {
namespace {

// Appended to the table decks. A case that needs other specfunc keys, such as the Gaussian band,
// writes out both groups itself instead of adding this string.
const std::string kQuiet = "&specfunc skipcorr=T /\n&field fieldtype=-1 /\n";

// Expected sizes of one deck. In the table ndrawer is ncor * nopr, and ncor is ndrude + nmats +
// nfreq except in the Fano and Lorentzian fit rows, where the fit adds terms of its own: 1 + 10 +
// 9 = 20 and 1 + 4 + 2 = 7.
struct SizeCase {
  std::string name;
  std::string deck;
  std::string file;  // psd_lor.data, when the scheme reads it
  int ndrude, nmats, nfreq, ncor, nopr, ndrawer, nrho, norbsx, nalf;
  std::string label;  // the line naming the pole terms
};

// Reads each deck through the full deck reader and compares the counts, the extents of two tables
// built from them and the report lines. A change to how a scheme counts its terms has to be
// carried through ncor, ndrawer and the printed totals together.
TEST(ExpansionSizes, TermCountsTable) {
  // Lead items for a single lead: bandwidth 10, linewidth 0.2, kT 1, no shift, tmax 10 and dt
  // 0.01.
  const std::string one = "10.0\n0.2\n1.0\n0.0\n10.0\n0.01\n";
  // The nmats of the deck is a request that some schemes replace: PSF table 2 turns 30 into 8, and
  // the Lorentzian fit takes 4 from its data file instead of 10. With frequency terms the
  // bandwidth decides the Drude pole: 20 gives ndrude 0 and ncor 0 + 2 + 24 = 26, while 10 gives
  // ndrude 1 and ncor 27.
  const std::vector<SizeCase> cases = {
      {"Matsubara", testing::deck_head(2, 10, 1, 1, 1, one) + "&jobinfo psdjob=F /\n" + kQuiet, "", 1, 10, 0, 11,
       2, 22, 2, 1, 1, " # of Matsubara  terms "},
      {"PSD", testing::deck_head(2, 10, 1, 1, 1, one) + kQuiet, "", 1, 10, 0, 11, 2, 22, 2, 1, 1,
       " # of Pade       terms "},
      {"PFD", testing::deck_head(2, 7, 1, 1, 1, one) + "&jobinfo pfdjob=T psdjob=F /\n" + kQuiet, "", 1, 7, 0, 8, 2, 16, 2,
       1, 1, " # of Matsubara  terms "},
      {"PSF table 2", testing::deck_head(2, 30, 1, 1, 1, one) + "&jobinfo psfjob=T itype_psf=2 /\n" + kQuiet, "",
       0, 8, 0, 8, 2, 16, 2, 1, 1, " # of Prony      terms "},
      {"frequency terms, band outside the line",
       testing::deck_head(2, 2, 1, 1, 1, "20.0\n0.2\n1.0\n0.0\n10.0\n0.01\n") + "&jobinfo psdjob=F mfdjob=T /\n" +
           kQuiet,
       "", 0, 2, 24, 26, 2, 52, 2, 1, 1, " # of Matsubara  terms "},
      {"frequency terms, band inside the line", testing::deck_head(2, 2, 1, 1, 1, one) +
                                                    "&jobinfo psdjob=F mfdjob=T /\n" + kQuiet,
       "", 1, 2, 24, 27, 2, 54, 2, 1, 1, " # of Matsubara  terms "},
      {"band of three Lorentzians", testing::deck_head(2, 10, 1, 1, 1, one) +
                                        "&band lband=T nband=3 /\n1 2 0\n1 3 0\n1 4 0\n" + kQuiet,
       "", 3, 10, 0, 13, 2, 26, 2, 1, 1, " # of Pade       terms "},
      {"Fano fit", testing::deck_head(2, 10, 1, 1, 1, one) + "&jobinfo psdfff=T itype_fff=1 /\n" + kQuiet, "", 1,
       10, 0, 20, 2, 40, 2, 1, 1, " # of Pade       terms "},
      {"Lorentzian fit", testing::deck_head(2, 10, 1, 1, 1, one) + "&jobinfo psdlor=T /\n" + kQuiet,
       "4 2\n0.1 2.0 0.5\n0.2 3.0 -0.5\n", 1, 4, 0, 7, 2, 14, 2, 1, 1, " # of Pade       terms "},
      {"Gaussian band", testing::deck_head(2, 3, 1, 1, 1, one) + "&jobinfo psdjob=F /\n" +
                            "&specfunc ispectral=1 egaul=30.0 skipcorr=T /\n&field fieldtype=-1 /\n",
       "", 0, 3, 0, 3, 2, 6, 2, 1, 1, " # of Matsubara  terms "},
      {"two orbitals, two spins, two leads, off-diagonal",
       testing::deck_head(2, 10, 2, 2, 2, "10 10\n0.2 0.2 0.3 0.3\n1 1\n0 0 0 0\n10.0\n0.01\n") +
           "&bathcorr offcor=T /\n" + kQuiet,
       "", 1, 10, 0, 11, 16, 176, 16, 4, 2, " # of Pade       terms "},
      {"three identical leads combined",
       testing::deck_head(2, 10, 1, 1, 3, "10 10 10\n0.2 0.2 0.2\n1 1 1\n0 0 0\n10.0\n0.01\n") +
           "&combineleads lequileads=T /\n" + kQuiet,
       "", 1, 10, 0, 11, 2, 22, 2, 1, 1, " # of Pade       terms "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    // The data file has to be in place before read_deck, because the scheme reads it while the
    // deck is processed.
    if (!c.file.empty()) testing::write_file(dir.path() / "psd_lor.data", c.file);
    std::string out;
    auto s = testing::read_deck(c.deck, &out);
    const Info1& i1 = s->info1;
    EXPECT_EQ(i1.ndrude, c.ndrude);
    EXPECT_EQ(i1.nmats, c.nmats);
    EXPECT_EQ(i1.nfreq, c.nfreq);
    EXPECT_EQ(i1.ncor, c.ncor);
    EXPECT_EQ(i1.ncor1, c.ncor);
    EXPECT_EQ(i1.ncor2, c.ncor);
    EXPECT_EQ(i1.nopr, c.nopr);
    // Divides by the nalf left after reading, not the one in the deck: the three combined leads
    // end as nalf 1, so nsopr is 2 / 1 = 2, and the two-lead case gives 16 / 2 = 8.
    EXPECT_EQ(i1.nsopr, c.nopr / i1.nalf);
    EXPECT_EQ(i1.ndrawer, c.ndrawer);
    EXPECT_EQ(i1.nrho, c.nrho);
    EXPECT_EQ(i1.norbsx, c.norbsx);
    EXPECT_EQ(i1.nalf, c.nalf);
    EXPECT_EQ(s->tmpmatmod.obs.w2.extent(1), c.nrho);
    EXPECT_EQ(s->matmod.cb.extent(3), c.ncor);
    // has_lines wants these lines back to back, so the leading blank line, the order and the
    // padding inside the labels all count.
    EXPECT_TRUE(testing::has_lines(
        out, {"", list_directed(out_values(" total basis funcs to unravel bath correlation func ", c.ncor)),
              list_directed(out_values(" # of Drude poles      ", c.ndrude)),
              list_directed(out_values(c.label, c.nmats))}))
        << out;
    if (c.nfreq > 0) {
      EXPECT_TRUE(testing::has_lines(out, {list_directed(out_values(" # of Frequency  terms ", c.nfreq))}));
    }
  }
}

// Two leads with different temperatures and opposite shifts, so that a mixed-up lead index shows
// in the values.
TEST(ExpansionSizes, SmallTablesOfTheExpansion) {
  testing::ScratchDir dir;
  auto s = testing::read_deck(testing::deck_head(2, 3, 1, 1, 2, "10 10\n0.2 0.2\n0.5 2.0\n0.3 -0.2\n10.0\n0.01\n") +
                              kQuiet);
  const Matmod& m = s->matmod;
  EXPECT_EQ(m.dpm(1), 1.0);
  EXPECT_EQ(m.dpm(2), -1.0);
  for (int k = 1; k <= 3; ++k) {
    // The frequencies are (2k - 1) pi kT in deck energy units, not divided by hbar: for k = 1
    // about 1.571 at kT = 0.5 and 6.283 at kT = 2.
    EXPECT_NEAR(m.dmatsu(k, 1), (2 * k - 1) * std::numbers::pi * 0.5, 1e-14);
    EXPECT_NEAR(m.dmatsu(k, 2), (2 * k - 1) * std::numbers::pi * 2.0, 1e-14);
  }
  // Inverse temperatures, 1 / 0.5 and 1 / 2.0, also in deck units.
  EXPECT_EQ(m.dbeta(1), 2.0);
  EXPECT_EQ(m.dbeta(2), 0.5);
  EXPECT_FALSE(m.ctheta.allocated());
  EXPECT_FALSE(m.dbsqrt.allocated());
  EXPECT_EQ(m.indexdraw.extent(1), s->info1.ndrawer);
  // The static lead shifts end up in internal units, divided by hbar once.
  EXPECT_DOUBLE_EQ(s->pararead.engyshift(1, 1), 0.3 / testing::kHbar);
  EXPECT_DOUBLE_EQ(s->pararead.engyshift(2, 1), -0.2 / testing::kHbar);
}

// The report names the scheme in use; the table of the checked entry is
// left out when its indices (not checked with skipcorr) lie outside.
TEST(ExpansionSizes, ReportOfTheExpansion) {
  const std::string one = "10.0\n0.2\n1.0\n0.0\n10.0\n0.01\n";
  {
    testing::ScratchDir dir;
    std::string out;
    testing::read_deck(testing::deck_head(2, 3, 1, 1, 1, one) + "&jobinfo psfjob=T itype_psf=5 /\n" + kQuiet, &out);
    // The index line must follow directly after the parameter heading and its blank line; the
    // checked entry is the first of every index.
    EXPECT_TRUE(testing::has_lines(
        out, {"", list_directed(out_values("evaluatepara: fermi function is approximated by PSF expansion ")), "",
              list_directed(out_values(" Matsubara/Pade/Prony parameters ")), "",
              " isgn= 1  nalf= 1  iorbs= 1  ispin= 1"}))
        << out;
  }
  {
    testing::ScratchDir dir;
    std::string out;
    // There is one lead here, so chkalf=5 points outside the table; the run must still finish,
    // with the heading printed and the index line left out.
    testing::read_deck(testing::deck_head(2, 3, 1, 1, 1, one) + "&jobinfo psdjob=F /\n" +
                           "&specfunc skipcorr=T chkalf=5 /\n&field fieldtype=-1 /\n",
                       &out);
    // With psdjob=F and no other scheme chosen, no line names an approximation of the Fermi
    // function.
    EXPECT_EQ(out.find("evaluatepara: fermi function is approximated by"), std::string::npos);
    EXPECT_NE(out.find(list_directed(out_values(" Matsubara/Pade/Prony parameters "))), std::string::npos);
    EXPECT_EQ(out.find(" isgn="), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tirk
