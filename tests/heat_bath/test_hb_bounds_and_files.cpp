// The bath's term counts are bounded before anything is sized by them (a
// count of 2e9 once asked for tens of GB, and a few thousand ran for
// minutes), a deck at the bound is still served, and the check file
// "corr_hb.data" is never written through a link at its name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "heat_bath/prelude_hb.hpp"
#include "io/fformat.hpp"
#include "support/folder_case.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;

using testing::ld;

std::string bound_line(const std::string& key, int32_t value) {
  return ld("prelude_hb: error input! " + key + " must be at most 100 in group heat_bath, " + key + " = ", value);
}

TEST(HeatBathBounds, CountsAboveTheBoundAreRefusedBeforeAnyArrayIsSized) {
  testing::ScratchDir dir;
  const struct {
    std::string key;
    int32_t value;
  } cases[] = {{"npade_hb", 101}, {"npade_hb", 2000000000}, {"ndrude_hb", 101}, {"ndrude_hb", 2000000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + std::to_string(c.value));
    State s;
    s.info1.norbs = 1;
    s.info1.nrho = 2;
    s.deck = Deck::from_string("&heat_bath lhb = T, " + c.key + " = " + std::to_string(c.value) + " /\n1.0\n0.1\n");
    const std::string out = testing::stop_report([&] { prelude_hb(s); });
    EXPECT_EQ(out, "\n prelude_hb: Consider a heat bath coupled to the impurity \n" + bound_line(c.key, c.value) + "\n");
    EXPECT_FALSE(s.hbmod.dwidth_hb.allocated());
    EXPECT_FALSE(s.hbmod.zpeigv_hb.allocated());
    EXPECT_FALSE(s.hbmod.qa_hb.allocated());
  }
  EXPECT_FALSE(fs::exists("corr_hb.data"));
}

// At the bound the Pade decomposition and the tables are still sound: the
// expansion matches the exact correlation function as closely as with the
// default number of poles.
TEST(HeatBathBounds, ADeckAtTheBoundIsServed) {
  testing::ScratchDir dir;
  std::ostringstream rows;
  for (int i = 0; i < 100; ++i) rows << 1.0 + 0.02 * i << (i < 99 ? " " : "\n");
  for (int i = 0; i < 100; ++i) rows << 0.001 << (i < 99 ? " " : "\n");
  State s;
  s.info1.norbs = 1;
  s.info1.nrho = 2;
  s.deck = Deck::from_string("&heat_bath lhb = T, npade_hb = 100, ndrude_hb = 100, dinvbeta_hb = 0.5 /\n" + rows.str());
  ReportCapture cap;
  prelude_hb(s);
  const auto& hb = s.hbmod;
  EXPECT_EQ(hb.ncor_hb, 200);
  for (int j = 1; j <= 100; ++j) {
    EXPECT_TRUE(std::isfinite(hb.zpeta_hb(j).real()) && hb.zpeta_hb(j).real() > 0.0) << j;
    if (j > 1) {
      EXPECT_GT(-hb.zppole_hb(j).imag(), -hb.zppole_hb(j - 1).imag()) << j;
    }
  }
  const std::string out = cap.str();
  const auto at = out.find(" prelude_hb: relative discrepancy to exact corrfunc");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(std::stod(out.substr(at + 53, 10)), 0.5) << out.substr(at, 80);
}

// Through the program: the refusal comes with status 1 and no allocator
// failure (the sanitizer build runs this too); the check file replaces a
// link at its name.
std::string level_with_bath(const std::string& group, const std::string& rows = "1.0\n0.05\n") {
  return "2\n3\n4\n1\n1\n2\n5.0 5.0\n0.4 0.6\n0.5 0.5\n0.3 -0.2\n10.0\n0.01\n"
         "$jobinfo psdjob = T lanahs = F $end\n$para2 edot = 0.25 $end\n$spin3d lspin3d = F $end\n"
         "$field fieldtype = 0 $end\n1.0 1.0\n" +
         group + rows;
}

TEST(HeatBathBounds, RunsRefuseHugeCountsAndWriteTheCheckFileInTheirFolder) {
  const std::vector<testing::FolderCase> cases = {
      {"two billion poles", level_with_bath("&heat_bath lhb = T npade_hb = 2000000000 /\n"), nullptr, 1,
       {bound_line("npade_hb", 2000000000)}},
      {"two billion terms", level_with_bath("&heat_bath lhb = T ndrude_hb = 2000000000 /\n"), nullptr, 1,
       {bound_line("ndrude_hb", 2000000000)}},
      {"link at the check file", level_with_bath("&heat_bath lhb = T dinvbeta_hb = 0.1 npade_hb = 2 /\n"),
       [](const fs::path& d) { fs::create_symlink("../outside.txt", d / "corr_hb.data"); }, 0, {}, {},
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "corr_hb.data")));
         EXPECT_EQ(testing::lines_of(testing::read_file(d / "corr_hb.data")).size(), 2001u);
       }},
      {"FIFO at the check file", level_with_bath("&heat_bath lhb = T dinvbeta_hb = 0.1 npade_hb = 2 /\n"),
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "corr_hb.data").c_str(), 0644), 0); }, 1,
       {" prelude_hb: error! cannot open <corr_hb.data> for writing (it is a FIFO, not a regular file) "}},
  };
  for (const auto& c : cases) testing::run_folder_case(c);
}

}  // namespace
}  // namespace tirk
