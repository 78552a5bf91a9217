// Two spinful orbitals with repulsion and hopping: on the unscaled problem
// the true residual of the sparse TFQMR iterate settled near 1e-10 while the
// recursion went on, and without a restart the run spent its whole product
// budget drifting along a nearly singular direction (occupations off in the
// fourth digit).  The solve must converge to a tight criterion, by a restart
// from its iterate where it stalls, and reach the dense state.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "stationary/stat_state.hpp"

namespace tirk {
namespace {

std::string two_orbital_deck(const char* lsparse) {
  std::ostringstream d;
  d << "2\n2\n6\n2\n2\n2\n4.0 4.0\n0.5 0.5 0.5 0.5\n0.4 0.4\n0.2 0.2 -0.2 -0.2\n10.0\n0.01\n"
    << "&jobinfo psdjob = T lsparse = " << lsparse << " /\n"
    << "&para4 e1up = -0.5 e1down = -0.4 e2up = -0.3 e2down = -0.2 uu1 = 1.0 uu2 = 1.0 u12 = 0.5 t12 = 0.2 /\n"
    << "&field fieldtype = 0 /\n1.0 1.0 1.0 1.0\n";
  return d.str();
}

TEST(SparseTfqmrStall, RestartsFromTheIterateAndReachesTheDenseState) {
  auto d = testing::state_from_deck(two_orbital_deck("F"));
  auto s = testing::state_from_deck(two_orbital_deck("T"));
  ASSERT_TRUE(s->jobinfo.lsparse);
  const std::string dense_out = testing::stationary_solve(*d, 1e-12, 3000);
  ASSERT_NE(dense_out.find("TFQMR converged "), std::string::npos);
  std::string out;
  {
    testing::ScratchDir dir;  // the checkpoint file
    out = testing::stationary_solve(*s, 1e-12, 3000);
  }
  const auto tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_NE(out.find("solve_tfqmr: TFQMR converged "), std::string::npos) << tail;
  EXPECT_EQ(out.find("failed to converge"), std::string::npos) << tail;

  const auto od = testing::observe(*d), os = testing::observe(*s);
  EXPECT_NEAR(os.nup, od.nup, 1e-9);
  EXPECT_NEAR(os.ndn, od.ndn, 1e-9);
  for (auto [js, jd] : {std::pair{os.j11, od.j11}, {os.j21, od.j21}, {os.j12, od.j12}, {os.j22, od.j22}})
    EXPECT_NEAR(js, jd, 1e-8 * std::abs(jd)) << js << " " << jd;
  // a steady state carries no net current into the impurity
  EXPECT_NEAR(os.j11 + os.j21, 0.0, 1e-8 * std::abs(os.j11));
}

}  // namespace
}  // namespace tirk
