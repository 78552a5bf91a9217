// The right-hand side runs four times per time step for every ADO: after its
// first call neither it nor the whole RK4 step takes heap storage.
#include <gtest/gtest.h>

#include <string>

#include "io/report.hpp"
#include "support/alloc_count.hpp"
#include "support/example_deck.hpp"
#include "td/calcderiv.hpp"
#include "td/rk4.hpp"
#include "td_state.hpp"

namespace tirk {
namespace {

using testing::example_deck;

TEST(RhsAllocation, StepAndDerivativeAllocateNothingAfterTheirFirstCall) {
  for (const std::string jobinfo : {"", "ltrun_der = T", "lscale = T"}) {
    State s;
    ReportCapture quiet;
    testing::build_state(s, example_deck(jobinfo));
    int32_t istat = 1;
    allocate_rk4(s, istat);
    ASSERT_EQ(istat, 0);
    double e1, e2, e3, j11, j12, j21, j22;
    intstp(s, 0, 0.0, e1, e2, e3, j11, j12, j21, j22);  // first call: work arrays sized
    const long n = testing::allocations_during([&] {
      intstp(s, 1, s.info2.dt, e1, e2, e3, j11, j12, j21, j22);
      calcderiv_omp(s, 2 * s.info2.dt);
    });
    EXPECT_EQ(n, 0) << jobinfo;
    free_rk4(s);
  }
}

}  // namespace
}  // namespace tirk
