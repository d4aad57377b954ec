#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/particles/ribbon_records.h"
#include "engine/api/grd_context.h"
#include "support/gpu_readback.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/cmdline.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using testsupport::VulkanTest;

// A word of a host-visible buffer the GPU filled.
uint32_t word(testsupport::HostBuffer& buffer, size_t i) {
  buffer.invalidate();
  uint32_t value = 0;
  std::memcpy(&value, buffer.mapped + i * 4, 4);
  return value;
}

TEST_F(VulkanTest, DeviceRecordHoldsTheSetUpAndTheContextOnlyItsOwnState) {
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  EXPECT_EQ(ctx, GFXAPI::GetDeviceContext());
  const VulkanState& record = vulkanState();
  EXPECT_EQ(&record, &vulkanState());
  ASSERT_NE(record.device, nullptr);
  EXPECT_EQ(record.device->logical_device, vk.device);
  EXPECT_EQ(record.graphics_queue, vk.queue);
  EXPECT_EQ(record.graphics_queue_family, vk.queue_family);
  EXPECT_EQ(record.graphics_queue_family, record.device->queue_family_indices.graphics);
  EXPECT_EQ(record.instance, vk.instance);
  EXPECT_EQ(record.physical_device, vk.physical_device);
  EXPECT_NE(record.allocator, nullptr);
  EXPECT_EQ(static_cast<uint64_t>(record.device->properties.limits.timestampPeriod), 1u);  // lavapipe: nanoseconds
  EXPECT_EQ(ctx->pipeline_cache, VK_NULL_HANDLE);
  EXPECT_TRUE(ctx->entry_points_loaded);
  EXPECT_NE(vkSetDebugUtilsObjectNameEXT_, nullptr);
  EXPECT_NE(vkCmdDebugMarkerBeginEXT_, nullptr);  // labels through debug utils
  EXPECT_NE(vkCmdSetPolygonModeEXT_, nullptr);
  EXPECT_EQ(vkCmdSetFragmentShadingRateKHR_, nullptr);  // lavapipe has no shading rate

  EXPECT_EQ(ctx->frame.descriptor_blocks.size(), FrameSlotCount);
  for (const auto& blocks : ctx->frame.descriptor_blocks) EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(ctx->frame.command_pools.size(), FrameSlotCount);
  EXPECT_EQ(ctx->deferred_buffer_releases.size(), FrameSlotCount);
  EXPECT_EQ(ctx->deferred_texture_releases.size(), FrameSlotCount);
  EXPECT_EQ(ctx->release_slot_count, 3u);

  // What lavapipe offers and lacks decides the optional parts of the device.
  EXPECT_FALSE(vulkanState().caps.conservative_rasterization);
  EXPECT_FALSE(vulkanState().caps.fragment_shading_rate);
  EXPECT_TRUE(vulkanState().caps.subgroup_size_control);
  EXPECT_TRUE(vulkanState().caps.shader_clock);
  EXPECT_TRUE(vulkanState().caps.depth_clip_control);
  EXPECT_TRUE(vulkanState().caps.debug_utils);
  EXPECT_FALSE(record.device->debug_marker);
  EXPECT_TRUE(record.device->enabled_features.geometryShader);
  EXPECT_TRUE(record.device->enabled_features.shaderInt64);
}

TEST_F(VulkanTest, SlotsAdvanceTogetherAndReleasesWaitForTheirSlot) {
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  ribbon_records_init();  // as at start-up: the ribbons rewind at every frame start
  // Released in slot 0: still queued through two frame starts, gone at the third,
  // when slot 0 is current again.
  ctx->deferred_buffer_releases[ctx->release_slot].push_back(11);
  ctx->deferred_texture_releases[ctx->release_slot].push_back(12);
  ctx->BeginFrame();
  ctx->deferred_buffer_releases[ctx->release_slot].push_back(21);  // released in slot 1
  ctx->UiTextureSet.insert(5);
  RibbonRecords.write_offset = 96;
  ctx->BeginFrame();
  EXPECT_TRUE(ctx->UiTextureSet.empty());
  EXPECT_EQ(RibbonRecords.write_offset, 0u);
  EXPECT_EQ(ctx->deferred_buffer_releases[0], std::vector<int32_t>{11});
  EXPECT_EQ(ctx->deferred_texture_releases[0], std::vector<int32_t>{12});
  EXPECT_EQ(ctx->deferred_buffer_releases[1], std::vector<int32_t>{21});

  ctx->BeginFrame();  // third after the slot-0 release
  EXPECT_EQ(ctx->release_slot, 0u);
  EXPECT_TRUE(ctx->deferred_buffer_releases[0].empty());
  EXPECT_TRUE(ctx->deferred_texture_releases[0].empty());
  EXPECT_EQ(ctx->deferred_buffer_releases[1], std::vector<int32_t>{21});
  ctx->BeginFrame();  // third after the slot-1 release
  EXPECT_TRUE(ctx->deferred_buffer_releases[1].empty());

  for (int i = 0; i < 3; ++i) ctx->BeginFrame();
  EXPECT_EQ(ctx->frame.descriptor_slot, ctx->frame.command_slot);
  EXPECT_EQ(ctx->frame.command_slot, ctx->release_slot);
  EXPECT_EQ(ctx->release_slot, 7u % 3u);
}

// What the hooks saw, in the order they ran. Hooks stay registered for the process:
// they only append here.
std::vector<std::string> HookCalls;
void first_frame_hook() {
  HookCalls.push_back(GFXAPI::GetDeviceContext()->UiTextureSet.empty() ? "first" : "first before the frame state");
}
void second_frame_hook() { HookCalls.push_back("second"); }
void first_reset_hook() {
  const bool device_still_there = GFXAPI::GetDeviceContext()->entry_points_loaded && vulkanState().device;
  HookCalls.push_back(device_still_there ? "first reset" : "first reset late");
}
void second_reset_hook() { HookCalls.push_back("second reset"); }

// The layers above get their frame start after the graphics layer's own, in the order
// they registered; a hook registered again runs once.
TEST_F(VulkanTest, BeginFrameRunsItsHooksInRegistrationOrder) {
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  HookCalls.clear();
  GFXAPI::AddBeginFrameHook(first_frame_hook);
  GFXAPI::AddBeginFrameHook(second_frame_hook);
  GFXAPI::AddBeginFrameHook(first_frame_hook);
  EXPECT_TRUE(HookCalls.empty());
  ctx->UiTextureSet.insert(3);
  ctx->BeginFrame();
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"first", "second"}));
  ctx->BeginFrame();
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"first", "second", "first", "second"}));
}

TEST_F(VulkanTest, CommandBuffersAreReusedPerSlotInTheSameOrder) {
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  GFXAPI::FrameContext& frame = ctx->frame;
  testsupport::HostBuffer target(16);
  // Slot 0 holds the device set-up's work (the transient rings' zero fills); the frame
  // under test starts in slot 1, whose pool is still empty.
  ctx->BeginFrame();

  // Frame in slot 1 needs two command buffers; both record real work.
  VkCommandBuffer first = frame.BeginCommandBuffer();
  vkCmdFillBuffer(first, target.buffer, 0, 4, 0x11111111u);
  frame.SubmitCommandBuffer(first);
  VkCommandBuffer second = frame.BeginCommandBuffer();
  vkCmdFillBuffer(second, target.buffer, 4, 4, 0x22222222u);
  frame.SubmitCommandBufferAndWait(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(word(target, 0), 0x11111111u);
  EXPECT_EQ(word(target, 1), 0x22222222u);
  EXPECT_EQ(frame.command_buffers[1].size(), 2u);

  ctx->BeginFrame();
  VkCommandBuffer other_slot = frame.NextCommandBuffer();
  EXPECT_NE(other_slot, first);
  EXPECT_NE(other_slot, second);
  ctx->BeginFrame();
  ctx->BeginFrame();

  // Slot 1 again: the same buffers in the same order, then one more when the frame needs it.
  EXPECT_EQ(frame.command_slot, 1u);
  VkCommandBuffer again = frame.BeginCommandBuffer();
  EXPECT_EQ(again, first);
  vkCmdFillBuffer(again, target.buffer, 8, 4, 0x33333333u);
  frame.SubmitCommandBufferAndWait(again);
  EXPECT_EQ(word(target, 2), 0x33333333u);
  EXPECT_EQ(frame.NextCommandBuffer(), second);
  VkCommandBuffer third = frame.NextCommandBuffer();
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(frame.command_buffers[1].size(), 3u);
}

TEST_F(VulkanTest, OneShotCommandsRunBeforeSubmitAndWaitReturns) {
  VulkanDevice* device = vulkanState().device;
  testsupport::HostBuffer target(256);
  for (uint32_t value : {0xCAFEF00Du, 0x12345678u}) {
    VkCommandBuffer command_buffer = device->BeginOneShotCommands(device->command_pool);
    ASSERT_NE(command_buffer, VK_NULL_HANDLE);
    vkCmdFillBuffer(command_buffer, target.buffer, 0, 256, value);
    device->SubmitAndWait(command_buffer, vk.queue, device->command_pool);
    EXPECT_EQ(word(target, 0), value);
    EXPECT_EQ(word(target, 63), value);
  }
  device->SubmitAndWait(VK_NULL_HANDLE, vk.queue, device->command_pool);  // nothing for null
}

TEST_F(VulkanTest, QueueFamilyAndHostMemoryPicks) {
  VulkanDevice* device = vulkanState().device;
  // lavapipe has one family with everything: the dedicated searches fall back to it.
  EXPECT_EQ(device->PickQueueFamily(VK_QUEUE_GRAPHICS_BIT), 0u);
  EXPECT_EQ(device->PickQueueFamily(VK_QUEUE_COMPUTE_BIT), 0u);
  EXPECT_EQ(device->PickQueueFamily(VK_QUEUE_TRANSFER_BIT), 0u);
  EXPECT_THROW(device->PickQueueFamily(VK_QUEUE_VIDEO_DECODE_BIT_KHR), std::runtime_error);
  EXPECT_EQ(device->PickHostMemoryType(1u), 0u);
  EXPECT_THROW(device->PickHostMemoryType(0u), std::runtime_error);
  EXPECT_TRUE(device->HasExtension("VK_KHR_swapchain"));
  EXPECT_FALSE(device->HasExtension("VK_KHR_swapchai"));
}

TEST_F(VulkanTest, DebugNamesAndLabelsAreValidationClean) {
  GFXAPI::FrameContext& frame = GFXAPI::GetDeviceContext()->frame;
  VkCommandBuffer command_buffer = frame.BeginCommandBuffer();
  GFXAPI::DebugLabelBegin(command_buffer, "Outer");
  GFXAPI::DebugLabelInsert(command_buffer, "Point");
  GFXAPI::DebugLabelEnd(command_buffer);
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<uint64_t>(command_buffer), "Named");
  frame.SubmitCommandBufferAndWait(command_buffer);
}

// The GPU list and the choice, with and without a "-gpu_name" pattern (case-sensitive).
TEST(VulkanDeviceChoice, GpuNamePatternOverridesAndIsCaseSensitive) {
  struct Row {
    std::vector<std::string> args;
    bool override_line;
  } rows[] = {
      {{}, false},
      {{"-gpu_name", "llvmpipe"}, true},
      {{"-gpu_name", "LLVMPIPE"}, false},
      {{"-gpu_name"}, false},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args{"solvane"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    cmdline_store(args);
    testsupport::HeadlessVulkan vk;
    testing::internal::CaptureStdout();
    std::string error = vk.create();
    std::string out = testing::internal::GetCapturedStdout();
    vk.destroy();
    ASSERT_TRUE(error.empty()) << error;
    std::string label = testing::PrintToString(row.args);
    EXPECT_EQ(out.find("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n"), 0u)
        << label << out;
    EXPECT_NE(out.find("GPU:0 llvmpipe"), std::string::npos) << label << out;
    EXPECT_EQ(out.find("GPU Override to llvmpipe") != std::string::npos, row.override_line) << label << out;
    // lavapipe is not a discrete GPU: without an override there is no "Running on:" line.
    EXPECT_EQ(out.find("Running on:llvmpipe") != std::string::npos, row.override_line) << label << out;
    EXPECT_TRUE(vk.validation_errors.empty()) << label;
  }
  cmdline_store({"solvane"});
}

// The graphics layer takes a device over once; when the device goes, the device-reset
// hooks run first, latest registered first, while the device still exists, and the
// context is emptied before the device layer destroys the device.
TEST(VulkanDeviceContext, DeviceResetHooksRunLatestFirstBeforeTheDeviceGoes) {
  testsupport::HeadlessVulkan vk;
  ASSERT_TRUE(vk.create().empty());
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  const VkDescriptorPool pool = ctx->frame.descriptor_blocks[0][0].pool;
  EXPECT_TRUE(GFXAPI::InitDeviceContext()) << "the same device again";
  EXPECT_EQ(ctx->frame.descriptor_blocks.size(), FrameSlotCount);
  EXPECT_EQ(ctx->frame.descriptor_blocks[0][0].pool, pool) << "nothing made twice";
  HookCalls.clear();
  GFXAPI::AddDeviceResetHook(first_reset_hook);
  GFXAPI::AddDeviceResetHook(second_reset_hook);
  GFXAPI::AddDeviceResetHook(first_reset_hook);
  vk.destroy();
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"second reset", "first reset"}));
  EXPECT_EQ(vulkanState().device, nullptr);
  EXPECT_FALSE(ctx->entry_points_loaded);
  EXPECT_TRUE(ctx->frame.descriptor_blocks.empty());
  EXPECT_TRUE(vk.validation_errors.empty());
  EXPECT_FALSE(GFXAPI::InitDeviceContext()) << "no device to take over";
}

TEST(VulkanDeviceContext, EntryPointsAreLoadedAndLoggedOnceTheDeviceExists) {
  auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  EXPECT_FALSE(GFXAPI::GetDeviceContext()->entry_points_loaded);  // no device yet: nothing loaded
  testsupport::HeadlessVulkan vk;
  ASSERT_TRUE(vk.create().empty());
  GFXAPI::GetDeviceContext();
  vk.destroy();
  std::string log = testsupport::read_file(dir / "app_log.txt");
  for (const char* name : {"pfnSetDebugUtilsObjectNameEXT:0x", "pfnCmdDebugMarkerBegin:0x", "pfnCmdDebugMarkerEnd:0x",
                           "pfnCmdDebugMarkerInsert:0x", "pfnCmdSetFragmentShadingRateKHR:(nil)"}) {
    EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
  }
  // Loaded once: each line appears a single time.
  EXPECT_EQ(log.find("pfnCmdDebugMarkerEnd:"), log.rfind("pfnCmdDebugMarkerEnd:")) << log;
  log_reset_for_tests();
}

}  // namespace
