// Debug timer slots.
#include <gtest/gtest.h>

#include <string>

#include "io/report.hpp"
#include "module/timer.hpp"

namespace tirk {
namespace {

TEST(DebugTimer, StartStopPrintAndErrors) {
  // A low slot and a high one; the two also show the slot number right-aligned in four columns, as
  // "   1" and " 255".
  for (int slot : {1, 255}) {
    SCOPED_TRACE(slot);
    ZqTimer t;
    ReportCapture cap;
    zq_dbg_timer_start(t, slot);
    EXPECT_EQ(cap.str(), "zq_dbg_timer_start: ntimer=" + std::string(slot < 10 ? "   " : " ") +
                             std::to_string(slot) + "\n");
    cap.clear();
    zq_dbg_timer_print(t, slot, "half way");
    EXPECT_EQ(cap.str().rfind("zq_dbg_timer_print: ntimer=", 0), 0u);
    // A start time of -1 marks an idle slot, so a value from 0 up shows that printing did not stop
    // the timer.
    EXPECT_GE(t.clock_start[slot], 0);  // still running
    cap.clear();
    zq_dbg_timer_stop(t, slot, "done");
    const std::string out = cap.str();
    EXPECT_EQ(out.rfind("ZQ_DBG_TIMER_STOP : ntimer=", 0), 0u) << out;
    EXPECT_NE(out.find(" CPU=[        0.0"), std::string::npos) << out;
    EXPECT_NE(out.find("] REAL= [        0.0"), std::string::npos) << out;
    // The label is padded with blanks to 30 characters: 4 for "done" and 26 more.
    EXPECT_NE(out.find("] done" + std::string(26, ' ') + "\n"), std::string::npos) << out;
    EXPECT_EQ(t.clock_start[slot], -1);
    EXPECT_EQ(t.cpu_start[slot], -1.0);
  }
}

TEST(DebugTimer, ErrorsLeaveTheSlotUnchanged) {
  ZqTimer t;
  ReportCapture cap;
  // Nothing has been started yet, so the message shows the idle values, -1 for both clocks.
  zq_dbg_timer_stop(t, 3);
  EXPECT_EQ(cap.str(),
            "zq_dbg_timer_stop : error! ntimer=   3 is not running!\n"
            "zq_dbg_timer_stop : error! clock_start=   -1 cpu_start=        -1.00000\n");
  zq_dbg_timer_start(t, 3);
  const auto first = t.clock_start[3];
  cap.clear();
  zq_dbg_timer_start(t, 3);
  const std::string out = cap.str();
  EXPECT_EQ(out.rfind("zq_dbg_timer_start: error! ntimer=3 is already running!\n", 0), 0u) << out;
  EXPECT_NE(out.find("zq_dbg_timer_start: error! clock_start= "), std::string::npos);
  // A refused second start must keep the first start time, or the interval being measured would
  // lose its beginning.
  EXPECT_EQ(t.clock_start[3], first);
}

}  // namespace
}  // namespace tirk
