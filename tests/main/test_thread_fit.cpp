// The threads a run's hierarchy pays for: the work of one product from the
// deck head, one thread per share of it, and a small deck at the default
// running on one thread in one program image (no restart for the threads'
// wait policy); a count the user sets is obeyed whatever the deck.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "main/thread_fit.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::read_file;
using testing::run_program;

// A deck head (init, ntier, nmats, norbs, nspin, nalf) and the rest of a
// steady-state deck of one level between two leads.
std::string head(const char* sizes) {
  return std::string(sizes) +
         "10.0  10.0\n0.1   0.1\n0.1   0.1\n0.25 0.25 -0.25 -0.25\n10.0\n0.01\n&jobinfo psdjob = T /\n";
}

TEST(ThreadFit, ProductWorkFromTheDeckHead) {
  struct Case {
    const char* what;
    std::string text;
    double work;
  };
  // ntier 3, three Pade poles (+1), two leads, one spin-degenerate level:
  // 1 + 16 + 320 = 337 ADOs of 4x4, 32 modes
  const double anderson3 = 337.0 * 16.0 * 36.0;
  const Case cases[] = {
      {"plain head", head("2\n3\n3\n1\n2\n2\n"), anderson3},
      {"comments, blanks and blank lines", head("2   ! init\n\n  3  ! ntier\n3\t\n1\n2\n2 ! nalf\n"), anderson3},
      {"one tier", head("2\n1\n3\n1\n2\n2\n"), 1.0 * 16.0 * 36.0},
      {"ntier 4", head("2\n4\n3\n1\n2\n2\n"), 4177.0 * 16.0 * 36.0},
      {"two levels, ntier 2, one pole", head("2\n2\n0\n2\n2\n1\n"), (1.0 + 4.0) * 256.0 * (8.0 + 16.0)},
      {"a word for ntier", head("2\nthree\n3\n1\n2\n2\n"), -1.0},
      {"ntier 0", head("2\n0\n3\n1\n2\n2\n"), -1.0},
      {"a number run into a word", head("2\n3x\n3\n1\n2\n2\n"), -1.0},
      {"head cut short", "2\n3\n3\n", -1.0},
      // items whose products would overflow a long are no hierarchy to size
      {"huge nalf", head("2\n3\n3\n1\n2\n4611686018427387904\n"), -1.0},
      {"huge norbs", head("2\n3\n3\n4611686018427387904\n4\n2\n"), -1.0},
      {"huge nmats", head("2\n3\n9223372036854775807\n1\n2\n2\n"), -1.0},
      {"empty deck", "", -1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(deck_product_work(c.text), c.work) << c.what;
}

TEST(ThreadFit, OneThreadPerShareOfTheWork) {
  struct Case {
    double work;
    int idle, ncores, threads;
  };
  const double w = work_per_thread;
  const Case cases[] = {{0.0, 8, 8, 1},      {0.9 * w, 8, 8, 1},  {1.9 * w, 8, 8, 1},  {2.0 * w, 8, 8, 2},
                        {5.5 * w, 8, 8, 5},  {1e7, 8, 8, 8},      {1e7, 3, 8, 3},      {3.0 * w, 0, 8, 1},
                        {-1.0, 6, 8, 6},     {-1.0, 0, 8, 1},
                        // heavy work takes the busy cores too, still one per share
                        {heavy_work, 1, 8, 8}, {1e12, 2, 8, 8}, {1e12, 2, 1, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(threads_for_work(c.work, c.idle, c.ncores), c.threads) << c.work << " " << c.idle << " " << c.ncores;
  EXPECT_GE(heavy_work, 8 * work_per_thread);
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}


// The OpenMP runtime shows its settings on standard error once per program
// image with OMP_DISPLAY_ENV.
TEST(ThreadFit, SmallDeckRunsOnOneThreadInOneImageUnlessTheUserAsks) {
  std::string deck = read_file(std::string(TIRK_SOURCE_DIR) + "/tests/decks/single_level_bias.in");
  // ntier 2, two poles: 13 ADOs of 4x4
  const size_t ntier = deck.find("3                       ! ntier");
  ASSERT_NE(ntier, std::string::npos);
  deck[ntier] = '2';
  const size_t nmats = deck.find("10                      ! nmats");
  ASSERT_NE(nmats, std::string::npos);
  deck.replace(nmats, 2, "2 ");
  ASSERT_LT(deck_product_work(deck), work_per_thread);
  const std::string clear = "-u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=true ";
  struct Case {
    const char* what;
    std::string env;
    bool pipe;
    int threads, images;
  };
  const Case cases[] = {
      {"default, deck from a file", clear, false, 1, 1},
      {"default, deck through a pipe", clear, true, 1, 1},
      {"the user's three threads", clear + "OMP_NUM_THREADS=3", true, 3, 2},
  };
  std::string first;
  for (const Case& c : cases) {
    const auto r = run_program(TIRK_BINARY, deck, c.pipe, c.env);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(testing::reported_threads(r.out), c.threads) << c.what;
    EXPECT_EQ(count(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), c.images) << c.what << "\n" << r.err;
    // the same deck reached the run each time: the same results
    std::string res;
    for (const auto& l : testing::lines_of(r.out))
      if (l.find("IVOUTPUT") != std::string::npos || l.find("final norm") != std::string::npos) res += l + "\n";
    EXPECT_FALSE(res.empty()) << c.what << "\n" << r.out;
    if (first.empty())
      first = res;
    else
      EXPECT_EQ(res, first) << c.what;
  }
}

// The restarted image fits its threads to the idle cores the first image
// counted (handed over in TIRK_IDLE_CORES), not to a second look at a load
// that may have moved: here two idle cores, on a deck that pays for more.
TEST(ThreadFit, TheRestartedImageUsesTheIdleCoresCountedBeforeTheRestart) {
  const std::string deck = read_file(std::string(TIRK_SOURCE_DIR) + "/tests/decks/single_level_bias.in");
  ASSERT_GE(deck_product_work(deck), 2 * work_per_thread);
  ASSERT_LT(deck_product_work(deck), heavy_work);
  const auto r = run_program(TIRK_BINARY, deck, true,
                             "-u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=true TIRK_IDLE_CORES=2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::reported_threads(r.out), 2) << r.out;
  EXPECT_EQ(count(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 2) << r.err;
}

}  // namespace
}  // namespace tirk
