// The check of the expansion shares its nodes, node sums and rows among the
// run's threads: <corr.data> and the discrepancies it reports are the same
// bytes on one thread and on several.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_program;

TEST(CorrCheckThreads, SameFileAndDiscrepancyOnOneAndFourThreads) {
  std::string deck = read_file(std::string(TIRK_SOURCE_DIR) + "/tests/decks/single_level_bias.in");
  // a short run: ntier 2; the check itself does not depend on the hierarchy
  const size_t ntier = deck.find("3                       ! ntier");
  ASSERT_NE(ntier, std::string::npos);
  deck[ntier] = '2';
  std::string file1, lines1;
  for (const char* env : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4 OMP_WAIT_POLICY=passive"}) {
    const auto r = run_program(TIRK_BINARY, deck, false, env);
    ASSERT_EQ(r.status, 0) << env << "\n" << r.err;
    const std::string file = read_file(r.dir / "corr.data");
    EXPECT_GT(lines_of(file).size(), 2000u) << env;  // t = 0, 0.001, ..., 2
    std::string lines;
    for (const auto& l : lines_of(r.out))
      if (l.find("discrepancy") != std::string::npos || l.find("exact - approximate") != std::string::npos)
        lines += l + "\n";
    EXPECT_FALSE(lines.empty()) << env << "\n" << r.out;
    if (file1.empty()) {
      file1 = file;
      lines1 = lines;
    } else {
      EXPECT_TRUE(file == file1) << env << ": corr.data differs";
      EXPECT_EQ(lines, lines1) << env;
    }
  }
}

}  // namespace
}  // namespace tirk
