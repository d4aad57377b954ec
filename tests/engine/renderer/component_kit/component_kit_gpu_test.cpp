// The component kit on lavapipe with validation and its synchronization checks on:
// compute steps that read what the step before wrote with no barrier of their own, in
// one command buffer, and a second dispatch of one step over what the first wrote; the
// timing scope a step names; a program set's builds, kept failures, shared objects and
// release with the device; the items made for one pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint32_t kValues = 256;
constexpr uint32_t kItems = 4;  // the fill step writes a quarter per item

// Item i writes values first .. first + count - 1 as index x factor.
constexpr const char* kFillShader = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Data { uint values[]; } data;
layout(std140) uniform FillParams { uint first; uint count; uint factor; uint pad; } params;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < params.count) data.values[params.first + i] = (params.first + i) * params.factor;
}
)";
constexpr const char* kAddOneShader = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) readonly buffer Data { uint values[]; } data;
layout(std430) buffer Result { uint values[]; } result;
void main() {
  uint i = gl_GlobalInvocationID.x;
  result.values[i] = data.values[i] + 1u;
}
)";
// Read-modify-write: two dispatches of one step must not overlap.
constexpr const char* kDoubleShader = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Result { uint values[]; } result;
void main() {
  uint i = gl_GlobalInvocationID.x;
  result.values[i] = result.values[i] * 2u;
}
)";
constexpr const char* kBrokenShader = "#version 460\nlayout(local_size_x = 1) in;\nvoid main() { broken }\n";

struct FillParams {
  uint32_t first, count, factor, pad;
};

class ComponentKitGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    for (const auto& [file, text] : {std::pair{"fill.comp", kFillShader}, std::pair{"add_one.comp", kAddOneShader},
                                     std::pair{"double.comp", kDoubleShader}, std::pair{"broken.comp", kBrokenShader}})
      testsupport::write_file(dir_ / "assets" / "shaders" / "kit" / file, text);
    data_ = gpubufferCreateGpuOnly("KitData", kValues * 4);
    result_ = gpubufferCreateGpuOnly("KitResult", kValues * 4);
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    gpubufferRelease(data_);
    gpubufferRelease(result_);
    ShaderScratchVulkanTest::TearDown();
  }
  static void EndFrame() {
    vkQueueWaitIdle(vulkanState().graphics_queue);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // Fill in four items, add one into the result, double it twice in one step.
  void RecordSteps(ComponentProgramSet& set) {
    FillParams params{};
    {
      ComponentComputeStep fill(set.Compute("shaders/kit/fill.comp"), "kitfx", "K", "Fill");
      ASSERT_TRUE(fill.IsOpen());
      fill.DispatchItems(kItems, {1}, [&](uint32_t i, BufferBindingMap& bindings) {
        params = {i * (kValues / kItems), kValues / kItems, 3, 0};
        bindings["Data"] = BufferBinding::Whole(data_);
        bindings["FillParams"] = BufferBinding::CpuData(&params, sizeof(params));
      });
    }
    {
      ComponentComputeStep add(set.Compute("shaders/kit/add_one.comp"), "kitfx", "K", "Add");
      BufferBindingMap bindings;
      bindings["Data"] = BufferBinding::Whole(data_);
      bindings["Result"] = BufferBinding::Whole(result_);
      add.Dispatch(bindings, {kValues / 64});
    }
    {
      ComponentComputeStep twice(set.Compute("shaders/kit/double.comp"), "kitfx", "K", "");
      BufferBindingMap bindings;
      bindings["Result"] = BufferBinding::Whole(result_);
      twice.Dispatch(bindings, {kValues / 64});
      twice.Dispatch(bindings, {kValues / 64});
    }
  }

  GpuBuffer* data_ = nullptr;
  GpuBuffer* result_ = nullptr;
};

// Every step reads what the one before wrote, all in one command buffer: the binds'
// barriers alone order them (the synchronization checks fail the test otherwise), and
// the result is the CPU's (3i + 1) x 4.
TEST_F(ComponentKitGpu, StepsReadWhatTheStepBeforeWroteInOneCommandBuffer) {
  ComponentProgramSet& set = component_program_set("kitfx");
  {
    testsupport::FrameCommandBuffer frame;
    RecordSteps(set);
  }
  const std::vector<uint32_t> values = testsupport::read_gpu_words(result_);
  ASSERT_EQ(values.size(), kValues);
  for (uint32_t i = 0; i < kValues; ++i) ASSERT_EQ(values[i], (3 * i + 1) * 4) << "value " << i;
}

// Named steps are timed as "{class}:{name}:{step}"; a step without a name is not timed.
TEST_F(ComponentKitGpu, NamedStepsAreTimedUnderClassNameAndStep) {
  ASSERT_TRUE(gpu_query_profiler().HasPools());
  ComponentProgramSet& set = component_program_set("kitfx");
  for (int frame = 0; frame < 3; ++frame) {
    {
      testsupport::FrameCommandBuffer commands;
      RecordSteps(set);
    }
    EndFrame();
  }
  EXPECT_NE(gpu_query_profiler().FindEntry("kitfx:K:Fill"), nullptr);
  EXPECT_NE(gpu_query_profiler().FindEntry("kitfx:K:Add"), nullptr);
  EXPECT_EQ(gpu_query_profiler().FindEntry("kitfx:K:"), nullptr);
}

// A program is built at its first ask and kept, a failed one too (not rebuilt at every
// ask); shared objects are made once; a device reset releases all of it and runs the
// release callbacks, every time; the next ask on the new device builds again.
TEST_F(ComponentKitGpu, AProgramSetBuildsOnceKeepsFailuresAndGoesWithTheDevice) {
  ComponentProgramSet& set = component_program_set("kitsetfx");
  EXPECT_EQ(&component_program_set("kitsetfx"), &set) << "one set per class";
  const uint64_t builds = set.Builds();
  const uint64_t releases = set.Releases();
  EXPECT_EQ(set.Find("shaders/kit/fill.comp", {}), nullptr) << "Find builds nothing";
  ShaderProgram* fill = set.Compute("shaders/kit/fill.comp");
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->failed, 0u);
  EXPECT_EQ(set.Compute("shaders/kit/fill.comp"), fill);
  EXPECT_EQ(set.Find("shaders/kit/fill.comp", {}), fill);
  EXPECT_NE(set.Compute("shaders/kit/fill.comp", {{"UNUSED", "1"}}), fill) << "defines make a variant";
  ShaderProgram* broken = set.Compute("shaders/kit/broken.comp");
  ASSERT_NE(broken, nullptr);
  EXPECT_NE(broken->failed, 0u);
  EXPECT_EQ(set.Compute("shaders/kit/broken.comp"), broken);
  EXPECT_EQ(set.Builds(), builds + 3);
  EXPECT_EQ(set.ProgramCount(), 3u);

  // A failed program never opens a step: nothing is bound, dispatched or timed.
  {
    ComponentComputeStep step(broken, "kitsetfx", "K", "Broken");
    EXPECT_FALSE(step.IsOpen());
    BufferBindingMap bindings;
    bindings["Data"] = BufferBinding::Whole(data_);
    step.Dispatch(bindings, {1});
  }

  int textures_made = 0, buffers_made = 0, released = 0;
  auto make_texture = [&] {
    ++textures_made;
    return txtCreate("KitShared", GFXAPI::TEXTURE_KIND_2D, 1, 1, GFXAPI::IMG_RGBA8);
  };
  auto make_buffer = [&] {
    ++buffers_made;
    return gpubufferCreateGpuOnly("KitShared", 16);
  };
  GFXAPI::Texture* texture = set.Texture("t", make_texture);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(set.Texture("t", make_texture), texture);
  GpuBuffer* buffer = set.Buffer("b", make_buffer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(set.Buffer("b", make_buffer), buffer);
  EXPECT_EQ(textures_made, 1);
  EXPECT_EQ(buffers_made, 1);
  EXPECT_EQ(set.SharedObjectCount(), 2u);
  set.OnRelease([&] { ++released; });

  vkDeviceWaitIdle(vulkanState().device->logical_device);
  GFXAPI::ResetDeviceContext();
  EXPECT_EQ(set.ProgramCount(), 0u);
  EXPECT_EQ(set.SharedObjectCount(), 0u);
  EXPECT_EQ(set.Releases(), releases + 1);
  EXPECT_EQ(released, 1);
  ASSERT_TRUE(GFXAPI::InitDeviceContext());
  ShaderProgram* again = set.Compute("shaders/kit/fill.comp");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->failed, 0u);
  EXPECT_EQ(set.Builds(), builds + 4);
  EXPECT_NE(set.Texture("t", make_texture), nullptr);
  EXPECT_EQ(textures_made, 2);

  // The release callback stays registered for later resets.
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  GFXAPI::ResetDeviceContext();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(set.Releases(), releases + 2);
  ASSERT_TRUE(GFXAPI::InitDeviceContext());
  data_ = gpubufferCreateGpuOnly("KitData", kValues * 4);
  result_ = gpubufferCreateGpuOnly("KitResult", kValues * 4);
}

// A pass item does its work in its pass only; items get their owner, transform and kind.
TEST(ComponentItems, APassItemRunsInItsPassOnly) {
  FrameRenderLists lists;
  int runs = 0;
  Matrix seen = matIdentity();
  Matrix transform = matIdentity();
  transform.at(0, 3) = 2.0f;
  push_pass_item(&lists, nullptr, transform, Renderer::Geometry, [&](Camera*, const Matrix& world, Timestep) {
    ++runs;
    seen = world;
  });
  push_component_item(&lists, nullptr, matIdentity(), [](Camera*, const Matrix&, int32_t, Timestep) {},
                      RenderItemKind::Blended);
  push_pass_item(nullptr, nullptr, transform, Renderer::Geometry, [&](Camera*, const Matrix&, Timestep) { ++runs; });
  ASSERT_EQ(lists.items.size(), 2u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  EXPECT_EQ(lists.items[1].kind, RenderItemKind::Blended);
  EXPECT_EQ(lists.items[0].transform.at(0, 3), 2.0f);
  for (int32_t pass = 0; pass < Renderer::PassCount; ++pass)
    lists.items[0].callback(nullptr, lists.items[0].transform, pass, Timestep{});
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen.at(0, 3), 2.0f);
}

}  // namespace
