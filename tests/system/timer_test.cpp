/*
 * Checks how timers turn counter readings into elapsed seconds, log lines and running averages.
 * The fixture swaps the real counter for one global number that moves only when a test adds to it,
 * so wall times come out exact on a machine of any speed. The timer state outlives a single test,
 * so it is reset both before and after each one. CPU time does not come from the fake counter,
 * which is why one test has to do real work.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/scratch_test.h"
#include "system/log.h"
#include "system/timer.h"

namespace {

int64_t g_fake_now = 0;
int64_t fake_counter() { return g_fake_now; }
constexpr int64_t kMs = 1000000;  // counter ticks per millisecond

class TimerTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    System::Timer::timerResetForTests();
    // The counter starts at 5000 ms, not at zero, so a clock that forgot to subtract its origin
    // would answer 5 to the first query instead of 0.
    g_fake_now = 5000 * kMs;
    sys_set_counter_source_for_tests(fake_counter);
  }
  void TearDown() override {
    sys_set_counter_source_for_tests(nullptr);
    System::Timer::timerResetForTests();
    ScratchTest::TearDown();
  }
};

// The block lasts 1234.9 ms on the fake counter. The log shows 1234ms and 1.2340s, so the fraction
// is cut off, not rounded, and the seconds follow from the whole milliseconds.
TEST_F(TimerTest, ScopedTimerLogsWholeMillisecondsAndSeconds) {
  { ScopedTimer timer("load"); g_fake_now += 1234 * kMs + 900000; }
  EXPECT_NE(log_text().find("[~ScopedTimer : "), std::string::npos);
  EXPECT_NE(log_text().find("]\"load : 1234ms : 1.2340s\""), std::string::npos) << log_text();
}

// A timer asked for the CPU time logs what every thread of the process spent inside the
// block beside the block's wall time: here 0 ms on the (test's) clock, while another
// thread works some 80 ms of CPU time and the timer's own thread only waits for it.
TEST_F(TimerTest, ScopedTimerWithCpuTimeLogsTheWholeProcesssCpuTimeBesideTheWallTime) {
  auto thread_cpu_ms = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  {
    ScopedTimer timer("load", ScopedTimer::kWithCpuTime);
    std::thread worker([&] {
      const double began = thread_cpu_ms();
      volatile uint64_t sink = 0;
      while (thread_cpu_ms() - began < 80.0) sink = sink + 1;
    });
    // The join has to happen inside the block, so that all of the worker's CPU time is spent
    // before the timer is destroyed and logs.
    worker.join();
  }
  const std::string log = log_text();
  const size_t at = log.find("]\"load : 0ms : 0.0000s : ");
  ASSERT_NE(at, std::string::npos) << log;
  int cpu_ms = -1;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "]\"load : 0ms : 0.0000s : %dms CPU\"", &cpu_ms), 1) << log;
  EXPECT_GE(cpu_ms, 80) << log;
  EXPECT_LT(cpu_ms, 5000) << log;
}

TEST_F(TimerTest, ClockFollowsTheCounterHoldsAndStartsAtZeroBeforeInit) {
  using namespace System::Timer;
  EXPECT_FLOAT_EQ(timerGetElapsed(1.0f), 0.0f);  // first query sets the origin
  g_fake_now += 2500 * kMs;
  EXPECT_FLOAT_EQ(timerGetElapsed(1.0f), 2.5f);
  EXPECT_FLOAT_EQ(timerGetElapsed(2.0f), 5.0f);
  // The origin moves to the present moment: one more second then reads 1.0, where the old origin
  // would give 3.5.
  timerInit();
  g_fake_now += 1000 * kMs;
  EXPECT_FLOAT_EQ(timerGetElapsed(1.0f), 1.0f);
  timerState().hold = 1;
  g_fake_now += 7000 * kMs;
  EXPECT_FLOAT_EQ(timerGetElapsed(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(timerGetElapsed(1.0f), 1.0f);
}

TEST_F(TimerTest, FrameNumberModeCountsFramesSinceInit) {
  using namespace System::Timer;
  timerState().frame_counter = 40;
  timerInit();
  timerIndependentTiming(60.0f);
  EXPECT_NE(log_text().find("[System::Timer::timerIndependentTiming : "), std::string::npos);
  EXPECT_NE(log_text().find("\"Enabled framenumber based timers\""), std::string::npos);
  // Init took frame 40 as the origin, so 90 further frames at 60 per second give 1.5.
  timerState().frame_counter += 90;
  g_fake_now += 123456 * kMs;  // wall time does not matter
  EXPECT_FLOAT_EQ(timerGetElapsed(1.0f), 1.5f);
}

TEST_F(TimerTest, NodesAverageOnlyAfterTheFirst200Samples) {
  using namespace System::Timer;
  EXPECT_EQ(timerGetFrameNode(), nullptr);
  TimerNode* node = timerCreateNode("frame");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(timerGetFrameNode(), node);
  EXPECT_STREQ(node->name, "frame");
  EXPECT_NE(log_text().find("\"Created frame\""), std::string::npos);
  for (int i = 0; i < 200; ++i) timernodeAddValue(node, 16.0f);
  EXPECT_EQ(node->average, 0.0f);
  EXPECT_EQ(node->sum, 0.0);
  EXPECT_EQ(node->count, 200);
  // The first 200 samples are counted but not summed. Sample 201 starts the sum at 16, and sample
  // 202 makes the average (16 + 20) / 2 = 18.
  timernodeAddValue(node, 16.0f);
  EXPECT_FLOAT_EQ(node->average, 16.0f);
  EXPECT_DOUBLE_EQ(node->sum, 16.0);
  timernodeAddValue(node, 20.0f);
  EXPECT_FLOAT_EQ(node->average, 18.0f);
  EXPECT_FLOAT_EQ(node->last, 20.0f);
  timernodeAddValue(nullptr, 1.0f);  // no node: nothing happens

  EXPECT_EQ(timerCreateNode("frame"), nullptr);
  EXPECT_NE(log_text().find("\"Timer node already created:frame (frame)\""), std::string::npos);
  EXPECT_EQ(timerGetFrameNode()->count, 202);
}

}  // namespace
