// tirk under the limits a batch system sets on a job (ulimit -v, ulimit -s),
// run through the binary in a fresh folder with a bounded wait: every case
// ends within a minute, either as a run whose currents are those of one
// thread, bit for bit, or as a stop line and status 1; never as a wait
// without end (status 124 of the timeout) or a signal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/omp_env.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::write_file;

// A spinless level between two biased leads, ntier 3 with three poles: a
// steady state in a fraction of a second.
const std::string kDeck =
    "2\n3\n3\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.05\n0.01\n"
    "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n&field fieldtype = 0 /\n0.0 0.0\n";

// AddressSanitizer reserves a shadow of terabytes: no address-space limit
// can be set on a program built with it.
bool sanitized() { return ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr; }

std::string line_with(const std::string& out, const std::string& key) {
  for (const auto& l : lines_of(out))
    if (l.find(key) != std::string::npos) return l;
  return "";
}

struct Outcome {
  int status = -1;  // exit status; -1 for a signal
  std::string out;
};

// tirk on kDeck after the shell's `limits`, with `env`, waited for at most
// a minute (timeout's status 124 when it does not end).
Outcome run_limited(const std::string& limits, const std::string& env) {
  const fs::path dir = testing::fresh_dir("limits");
  write_file(dir / "deck", kDeck);
  const std::string line = "cd '" + dir.string() + "' && (" + limits + "; exec timeout -s KILL 60 env " + env +
                           " '" + std::string(TIRK_BINARY) + "' < deck > stdout.txt 2> stderr.txt)";
  const int rc = std::system(line.c_str());
  Outcome o;
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  o.out = read_file(dir / "stdout.txt");
  fs::remove_all(dir);
  return o;
}

const std::string& one_thread_ivoutput() {
  static const std::string iv = [] {
    const Outcome o = run_limited("true", "OMP_NUM_THREADS=1");
    EXPECT_EQ(o.status, 0) << o.out;
    return line_with(o.out, "IVOUTPUT");
  }();
  return iv;
}

std::string tail_of(const std::string& out) { return out.substr(out.size() > 2500 ? out.size() - 2500 : 0); }

// A whole run: status 0 and the currents of one thread, bit for bit.
void expect_whole_run(const Outcome& o) {
  ASSERT_FALSE(one_thread_ivoutput().empty());
  EXPECT_EQ(o.status, 0) << "124 or 137: the run did not end\n" << tail_of(o.out);
  EXPECT_EQ(line_with(o.out, "IVOUTPUT"), one_thread_ivoutput()) << tail_of(o.out);
}

// Every clamp line names the threads the run uses.
void expect_clamps_name_the_team(const std::string& out) {
  const int n = testing::reported_threads(out);
  for (const auto& l : lines_of(out)) {
    if (l.find("get_omp_env: clamped to nthreads = ") != std::string::npos) {
      EXPECT_EQ(l, testing::ld("get_omp_env: clamped to nthreads = ", n)) << out;
    }
  }
}

// An address-space limit of 1 GiB: the linear-algebra library mapped a
// buffer of 128 MiB per processor as the program loaded and, refused,
// retried for ever before main (7 threads and more on 8 cores, and with
// OMP_NUM_THREADS unset).  Every setting now runs to the end, on the
// threads the limit holds, and each clamp line names that count.
TEST(Limits, AddressSpaceOfOneGibEndsForEveryThreadSetting) {
  if (sanitized()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const int procs = omp_get_num_procs();
  const std::vector<std::string> settings = {"-u OMP_NUM_THREADS",
                                             "OMP_NUM_THREADS=1",
                                             "OMP_NUM_THREADS=" + std::to_string(procs),
                                             "OMP_NUM_THREADS=" + std::to_string(procs + 1),
                                             "OMP_NUM_THREADS=64",
                                             "OMP_NUM_THREADS=200"};
  for (const auto& env : settings) {
    SCOPED_TRACE(env);
    const Outcome o = run_limited("ulimit -v 1048576", env);
    expect_whole_run(o);
    const int n = testing::reported_threads(o.out);
    EXPECT_GE(n, 1);
    expect_clamps_name_the_team(o.out);
    if (env == "OMP_NUM_THREADS=200") {
      // both caps: maxprocs, then the limit; the count asked for in the
      // 32-bit field of the team size
      EXPECT_NE(o.out.find(testing::ld("get_omp_env: maxprocs, nthreads, nprocs ", maxprocs, 200,
                                       std::min(procs, maxprocs)) + "\n"),
                std::string::npos)
          << o.out.substr(0, 3000);
      EXPECT_LT(n, 128);
    }
  }
}

// Limits beyond any address space (2^54 bytes; 2^63 and more, which do not
// fit a signed count) bound nothing: the threads asked for run, with no
// warning.  A limit too small for the library's buffers of one thread is a
// stop line before the library starts, not a wait without end.
TEST(Limits, AddressSpaceLimitsAtBothEnds) {
  if (sanitized()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  struct Case {
    const char* kib;  // ulimit -v
    bool runs;
  };
  const Case cases[] = {
      {"17592186044416", true},     // 2^54 bytes
      {"9007199254740992", true},   // 2^63 bytes
      {"18014398509481983", true},  // 2^64 - 1024 bytes, the largest ulimit -v takes
      {"204800", false},            // 200 MiB: not even one thread's buffers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kib);
    const Outcome o = run_limited(std::string("ulimit -v ") + c.kib, "OMP_NUM_THREADS=3");
    if (c.runs) {
      expect_whole_run(o);
      EXPECT_EQ(testing::reported_threads(o.out), 3) << o.out.substr(0, 3000);
      EXPECT_EQ(o.out.find("address-space limit"), std::string::npos) << o.out.substr(0, 3000);
      EXPECT_EQ(o.out.find("clamped"), std::string::npos);
    } else {
      EXPECT_EQ(o.status, 1) << o.out;
      EXPECT_EQ(o.out.rfind(" tirk: error! the address-space limit (ulimit -v) of 204800 KiB leaves no room for the "
                            "work buffers of the linear-algebra library (",
                            0),
                0u)
          << o.out;
    }
  }
}

// A small stack (ulimit -s): the deck's read buffer of 64 KiB sat on it and
// the run ended in a segmentation fault before the deck was read.
TEST(Limits, SmallStackRunsOrStopsWithALine) {
  // the sanitizer's runtime starts on the process's own stack before any
  // code of tirk runs: these limits are for the plain build
  if (sanitized()) GTEST_SKIP() << "no stack limit of some KiB under AddressSanitizer";
  for (const char* kib : {"72", "64", "32"}) {
    SCOPED_TRACE(kib);
    const Outcome o = run_limited(std::string("ulimit -s ") + kib, "OMP_NUM_THREADS=2");
    if (o.status == 0) {
      expect_whole_run(o);
    } else {
      EXPECT_EQ(o.status, 1) << "a signal or no end\n" << tail_of(o.out);
      EXPECT_NE(o.out.find(" tirk: error! the stack"), std::string::npos) << tail_of(o.out);
    }
  }
}

}  // namespace
}  // namespace tirk
