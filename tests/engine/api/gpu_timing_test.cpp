// GPU timing scopes on lavapipe with validation on: timestamps written into real
// command buffers, read back two frames late at the frame boundary. Work of a known
// size (buffer fills) makes the durations distinguishable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using GFXAPI::CommandContext;

class GpuTimingTest : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    log_set_verbose(false);
    heavy_ = gpubufferCreateGpuOnly("TimingWork", kHeavyBytes);
  }
  void TearDown() override {
    gpubufferRelease(heavy_);
    log_set_verbose(true);
    ShaderScratchVulkanTest::TearDown();
  }

  // The main loop's frame boundary; the wait stands in for its fence wait.
  static void EndFrame() {
    vkQueueWaitIdle(vulkanState().graphics_queue);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
  // Fills bytes of the work buffer inside the context.
  void Work(CommandContext& context, uint64_t bytes) { context.FillBuffer(heavy_->id, 0, bytes, 7); }

  static const GpuTimingEntry* Entry(const std::string& name) { return gpu_query_profiler().FindEntry(name); }

  static constexpr uint64_t kHeavyBytes = 128ull << 20;
  GpuBuffer* heavy_ = nullptr;
};

TEST_F(GpuTimingTest, ScopesAreReadTwoFramesLateWithPlausibleDurations) {
  ASSERT_TRUE(gpu_query_profiler().HasPools());
  // Frame 3 alone does heavy work inside "Inner"; its time must show at the end of
  // frame 5 and nowhere else. The outer scope is standalone, opened with no context open.
  constexpr int kFrames = 8;
  constexpr int kHeavyFrame = 3;
  std::vector<uint64_t> inner(kFrames), outer(kFrames);
  std::vector<int32_t> inner_depth(kFrames, -1), outer_depth(kFrames, -1);
  double heavy_wall_us = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    {
      GpuQueryScope frame_scope;
      ASSERT_EQ(CommandContext::Current(), nullptr);
      frame_scope.BeginStandalone("Outer", true);
      CommandContext context;
      context.BeginRender();
      {
        GpuQueryScope scope;
        scope.Begin(&context, "Inner", true);
        Work(context, frame == kHeavyFrame ? kHeavyBytes : 4);
      }
      context.EndRender();
    }
    vkQueueWaitIdle(vulkanState().graphics_queue);
    if (frame == kHeavyFrame) {
      heavy_wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    EndFrame();
    ASSERT_EQ(gpu_query_profiler().EntryCount(), 4) << "two scopes, two timestamps each";
    const GpuTimingEntry* in = Entry("Inner");
    const GpuTimingEntry* out = Entry("Outer");
    ASSERT_TRUE(in && out) << "frame " << frame;
    inner[frame] = in->duration;
    outer[frame] = out->duration;
    inner_depth[frame] = in->depth;
    outer_depth[frame] = out->depth;
  }
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(inner[frame], 0u) << "nothing is read until every pool was written, frame " << frame;
    EXPECT_EQ(outer[frame], 0u) << "frame " << frame;
  }
  const int shown = kHeavyFrame + 2;
  EXPECT_GT(inner[shown], 1000u) << "a 128 MB fill takes well over a millisecond on the CPU device";
  EXPECT_LE(static_cast<double>(inner[shown]), heavy_wall_us) << "not longer than the frame took on the CPU";
  EXPECT_GE(outer[shown], inner[shown]) << "the outer scope encloses the inner one";
  for (int frame = 3; frame < kFrames; ++frame) {
    if (frame == shown) continue;
    EXPECT_LT(inner[frame] * 4, inner[shown]) << "frame " << frame << " did no heavy work two frames earlier";
  }
  EXPECT_EQ(outer_depth[shown], 0);
  EXPECT_EQ(inner_depth[shown], 1);
}

TEST_F(GpuTimingTest, AverageMaximumAndIdleCountdownFollowEveryMeasuredDuration) {
  // Over 100 us a scope shows the mean and the largest of its last 16 durations and its
  // idle countdown falls by one per frame to 0; at or under 100 us both are 0 and the
  // countdown is 25. The three unread frames and the frames of a large fill exercise
  // both sides; an empty scope lands on either, depending on the machine's load. The
  // expectations follow the durations the GPU actually reported.
  struct Model {
    std::vector<uint64_t> history = std::vector<uint64_t>(16, 0);
    int32_t countdown = 0;
    int busy_frames = 0, quiet_frames = 0;
  };
  Model idle_model, busy_model;
  auto check = [](const char* name, const GpuTimingEntry* entry, Model& model, size_t frame) {
    ASSERT_NE(entry, nullptr) << name;
    model.history[frame % 16] = entry->duration;
    if (entry->duration > 100) {
      ++model.busy_frames;
      uint64_t sum = 0, maximum = 0;
      for (uint64_t value : model.history) {
        sum += value;
        maximum = std::max(maximum, value);
      }
      model.countdown = std::max(model.countdown - 1, 0);
      EXPECT_EQ(entry->average, sum / 16) << name << " frame " << frame;
      EXPECT_EQ(entry->maximum, maximum) << name << " frame " << frame;
    } else {
      ++model.quiet_frames;
      model.countdown = 25;
      EXPECT_EQ(entry->average, 0u) << name << " frame " << frame;
      EXPECT_EQ(entry->maximum, 0u) << name << " frame " << frame;
    }
    EXPECT_EQ(entry->idle_countdown, model.countdown) << name << " frame " << frame;
  };
  for (size_t frame = 0; frame < 40; ++frame) {
    CommandContext context;
    context.BeginRender();
    {
      GpuQueryScope idle;
      idle.Begin(&context, "Idle", true);
    }
    {
      GpuQueryScope busy;
      busy.Begin(&context, "Busy", true);
      Work(context, kHeavyBytes);
    }
    context.EndRender();
    EndFrame();
    check("Idle", Entry("Idle"), idle_model, frame);
    check("Busy", Entry("Busy"), busy_model, frame);
  }
  EXPECT_EQ(busy_model.quiet_frames, 3) << "only the three unread frames";
  EXPECT_EQ(busy_model.countdown, 0) << "37 busy frames count 25 down to 0";
}

TEST_F(GpuTimingTest, NamesAreMadeUniquePerFrameAndDepthsFollowPushedScopes) {
  for (int frame = 0; frame < 4; ++frame) {
    CommandContext context;
    context.BeginRender();
    {
      GpuQueryScope first;
      first.Begin(&context, "Pass", true);
    }
    {
      GpuQueryScope second;  // same name after the first closed
      second.Begin(&context, "Pass", true);
      EXPECT_EQ(second.Name(), "Pass_1");
      GpuQueryScope nested;  // same name while the second is open
      nested.Begin(&context, "Pass", true);
      EXPECT_EQ(nested.Name(), "Pass_2");
    }
    {
      GpuQueryScope flat;  // not pushed: what opens inside stays at its depth
      flat.Begin(&context, "Flat", false);
      GpuQueryScope inside;
      inside.Begin(&context, "Inside", true);
    }
    context.EndRender();
    EndFrame();
  }
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"Pass", 0}, {"Pass_1", 0}, {"Pass_2", 1}, {"Flat", 0}, {"Inside", 0}};
  for (const auto& [name, depth] : expected) {
    const GpuTimingEntry* entry = Entry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->depth, depth) << name;
  }
  EXPECT_EQ(gpu_query_profiler().NameCount(), 10) << "every timestamp name once, in every frame";
}

// One name opened thousands of times in a frame (a frame that does not end, as the
// prewarm of many projects) takes its numbers in turn: the last opening costs what the
// first did. Tried numbers one by one from 1, the openings cost the square of their count
// (about 80 times as much for 12 times the openings, here); counted in this thread's CPU
// time, the best of three.
TEST_F(GpuTimingTest, ANameRepeatedThousandsOfTimesInAFrameTakesItsNumbersInTurn) {
  auto open_cost = [this](int openings) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
      CommandContext context;
      context.BeginRender();
      timespec began{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &began);
      for (int i = 0; i < openings; ++i) {
        GpuQueryScope scope;
        scope.Begin(&context, "Repeated", false);
        if (i == 1) {
          EXPECT_EQ(scope.Name(), "Repeated_1");
        }
      }
      timespec ended{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ended);
      context.EndRender();
      EndFrame();
      best = std::min(best, static_cast<double>(ended.tv_sec - began.tv_sec) +
                                static_cast<double>(ended.tv_nsec - began.tv_nsec) * 1e-9);
    }
    return best;
  };
  const double few = open_cost(500);
  const double many = open_cost(6000);
  std::printf("500 openings of one name: %.4f s; 6000: %.4f s\n", few, many);
  EXPECT_LT(many, 30 * few + 0.02) << "500 openings " << few << " s, 6000 openings " << many << " s";
}

TEST_F(GpuTimingTest, NamesBeyondThePoolAreNotTimedAndTheKnownOnesKeepWorking) {
  // 2048 scopes take all 4096 query indices; later new names are refused with one
  // warning, the known names go on being measured frame after frame.
  for (int frame = 0; frame < 5; ++frame) {
    CommandContext context;
    context.BeginRender();
    const int scopes = frame == 0 ? 2100 : 3;
    for (int i = 0; i < scopes; ++i) {
      GpuQueryScope scope;
      scope.Begin(&context, "S" + std::to_string(i), true);
      if (i == 1) Work(context, kHeavyBytes);
    }
    if (frame > 0) {
      GpuQueryScope late;
      late.Begin(&context, "LateName", true);
      EXPECT_EQ(late.OpeningPosition(), -1) << "no index left";
    }
    context.EndRender();
    EndFrame();
    EXPECT_EQ(gpu_query_profiler().NameCount(), kGpuTimestampsPerPool);
  }
  EXPECT_EQ(Entry("LateName"), nullptr);
  EXPECT_EQ(Entry("S2050"), nullptr);
  ASSERT_NE(Entry("S1"), nullptr);
  EXPECT_GT(Entry("S1")->duration, 1000u) << "a known name is still measured";
  const std::string log = Log();
  const std::string warning = "timestamp queries are taken";
  ASSERT_NE(log.find(warning), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find(warning), log.rfind(warning)) << "warned once";
}

}  // namespace
