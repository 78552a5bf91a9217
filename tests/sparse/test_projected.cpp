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

}  // namespace
}  // namespace tirk
