// The "GPUQueries" window in a headless user-interface context: which timing scopes it
// lists, their indentation and colour, "Total Inner", the frame line, the pool lines
// (also past 4 GB), and the partition table from a read-back written by the test.
#include "editor/debug/gpu_queries_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/ui_items.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/timer.h"

namespace gpu_queries_window_test {

using testsupport::UiHarness;

GpuTimingEntry Scope(const char* name, uint64_t average, uint64_t maximum, int32_t depth, int32_t countdown = 0) {
  GpuTimingEntry entry;
  entry.name = name;
  entry.average = average;
  entry.maximum = maximum;
  entry.depth = depth;
  entry.idle_countdown = countdown;
  return entry;
}

class GpuQueriesWindowTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    System::Timer::timerResetForTests();
    gpu_queries_settings() = GpuQueriesSettings{};
    ui_ = std::make_unique<UiHarness>();
  }
  void TearDown() override {
    ui_.reset();
    gpu_queries_settings() = GpuQueriesSettings{};
    System::Timer::timerResetForTests();
    CoreTest::TearDown();
  }

  // Frames of the window over the inputs (re-gathered by the caller when they change).
  void Show(const GpuQueriesInputs& in, int frames = 3) {
    inputs_ = in;
    ui_->SetUi([this] {
      // Placed once it exists (its own first-use size comes first).
      ImGui::SetWindowPos("GPUQueries", ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetWindowSize("GPUQueries", ImVec2(900, 1000), ImGuiCond_Always);
      bool open = true;
      ui_draw_gpu_queries(&open, inputs_);
    });
    ui_->Frames(frames);
  }
  const UiRecordedItem* Line(const std::string& text) const { return ui_->Item("GPUQueries/" + text); }
  // The colours of the vertices drawn inside the item's rectangle (its glyphs).
  std::set<ImU32> Colours(const UiRecordedItem& item) const {
    std::set<ImU32> colours;
    const ImDrawData* data = ui_->DrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
        if (vertex.pos.x >= item.min.x && vertex.pos.x <= item.max.x && vertex.pos.y >= item.min.y &&
            vertex.pos.y <= item.max.y)
          colours.insert(vertex.col);
      }
    }
    return colours;
  }
  // The texts of the recorded items, in order, after the first one whose text is `from`.
  std::vector<std::string> TextsAfter(const std::string& from, size_t count) const {
    std::vector<std::string> texts;
    bool found = false;
    for (const UiRecordedItem& item : ui_->Items().Items()) {
      const std::string text = item.path.substr(item.path.find('/') + 1);
      if (found && texts.size() < count) texts.push_back(text);
      if (text == from) found = true;
    }
    return texts;
  }

  std::unique_ptr<UiHarness> ui_;
  GpuQueriesInputs inputs_;
};

TEST_F(GpuQueriesWindowTest, ScopesAreFilteredIndentedColouredAndTheInnerOnesAddUp) {
  const GpuTimingEntry scopes[] = {
      Scope("Frame", 2500, 3000, 0),           // 2.5 ms: half way from green to red
      Scope("Short", 50, 100, 0),              // at most 0.1 ms: filtered
      Scope("Nested", 1000, 1200, 2),          // depth 2
      Scope("Idle", 4000, 5000, 1, 7),         // hide countdown running: never listed
      Scope("Inner", 400, 500, 3),             // counted in "Total Inner"
      Scope("Inner short", 200, 90, 4),        // counted though hidden by the filter
      Scope(nullptr, 100, 800, 3),             // no name: never listed, still counted
      Scope("Inner idle", 300, 900, 5, 2),     // counted though its countdown hides it
      Scope("Slow", 7000, 9000, 1),            // past 5 ms: pure red
  };
  GpuQueriesInputs in;
  in.timings = scopes;
  in.timing_count = static_cast<int32_t>(std::size(scopes));
  Show(in);

  const char* const kListed[] = {"Frame : ms:2.5000 [3.0000]", "Nested : ms:1.0000 [1.2000]",
                                 "Inner : ms:0.4000 [0.5000]", "Slow : ms:7.0000 [9.0000]"};
  for (const char* line : kListed) EXPECT_NE(Line(line), nullptr) << line;
  for (const char* line : {"Short : ms:0.0500 [0.1000]", "Idle : ms:4.0000 [5.0000]",
                           "Inner short : ms:0.2000 [0.0900]", "Inner idle : ms:0.3000 [0.9000]"})
    EXPECT_EQ(Line(line), nullptr) << line;
  const UiRecordedItem* total = Line("Total Inner: ms:1.0000");
  ASSERT_NE(total, nullptr) << "0.4 + 0.2 + 0.1 + 0.3 ms of the scopes three levels deep or more";

  // Indentation from the window's left text edge ("Total Inner" is not indented).
  EXPECT_FLOAT_EQ(Line(kListed[0])->min.x - total->min.x, 20.0f) << "depth 0";
  EXPECT_FLOAT_EQ(Line(kListed[1])->min.x - total->min.x, 60.0f) << "depth 2";

  struct ColourRow {
    const char* line;
    ImVec4 colour;
  } colours[] = {
      {kListed[0], ImVec4(0.5f, 0.5f, 0.6f, 1.0f)},
      {kListed[1], ImVec4(0.2f, 0.8f, 0.6f, 1.0f)},
      {kListed[3], ImVec4(1.0f, 0.0f, 0.6f, 1.0f)},
  };
  for (const ColourRow& row : colours) {
    EXPECT_EQ(Colours(*Line(row.line)), std::set<ImU32>{ImGui::ColorConvertFloat4ToU32(row.colour)}) << row.line;
  }

  // The filter off: the short scopes are listed, those counting down still are not.
  gpu_queries_settings().filter_0_1_ms = false;
  Show(in);
  EXPECT_NE(Line("Short : ms:0.0500 [0.1000]"), nullptr);
  EXPECT_NE(Line("Inner short : ms:0.2000 [0.0900]"), nullptr);
  EXPECT_EQ(Line("Idle : ms:4.0000 [5.0000]"), nullptr);
  EXPECT_EQ(Line("Inner idle : ms:0.3000 [0.9000]"), nullptr);
  EXPECT_NE(Line("Total Inner: ms:1.0000"), nullptr);

  // ">0.5ms Filter" keeps its box and changes nothing.
  gpu_queries_settings().filter_0_5_ms = false;
  Show(in);
  ASSERT_NE(ui_->Item("GPUQueries/>0.5ms Filter"), nullptr);
  EXPECT_NE(Line("Short : ms:0.0500 [0.1000]"), nullptr);
}

TEST_F(GpuQueriesWindowTest, FrameAndPoolLinesFromTheEngineAddUpPastFourGigabytes) {
  Show(gpu_queries_inputs());
  EXPECT_NE(Line("Timer not found"), nullptr);
  EXPECT_NE(Line("Volatile Textures: 0/0MB 0 Textures"), nullptr);
  EXPECT_NE(Line("Volatile Buffers: 0/0MB 0 Buffers"), nullptr);
  EXPECT_EQ(ui_->Item("GPUQueries/Faces in Cells"), nullptr);

  // The frame timer: the average and total count the samples after the first 200.
  System::Timer::TimerNode* node = System::Timer::timerCreateNode("frame");
  ASSERT_NE(node, nullptr);
  for (int i = 0; i < 200; ++i) System::Timer::timernodeAddValue(node, 1.0f);
  for (float sample : {0.02f, 0.04f}) System::Timer::timernodeAddValue(node, sample);
  char expected[256];
  std::snprintf(expected, sizeof(expected), "<%s>: %6.3f(%6.1ffps),AVG:%6.3f(%6.1ffps),TOT:%.3f", "frame", 0.04f,
                1.0 / static_cast<double>(0.04f), 0.03f, 1.0 / static_cast<double>(0.03f), 0.06);
  // Two buffers of 3 and 2.5 GB (handles only, no device): 5.5 GB would wrap in 32 bits.
  GpuBuffer big, bigger;
  big.size = 2500000000ull;
  bigger.size = 3000000000ull;
  gpubufferCachedPool().push_back({&bigger, true});
  gpubufferCachedPool().push_back({&big, false});
  Show(gpu_queries_inputs());
  gpubufferCachedPool().clear();
  EXPECT_NE(Line(expected), nullptr) << expected;
  EXPECT_NE(Line("Volatile Buffers: 3000/5500MB 2 Buffers"), nullptr);

  // The shader cache line is shown once, before the command buffer count.
  size_t cache_lines = 0;
  for (const UiRecordedItem& item : ui_->Items().Items()) cache_lines += item.path.starts_with("GPUQueries/Cache Hits:");
  EXPECT_EQ(cache_lines, 1u);
  EXPECT_NE(Line("Command Buffers:0"), nullptr);
}

TEST_F(GpuQueriesWindowTest, PartitionTableFromTheReadBackOnlyWithARayTracer) {
  // Three partitions one after the other in the transformed data.
  RaytraceSceneEntry entries[3];
  entries[0].name = "floor";
  entries[1].name = "statue";
  entries[2].name = "lamp";
  RaytraceLocationRecord records[3];
  const uint32_t faces[3] = {1000, 500, 300};
  const uint32_t vertices[3] = {640, 320, 160};
  uint32_t first_face = 0, first_vertex = 0;
  for (int i = 0; i < 3; ++i) {
    records[i].first_face = first_face;
    records[i].face_count = faces[i];
    records[i].first_vertex = first_vertex;
    records[i].vertex_count = vertices[i];
    first_face += faces[i];
    first_vertex += vertices[i];
    for (int axis = 0; axis < 3; ++axis) {
      records[i].bounds_min[axis] = -1.5f - static_cast<float>(i);
      records[i].bounds_max[axis] = 2.7f + static_cast<float>(axis);
    }
  }
  records[0].flags = kRaytraceLocationReflect;
  records[1].flags = kRaytraceLocationVoxelize;
  records[2].flags = kRaytraceLocationReflect | kRaytraceLocationVoxelize;
  GpuQueriesInputs in;
  in.partitions = {3, entries, records, 2500000, 4096};
  Show(in);

  const std::vector<std::string> expected = {
      "floor", "1000", "640", "[-1,-1,-1]:[2,3,4]", "Y", "N",
      "statue", "500", "320", "[-2,-2,-2]:[2,3,4]", "N", "Y",
      "lamp", "300", "160", "[-3,-3,-3]:[2,3,4]", "Y", "Y",
      "Total", "1800 (0.002M)", "1120 (0.001M)", "[-3,-3,-3]:[2,3,4]", "", "",
      "Faces in Cells:2.500M Cells:4096"};
  EXPECT_EQ(TextsAfter("Buffers", expected.size()), expected);

  // The engine's inputs: no partition part without a current ray tracer, nor with one
  // but no ray-traced scene.
  ASSERT_EQ(CurrentRaytracer, nullptr);
  EXPECT_EQ(gpu_queries_inputs().partitions.count, 0u);
  TestComponent tracer("tracer", 4);
  CurrentRaytracer = &tracer;
  const GpuQueriesInputs engine = gpu_queries_inputs();
  CurrentRaytracer = nullptr;
  EXPECT_EQ(engine.partitions.count, 0u);
  Show(engine);
  EXPECT_EQ(ui_->Item("GPUQueries/Total"), nullptr);
  EXPECT_EQ(ui_->Item("GPUQueries/Faces in Cells:2.500M Cells:4096"), nullptr);
}

}  // namespace gpu_queries_window_test
