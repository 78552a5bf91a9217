// tirk makes its threads wait passively unless the user chose a wait
// policy: it runs itself once more with OMP_WAIT_POLICY=passive, before it
// reads its deck.  The OpenMP runtime shows its settings on standard error
// with OMP_DISPLAY_ENV, once per program image, which tells how many images
// ran and with which policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_program;

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}

// The lines of the report that carry results (no clock, no machine).
std::vector<std::string> results(const std::string& out) {
  std::vector<std::string> r;
  for (const auto& l : lines_of(out))
    if (l.find("IVOUTPUT") != std::string::npos || l.find("final norm") != std::string::npos ||
        l.find("iter_tfqmr") != std::string::npos)
      r.push_back(l);
  return r;
}

TEST(WaitPolicy, PassiveUnlessTheUserChoseOneAndTheDeckReadOnce) {
  const std::string deck = read_file(std::string(TIRK_SOURCE_DIR) + "/tests/decks/single_level_bias.in");
  const std::string clear = "-u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose OMP_NUM_THREADS=2 ";
  struct Case {
    const char* what;
    std::string env;
    bool pipe;
    int images;
    const char* policy;  // as the runtime shows it in the last image
  };
  const std::vector<Case> cases = {
      {"no policy, deck from a file", clear, false, 2, "OMP_WAIT_POLICY = 'PASSIVE'"},
      {"no policy, deck through a pipe", clear, true, 2, "OMP_WAIT_POLICY = 'PASSIVE'"},
      {"the user's policy", clear + "OMP_WAIT_POLICY=active", false, 1, "OMP_WAIT_POLICY = 'ACTIVE'"},
      {"the user's spin count", clear + "GOMP_SPINCOUNT=1000", false, 1, "GOMP_SPINCOUNT = '1000'"},
  };
  std::vector<std::string> first;
  for (const auto& c : cases) {
    const auto r = run_program(TIRK_BINARY, deck, c.pipe, c.env);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(count(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), c.images) << c.what << "\n" << r.err;
    const size_t last = r.err.rfind("OPENMP DISPLAY ENVIRONMENT BEGIN");
    ASSERT_NE(last, std::string::npos) << c.what;
    EXPECT_NE(r.err.find(c.policy, last), std::string::npos) << c.what << "\n" << r.err;
    // The deck reaches the run whole: the same results every time.
    const auto res = results(r.out);
    EXPECT_FALSE(res.empty()) << c.what << "\n" << r.out;
    if (first.empty())
      first = res;
    else
      EXPECT_EQ(res, first) << c.what;
  }
}

}  // namespace
}  // namespace tirk
