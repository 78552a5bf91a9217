// The hierarchy restricted to chosen eigenstates of the impurity (group
// project): the products take the projected operators P a P.
//
// An Anderson level in a transverse field g has the singly occupied
// eigenstates (|up> + c |down>)/sqrt(2), |c| = 1 (c = +-1 for a field along
// x, +-i along y), at eup -+ g/2.  Keeping only the lower one and the empty
// state leaves P a_s P = <0|a_s|-> |0><-|: one spinless level at eup - g/2,
// coupled to the spin-up and the spin-down bath with half the linewidth
// each, which is a spinless level with the whole linewidth.  Its occupation
// splits evenly between the spins, its currents and its spectral function
// (halved for one spin) are the spinless level's.  Neither projection is
// diagonal in the occupation basis, so no pattern can stand in for P, and
// the field along y makes P a P complex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/ivoutput.hpp"
#include "support/run_program.hpp"

namespace tirk {
namespace {

// Two leads (bias 0.5, kT 0.4, band width 4), four poles.
std::string anderson_deck(int ntier, const std::string& field, const std::string& extra) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.3 0.3 -0.2 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lsparse = T $end\n"
    << "$para1 eup = -0.3 edown = -0.3 uu = 2.0 " << field << " $end\n"
    << "$spin3d lspin3d = T $end\n$converge crit = 1e-12 $end\n"
    << extra << "\n$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

std::string level_deck(int ntier, const std::string& extra) {
  std::ostringstream d;
  d << "2\n" << ntier << "\n4\n1\n1\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lsparse = T lanahs = F $end\n"
    << "$para2 edot = -0.8 $end\n$spin3d lspin3d = F $end\n$converge crit = 1e-12 $end\n"
    << extra << "\n$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

// The lower single state and the empty one (energies -0.8, 0, 0.2, 1.4).
const std::string kLowest = "$project lproj = T nproji = 1 nprojf = 2 $end\n";

std::string run(const std::string& deck) {
  const auto r = testing::run_program(TIRK_BINARY, deck, false, "OMP_NUM_THREADS=2");
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  return r.out;
}

// Equal at the six digits the report prints.
bool same(double a, double b) { return std::abs(a - b) <= 1e-5 * std::max(std::abs(b), 1e-300); }

TEST(ProjectedHierarchy, KeepingEveryEigenstateChangesNothing) {
  const auto plain = testing::ivoutput(run(anderson_deck(3, "gy1 = 1.0", "")));
  const auto proj =
      testing::ivoutput(run(anderson_deck(3, "gy1 = 1.0", "$project lproj = T nproji = 1 nprojf = 4 $end")));
  ASSERT_EQ(plain.size(), 7u);
  ASSERT_EQ(proj.size(), plain.size());
  for (size_t k = 1; k < plain.size(); ++k) EXPECT_TRUE(same(proj[k], plain[k])) << k;
}

TEST(ProjectedHierarchy, ARotatedProjectionIsASpinlessLevel) {
  struct Case {
    const char* what;
    int ntier;
    std::string field, adiabatic;
  };
  const std::vector<Case> cases = {
      {"field along x", 3, "gx1 = 1.0", ""},
      {"field along y (complex P a P)", 3, "gy1 = 1.0", ""},
      // the adiabatic terms take the same projected operators
      {"field along y, adiabatic, fast band mode", 2, "gy1 = 1.0", "$adiabatic lad = T ncor_fast = 1 $end\n"},
  };
  for (const auto& c : cases) {
    // solver steps, lead shifts or level, occupation(s), currents
    const auto proj = testing::ivoutput(run(anderson_deck(c.ntier, c.field, kLowest + c.adiabatic)));
    const auto level = testing::ivoutput(run(level_deck(c.ntier, c.adiabatic)));
    ASSERT_EQ(proj.size(), 7u) << c.what;
    ASSERT_EQ(level.size(), 5u) << c.what;
    EXPECT_TRUE(same(proj[3], 0.5 * level[2])) << c.what << ": " << proj[3] << " " << level[2];
    EXPECT_TRUE(same(proj[4], 0.5 * level[2])) << c.what << ": " << proj[4] << " " << level[2];
    EXPECT_TRUE(same(proj[5], level[3])) << c.what << ": " << proj[5] << " " << level[3];
    EXPECT_TRUE(same(proj[6], level[4])) << c.what << ": " << proj[6] << " " << level[4];
  }
}

// "CORRFUNC_ AW" numbers after the tag: E, A, A1, A2.
std::vector<double> aw_line(const std::string& out) {
  std::vector<double> v;
  const size_t p = out.rfind("CORRFUNC_ AW");
  if (p == std::string::npos) return v;
  std::istringstream in(out.substr(p + 12, out.find('\n', p) - p - 12));
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST(ProjectedHierarchy, SpectralFunctionOfOneSpinIsHalfTheLevels) {
  for (const double e : {-0.8, 0.3}) {
    std::ostringstream dos;
    dos << "$dos ldos = T iorbs_dos = 1 ispin_dos = 1 lfreq_dos = T ljw_dos = T freq_dos = " << e
        << " crit_dos = 1e-10 $end\n";
    const auto proj = aw_line(run(anderson_deck(3, "gy1 = 1.0", kLowest + dos.str())));
    const auto level = aw_line(run(level_deck(3, dos.str())));
    ASSERT_EQ(proj.size(), 4u) << e;
    ASSERT_EQ(level.size(), 4u) << e;
    for (size_t k = 1; k < 4; ++k)
      EXPECT_TRUE(same(proj[k], 0.5 * level[k])) << "E = " << e << ", " << k << ": " << proj[k] << " " << level[k];
  }
}

// A range of eigenstates is numbered among all eigenstates of the impurity;
// the projected Hamiltonian P H P puts the dropped ones at 0, between or
// tied with kept ones, so its own numbering differs.  The reference of the
// sparse pattern must mix the kept eigenstates, whatever the numbers.
std::string level_pair_deck(const std::string& para, const std::string& project, bool sparse) {
  std::ostringstream d;
  d << "2\n3\n4\n1\n2\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.3 0.3 -0.2 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lsparse = " << (sparse ? "T" : "F") << " $end\n"
    << "$para1 " << para << " $end\n$spin3d lspin3d = T $end\n$converge crit = 1e-12 $end\n"
    << project << "\n$field fieldtype = 0 $end\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

std::string range(int i, int f) {
  return "$project lproj = T nproji = " + std::to_string(i) + " nprojf = " + std::to_string(f) + " $end";
}

std::string dense_level_deck(double edot) {
  std::ostringstream d;
  d << "2\n3\n4\n1\n1\n2\n4.0 4.0\n0.5 0.5\n0.4 0.4\n0.3 -0.2\n10.0\n0.01\n"
    << "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = " << edot << " $end\n"
    << "$spin3d lspin3d = F $end\n$converge crit = 1e-12 $end\n$field fieldtype = 0 $end\n1.0 1.0\n";
  return d.str();
}

TEST(ProjectedHierarchy, EveryRangeOfEigenstatesKeepsItsOwnStates) {
  // A spin-symmetric level: empty 0, up and down 0.3, double 1.6.
  const std::string sym = "eup = 0.3 edown = 0.3 uu = 1.0";
  // IVOUTPUT: steps, two lead shifts, n_up, n_down, two currents.
  const auto dense = testing::ivoutput(run(level_pair_deck(sym, "", false)));
  const auto level = testing::ivoutput(run(dense_level_deck(0.3)));
  ASSERT_EQ(dense.size(), 7u);
  ASSERT_EQ(level.size(), 5u);
  std::vector<double> single[2];
  struct Case {
    int i, f;
  };
  for (const Case c : {Case{1, 2}, Case{1, 3}, Case{1, 4}, Case{2, 2}, Case{3, 3}}) {
    const std::string what = std::to_string(c.i) + ".." + std::to_string(c.f);
    const auto v = testing::ivoutput(run(level_pair_deck(sym, range(c.i, c.f), true)));
    ASSERT_EQ(v.size(), 7u) << what;
    if (c.f == 4) {
      // every eigenstate: the dense run of the plain deck
      for (size_t k = 3; k < 7; ++k) EXPECT_TRUE(same(v[k], dense[k])) << what << " " << k;
    } else if (c.i == 1 && c.f == 2) {
      // the empty state and one singly occupied state: a spinless level at
      // 0.3 with the whole linewidth
      EXPECT_TRUE(same(v[3] + v[4], level[2])) << what << ": " << v[3] + v[4] << " " << level[2];
      EXPECT_TRUE(same(v[5], level[3])) << what;
      EXPECT_TRUE(same(v[6], level[4])) << what;
    } else if (c.f == 3 && c.i == 1) {
      // empty, up and down (no double occupation): the spins are alike
      EXPECT_TRUE(same(v[3], v[4])) << what << ": " << v[3] << " " << v[4];
      EXPECT_GT(v[3], 0.05) << what;
      EXPECT_LT(v[3] + v[4], 1.0) << what;
    } else {
      // one singly occupied state alone: P a P = 0, the state itself
      EXPECT_TRUE(same(v[3] + v[4], 1.0)) << what;
      EXPECT_LT(std::abs(v[5]), 1e-6) << what;
      single[c.i - 2] = v;
    }
  }
  // The two singly occupied eigenstates span the whole one-electron sector.
  ASSERT_EQ(single[0].size(), 7u);
  ASSERT_EQ(single[1].size(), 7u);
  EXPECT_TRUE(same(single[0][3] + single[1][3], 1.0));
  EXPECT_TRUE(same(single[0][4] + single[1][4], 1.0));

  // A field along y and an attractive U order the eigenstates empty 0,
  // (|up> + i|down>)/sqrt(2) at 0.2, double at 0.6, the other single at 1.0.
  // Keeping 2..3 (numbers 3..4 in P H P) leaves a spinless level at
  // 0.6 - 0.2 whose empty state is the single one: n_s = (1 + n) / 2.
  const auto rot = testing::ivoutput(run(level_pair_deck("eup = 0.6 edown = 0.6 uu = -0.6 gy1 = 0.8", range(2, 3), true)));
  const auto lev = testing::ivoutput(run(dense_level_deck(0.4)));
  ASSERT_EQ(rot.size(), 7u);
  ASSERT_EQ(lev.size(), 5u);
  EXPECT_TRUE(same(rot[3], 0.5 * (1.0 + lev[2]))) << rot[3] << " " << lev[2];
  EXPECT_TRUE(same(rot[4], 0.5 * (1.0 + lev[2]))) << rot[4] << " " << lev[2];
  EXPECT_TRUE(same(rot[5], lev[3])) << rot[5] << " " << lev[3];
  EXPECT_TRUE(same(rot[6], lev[4])) << rot[6] << " " << lev[4];
}

// A range whose bound falls inside a set of degenerate eigenstates keeps an
// arbitrary part of the set (the eigensolver's basis of it): on a
// spin-symmetric level, nprojf = 2 keeps one of the two singly occupied
// states and puts the whole occupation on one spin.  The run says so, in
// the report and on standard error, with the ranges that keep or drop the
// set whole; a range of whole sets, or a level whose spin states a field
// splits by far more than rounding, draws no such line.
TEST(ProjectedHierarchy, ARangeThatCutsADegenerateSetIsWarnedOf) {
  struct Case {
    std::string para;
    int i, f;
    std::vector<std::string> lines;  // none: no warning
  };
  const std::string sym = "eup = 0.3 edown = 0.3 uu = 1.0";
  const std::string cut = "buildprojector: warning! eigenstates 2 to 3 have the same energy (0.3000) but the projector "
                          "keeps only eigenstate ";
  const std::string arbitrary = " of them: which states of the set it keeps is the eigensolver's arbitrary choice";
  const std::vector<Case> cases = {
      {sym, 1, 2,
       {cut + "2" + arbitrary,
        "buildprojector: set nproji = 1, nprojf = 3 to keep the whole sets, or nproji = 1, nprojf = 1 to leave them "
        "out"}},
      {sym, 3, 4,
       {cut + "3" + arbitrary,
        "buildprojector: set nproji = 2, nprojf = 4 to keep the whole sets, or nproji = 4, nprojf = 4 to leave them "
        "out"}},
      {sym, 2, 2, {cut + "2" + arbitrary, "buildprojector: set nproji = 2, nprojf = 3 to keep the whole sets"}},
      {sym, 1, 3, {}},
      {sym, 2, 3, {}},
      {"eup = 0.3 edown = 0.3 uu = 1.0 gz1 = 1e-4", 1, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.para + ", " + range(c.i, c.f));
    const auto r = testing::run_program(TIRK_BINARY, level_pair_deck(c.para, range(c.i, c.f), true), false,
                                        "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("buildprojector: warning!") != std::string::npos, !c.lines.empty()) << r.out;
    EXPECT_EQ(r.err.find("buildprojector:") != std::string::npos, !c.lines.empty()) << r.err;
    for (const std::string& l : c.lines) {
      EXPECT_NE(r.out.find("\n " + l + " \n"), std::string::npos) << l << "\n" << r.out;
      EXPECT_NE(r.err.find("tirk: " + l + "\n"), std::string::npos) << l << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace tirk
