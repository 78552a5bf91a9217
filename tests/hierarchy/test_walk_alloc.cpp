// The walker of the coupling table takes no heap storage: a product can run
// it over every ADO at every evaluation.  Counted through the global
// allocation functions, replaced in this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "hier_support.hpp"
#include "support/run_program.hpp"

#include "support/alloc_count.hpp"

namespace tirk {
namespace {

// A product-like visitor: sums what a product would read.
struct Sum : CoefVisitor {
  double acc = 0;
  int64_t n = 0;
  void lower(int k, int32_t d, const CoefEntry& e) { acc += e.f * k + e.r * d + (e.conj ? 1 : 0) + ++n * 0; }
  void same(int, int32_t, const CoefEntry& e) { acc += e.f; }
  void higher(int, int, int, int, int icor, int32_t d, const CoefEntry& e) { acc += e.r * icor + d + e.partner * 1e-9; ++n; }
  void trunc_head(int, int, int, int, int, int32_t q, double f, double r) { acc += q * f * r; }
  void trunc_lower(int k, int32_t w, const CoefEntry& e) { acc += k + w + e.f; ++n; }
};

TEST(CoefWalk, AllocatesNothing) {
  for (const auto& [keys, groups] : std::vector<std::pair<std::string, std::string>>{
           {"", "&omitado lomit=T dfact_omit=0.01 /\n"}, {"ltrun_der=T", ""}, {"lsimple=T", ""}}) {
    testing::ScratchDir dir;
    auto h = testing::make_hier(testing::hier_deck({4, 2, 2, 1, 1}, keys, groups));
    testing::build_table(*h.s);
    const State& s = *h.s;
    Sum v;
    const long n = testing::allocations_during([&] {
      for (int t = 2; t <= s.info1.ntier; ++t)
        for (int64_t i = s.matmod.nfirst(t); i <= s.matmod.nlast(t); ++i) walk_coef(s, i, t, v);
    });
    EXPECT_EQ(n, 0) << keys;
    EXPECT_EQ(v.n > 0, true);
  }
}

}  // namespace
}  // namespace tirk
