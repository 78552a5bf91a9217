// The thread count of a run: the user's OMP_NUM_THREADS, else the cores
// the machine leaves idle; and no restart for the wait policy when the run
// has one thread.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "base/omp_env.hpp"

namespace tirk {
namespace {

TEST(ThreadDefault, UserCountIsTheFirstPositiveValue) {
  struct Case {
    const char* text;
    int64_t count;
  };
  // counts the runtime cannot hold (2^31 and more) are read all the same,
  // so that the run caps them with its warning instead of taking its default
  const Case cases[] = {{"4", 4},          {" 8 ", 8},  {"4,2", 4}, {"1", 1},   {"0", 0},
                        {"-3", 0},         {"abc", 0},  {"3x", 0},  {"", 0},    {nullptr, 0},
                        {"999999999", 999999999},       {"2147483648", 2147483648},
                        {"99999999999999999999", std::numeric_limits<int64_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(parse_thread_count(c.text), c.count) << (c.text ? c.text : "(unset)");
}

TEST(ThreadDefault, BusyCoresFromTheLoadLine) {
  struct Case {
    const char* text;
    double busy;
  };
  const Case cases[] = {
      {"0.40 0.30 0.20 1/200 4242", 0.40},  // only this process runs
      {"3.20 2.00 1.00 6/300 4242", 5.0},   // five others running now, the average still lags
      {"7.90 7.00 6.00 2/300 4242", 7.90},  // the average is the larger
      {"2.50 2.00 1.00", 2.50},             // no task counts
      {"garbage", -1.0},
      {"", -1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(busy_cores(c.text), c.busy) << c.text;
  EXPECT_EQ(busy_cores(nullptr), -1.0);
}

TEST(ThreadDefault, IdleCoresLeftForARun) {
  struct Case {
    int ncores;
    double busy;
    int idle;
  };
  const Case cases[] = {{8, 0.0, 8},  {8, 0.4, 8}, {8, 0.6, 7},  {8, 1.0, 7}, {8, 4.0, 4},
                        {8, 7.6, 1},  {8, 22.0, 1}, {1, 0.0, 1}, {8, -1.0, 8}, {0, 0.0, 1}};
  for (const Case& c : cases) EXPECT_EQ(idle_cores(c.ncores, c.busy), c.idle) << c.ncores << " " << c.busy;
}

// In a child process (a restart would replace it by this test program
// again, which only lists its tests and ends with status 0): with one
// thread asked for, ensure_passive_wait returns and sets nothing.
TEST(ThreadDefault, NoRestartForOneThread) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("OMP_WAIT_POLICY");
    unsetenv("GOMP_SPINCOUNT");
    setenv("OMP_NUM_THREADS", "1", 1);
    char arg0[] = "test_base", arg1[] = "--gtest_list_tests";
    char* argv[] = {arg0, arg1, nullptr};
    ensure_passive_wait(argv);
    _exit(std::getenv("OMP_WAIT_POLICY") == nullptr ? 42 : 43);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42) << "0: the program ran itself again";
}

// Under an address-space limit, the threads whose library buffers, stacks
// and arenas take at most half of what is left; all of them without one.
TEST(ThreadDefault, ThreadsKeptToTheAddressSpaceLeft) {
  constexpr int64_t MiB = int64_t{1} << 20, stack = 8 * MiB;
  struct Case {
    int wanted, procs;
    int64_t left;
    int fit;
  };
  const Case cases[] = {
      {64, 8, -1, 64},                  // no limit
      {64, 8, 2900 * MiB, 4},           // 4 GB less the program and the library's start
      {64, 8, 64 * 1024 * MiB, 64},     // room for all
      {8, 8, 0, 1},                     // none left: one thread all the same
      {3, 8, 2 * 1024 * MiB, 3},        // fewer wanted than fit
  };
  for (const Case& c : cases) {
    const int n = threads_in_address_space(c.wanted, c.procs, c.left, stack);
    EXPECT_EQ(n, c.fit) << c.wanted << " threads, " << c.left / MiB << " MiB left";
    if (c.left < 0) continue;
    if (n > 1) {
      EXPECT_LE(thread_address_space(n, c.procs, stack), c.left / 2);
    }
    if (n < c.wanted) {
      EXPECT_GT(thread_address_space(n + 1, c.procs, stack), c.left / 2);
    }
  }
}

TEST(ThreadDefault, RunThreadsFollowTheUser) {
  const char* keep = std::getenv("OMP_NUM_THREADS");
  const std::string saved = keep ? keep : "";
  setenv("OMP_NUM_THREADS", "3", 1);
  EXPECT_EQ(run_threads(), 3);
  setenv("OMP_NUM_THREADS", "2147483648", 1);
  EXPECT_EQ(run_threads(), maxprocs);
  unsetenv("OMP_NUM_THREADS");
  EXPECT_GE(run_threads(), 1);
  EXPECT_EQ(run_threads(), default_threads());
  if (keep) setenv("OMP_NUM_THREADS", saved.c_str(), 1);
}

}  // namespace
}  // namespace tirk
