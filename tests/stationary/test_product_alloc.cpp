// The stationary product runs once per solver iteration over every ADO: after
// its first call it takes no heap storage.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "stat_state.hpp"
#include "stationary/calc_ax_dense.hpp"
#include "support/alloc_count.hpp"
#include "support/example_deck.hpp"

namespace tirk {
namespace {

using testing::example_deck;

TEST(ProductAllocation, ProductAllocatesNothingAfterItsFirstCall) {
  for (const std::string jobinfo : {"", "ltrun_der = T", "lscale = T"}) {
    auto s = testing::state_from_deck(example_deck(jobinfo));
    const int64_t n = static_cast<int64_t>(s->info1.nrho) * s->info1.nrho * s->info3.nunk;
    std::vector<cplx> x(n), y(n);
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (auto& v : x) v = cplx(u(gen), u(gen));
    ReportCapture quiet;
    calc_ax_tfqmr_omp(*s, s->info1.nrho, x.data(), y.data());  // first call: work sized
    const long count = testing::allocations_during(
        [&] { calc_ax_tfqmr_omp(*s, s->info1.nrho, x.data(), y.data()); });
    EXPECT_EQ(count, 0) << jobinfo;
  }
}

}  // namespace
}  // namespace tirk
