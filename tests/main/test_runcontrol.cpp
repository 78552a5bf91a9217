// Thread environment, per-thread arrays, shared-array allocation and the
// start banner.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "io/report.hpp"
#include "main/genoutput.hpp"
#include "main/memory.hpp"
#include "utility/liouville_scratch.hpp"
#include "base/omp_env.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

using testing::lines_of;

TEST(ThreadEnvironment, OneThreadRunsSerially) {
  auto s = std::make_unique<State>();
  // get_omp_env takes the request from the OpenMP runtime, so each test sets the count there
  // before the call.
  omp_set_num_threads(1);
  ReportCapture cap;
  get_omp_env(*s);
  EXPECT_EQ(s->matmod_omp.nthreads_omp, 1);
  EXPECT_NE(cap.str().find("get_omp_env: The code is running in serial mode "), std::string::npos);
}

TEST(ThreadEnvironment, MoreThreadsThanTheLimitAreClamped) {
  auto s = std::make_unique<State>();
  // With dynamic adjustment on, the runtime may choose a smaller team by itself. Switching it off
  // leaves the reduction from 200 to 128 to get_omp_env.
  omp_set_dynamic(0);
  omp_set_num_threads(200);
  ReportCapture cap;
  get_omp_env(*s);
  EXPECT_EQ(s->matmod_omp.nthreads_omp, 128);
  const std::string out = cap.str();
  EXPECT_NE(out.find("get_omp_env: warning! requested threads/procs exceed maxprocs"),
            std::string::npos);
  EXPECT_NE(out.find("get_omp_env: clamped to nthreads = "), std::string::npos);
  EXPECT_NE(out.find("get_omp_env: The code is running in parallel mode "), std::string::npos);
  // later regions use at most the clamped team
  int team = 0;
#pragma omp parallel
  {
#pragma omp single
    // One thread of the team does the store, so there is no race on team, and the region's closing
    // barrier makes the value visible to the check below.
    team = omp_get_num_threads();
  }
  // The runtime may supply fewer threads than the clamped count, so only the upper bound can be
  // tested.
  EXPECT_LE(team, 128);
  // The setting outlives the test, and later tests in the same process would otherwise start from
  // the clamped count.
  omp_set_num_threads(1);
}

TEST(SharedArrays, ExtentsAndRelease) {
  auto s = std::make_unique<State>();
  s->info1.nrho = 16;
  s->info1.norbs = 2;
  s->info1.nspin = 2;
  s->info1.nalf = 1;
  allocatememory(*s);
  allocate_system(*s);
  // norbs and nspin are both 2 here, so these extents do not show which of the two sets them.
  EXPECT_EQ(s->matmod.amsall.extent(4), 2);
  EXPECT_EQ(s->matmod.jleads.size(), 1);
  EXPECT_EQ(s->matmod.jt.extent(2), 2);
  // the serial operator products' work, and no Liouville-space matrix
  EXPECT_EQ(s->tmpmatmod.amsmm.ic.extent(2), 16);
  EXPECT_FALSE(s->tmpmatmod.jacprelude.left.allocated());

  // a second request keeps storage and contents
  s->matmod.hs(3, 4) = cplx(0.5, -1.0);
  // The address is kept along with a marked element: an unchanged address shows that nothing was
  // allocated again, and the element that nothing was cleared.
  const cplx* hs = s->matmod.hs.data();
  allocate_system(*s);
  EXPECT_EQ(s->matmod.hs.data(), hs);
  EXPECT_EQ(s->matmod.hs(3, 4), cplx(0.5, -1.0));

  s->matmod.nleads = 1;
  // Set before the release and looked for in the report after it: freememory may drop arrays, but
  // the memory figures have to survive for report_memory.
  s->info2.mem_general = 1.5;
  freememory(*s);
  EXPECT_FALSE(s->matmod.hs.allocated());
  EXPECT_FALSE(s->tmpmatmod.amsmm.ic.allocated());
  EXPECT_EQ(s->matmod.nleads, 1);  // scalars stay for the end report

  ReportCapture cap;
  report_memory(*s);
  const auto l = lines_of(cap.str());
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0].rfind("    general memory cost estimated ", 0), 0u);
  EXPECT_NE(l[0].find("1.5"), std::string::npos);
  EXPECT_NE(l[1].find("0.0000000000000000"), std::string::npos);
  EXPECT_EQ(l[5].substr(l[5].size() - 4), " MB ");
}

TEST(SharedArrays, AuxiliaryMatricesOfTheBicgSolver) {
  auto s = std::make_unique<State>();
  s->info1.nrho = 4;
  allocate_aux(*s);
  // These matrices act on a density matrix taken as one vector, so their side is nrho squared: 4 *
  // 4 = 16.
  EXPECT_EQ(s->auxmod.lhsinr.extent(2), 16);
  free_aux(*s);
  EXPECT_FALSE(s->auxmod.lhsrnl.allocated());
}

TEST(Banner, FrameDateAndDeckEcho) {
  auto s = std::make_unique<State>();
  const std::string longline(130, 'x');
  s->deck = Deck::from_string("0 1 2\n" + longline + "\nlast line without end");
  ReportCapture cap;
  // The time is passed in, which makes the banner reproducible. It is printed day first with
  // padded fields: 5 March 2026 becomes 05/03/2026.
  genoutput(*s, DateTime{2026, 3, 5, 9, 7, 3, 0});
  const auto l = lines_of(cap.str());
  ASSERT_GE(l.size(), 10u);
  EXPECT_EQ(l[0], "");
  const std::string frame = " " + std::string(73, '+');
  EXPECT_EQ(l[1], frame);
  // every title line is 73 characters after the leading blank
  size_t i = 3;
  // The search for the version line keeps the test free of the title's height; the lines after it
  // are then checked by their distance from i.
  for (; l[i].find("VERSION") == std::string::npos; ++i)
    if (!l[i].empty()) {
      EXPECT_EQ(l[i].size(), 74u) << l[i];
    }
  EXPECT_EQ(l[i], "               VERSION     1.000");
  EXPECT_EQ(l[i + 2], frame);
  EXPECT_EQ(l[i + 4], "");
  EXPECT_EQ(l[i + 5], " Job started on ");
  EXPECT_EQ(l[i + 6], " 05/03/2026  09:07:03");
  EXPECT_EQ(l[i + 7], "");
  EXPECT_EQ(l[i + 8], "");
  EXPECT_EQ(l[i + 9], " genoutput: original input file ========================================> ");
  // Deck lines are echoed at a fixed width of 120: 5 characters get 115 blanks, and the line of
  // 130 loses its last 10. The final line is echoed in full although no newline ends it.
  EXPECT_EQ(l[i + 10], "0 1 2" + std::string(115, ' '));
  EXPECT_EQ(l[i + 11], std::string(120, 'x'));
  EXPECT_EQ(l[i + 12].size(), 120u);
  EXPECT_EQ(l[i + 12].substr(0, 21), "last line without end");
  EXPECT_EQ(l[i + 13], " genoutput: <=========================================== end of input file");
}

TEST(Banner, EmptyDeckGivesTheTwoMarkers) {
  auto s = std::make_unique<State>();
  s->deck = Deck::from_string("");
  ReportCapture cap;
  genoutput(*s, DateTime{2026, 12, 17, 1, 2, 3, 0});
  const std::string out = cap.str();
  EXPECT_NE(out.find("========================================> \n"
                     " genoutput: <===="),
            std::string::npos);
}

}  // namespace
}  // namespace tirk
