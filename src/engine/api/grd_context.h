#pragma once
// The graphics layer's device-wide state: one static GFXAPI::DeviceContext holding the
// per-frame descriptor and command pools of the FrameContext, the pipeline cache, the
// extension entry points and the GPU objects whose destruction waits until their frame
// slot comes round again. The device facts themselves (device, queue, allocator,
// capabilities) are the device layer's record, vulkanState().
// - Three frame slots: every per-frame array has FrameSlotCount entries. BeginFrame
//   (once per frame, after the present) advances all slot counters together, resets the
//   slot's pools and destroys what was released the last time that slot was current,
//   i.e. three BeginFrames after the release, when the GPU is done with it.
// - Debug names and labels go through VK_EXT_debug_utils; without it they are no-ops.
// - Main thread only; nothing is locked.
#include <vulkan/vulkan.h>
#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <cstdint>
#include <vector>

namespace GFXAPI {

struct FrameContext {
  std::vector<VkDescriptorPool> descriptor_pools;
  uint32_t descriptor_slot = 0;
  uint32_t descriptor_slot_count = 0;
  // Per slot the frame-wide array sets made from its pool, by layout and contents
  // (descriptor_sets.h); emptied with the pool.
  std::vector<tsl::robin_map<uint64_t, VkDescriptorSet>> shared_sets;

  std::vector<VkCommandPool> command_pools;
  // Per slot the command buffers allocated so far: reused after each pool reset, never freed.
  std::vector<std::vector<VkCommandBuffer>> command_buffers;
  uint32_t command_slot = 0;
  uint32_t command_slot_count = 0;
  uint32_t next_command_buffer = 0;
  // Per slot a fence signalled after everything the slot's frame submitted (EndFrame);
  // BeginFrame waits for it before the slot's pools are reset.
  std::vector<VkFence> end_fences;
  std::vector<bool> end_fence_pending;

  // One "TempDescriptorPool" per slot; sets are released only by resetting the pool.
  void InitDescriptorPools(uint32_t slot_count);
  void InitCommandPools(uint32_t slot_count);
  // The next unused command buffer of the current slot (allocated when there is none).
  VkCommandBuffer NextCommandBuffer();
  // NextCommandBuffer, begun for one submission.
  VkCommandBuffer BeginCommandBuffer();
  // Ends and submits alone, without semaphores or fence.
  void SubmitCommandBuffer(VkCommandBuffer command_buffer);
  // Ends, submits with a new fence and waits for it (at most 100 s, less once a quit
  // signal came: vulkanWaitForFenceOrQuit). False when the wait gave up or failed: the
  // work may still run, so the caller must leave alone what it reads or writes (handing
  // it to vulkanAbandonUntilIdle, system/vulkan/abandoned_work.h); the fence goes there
  // itself.
  bool SubmitCommandBufferAndWait(VkCommandBuffer command_buffer);
};

// Graphics-layer state only: the device, queue, allocator and capabilities are the device
// layer's record (vulkanState() in system/vulkan/vulkan_device.h), read from there.
struct DeviceContext {
  // Set once the context has taken a device over (InitDeviceContext), cleared by the reset.
  bool entry_points_loaded = false;
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  FrameContext frame;
  // Ids queued for destruction, one list per slot (gpubufferRelease / txtRelease append
  // to the list of release_slot).
  std::vector<std::vector<int32_t>> deferred_buffer_releases;
  std::vector<std::vector<int32_t>> deferred_texture_releases;
  uint32_t release_slot = 0;
  uint32_t release_slot_count = 0;
  // Texture ids the editor shows this frame; emptied by BeginFrame.
  tsl::robin_set<int32_t> UiTextureSet;

  void InitReleaseLists(uint32_t slot_count);
  // Marks the end of the current slot's frame on the queue: a fence that signals once
  // all work submitted so far is done. The main loop calls it before BeginFrame.
  void EndFrame();
  // Starts the next frame slot (see the header comment), then runs the begin-frame hooks.
  // When the wait for the slot's earlier frame gives up on a quit signal
  // (vulkanWaitForFenceOrQuit) the slot stays as it is and false comes back: nothing more
  // may be recorded (the program is ending).
  bool BeginFrame();
};

// Always the same static object.
DeviceContext* GetDeviceContext();
// Hands the device that vulkanSetupDevice made to the graphics layer: loads the
// extension entry points (logging their addresses) and makes the per-frame
// descriptor and command pools, the release lists, the timing query pools and the
// transient rings. Whoever sets the device up calls it right after vulkanSetupDevice.
// Start-up hands ResetDeviceContext to the device layer's shutdown (VulkanHooks), so
// the device going away takes the graphics layer's objects with it first. False
// (nothing done) when the device layer has no device; true without doing anything when
// the context has taken the device over already.
bool InitDeviceContext();
// Runs the device-reset hooks, destroys every GPU buffer, pipeline, texture, sampler and
// the per-frame pools, and zeroes the context (tests bring devices up and down).
void ResetDeviceContext();

// Hooks of the layers above. Both lists outlive device resets; registering a hook that
// is on the list already does nothing. Main thread only.
using DeviceHook = void (*)();
// Per-frame work of the layers above (the renderer's GPU-side allocator, the particles'
// ribbon records): BeginFrame runs these last, in registration order.
void AddBeginFrameHook(DeviceHook hook);
// Objects of the layers above that must go before the device does (the renderer's
// full-screen quad): ResetDeviceContext runs these first, the latest registered first.
void AddDeviceResetHook(DeviceHook hook);

// Debug names and labels; no-ops when VK_EXT_debug_utils is missing.
void SetDebugName(VkObjectType type, uint64_t handle, const char* name);
void DebugLabelBegin(VkCommandBuffer command_buffer, const char* name);
void DebugLabelEnd(VkCommandBuffer command_buffer);
void DebugLabelInsert(VkCommandBuffer command_buffer, const char* name);

// A debug label around the commands recorded while it lives: begun on construction,
// ended on the same command buffer when it goes out of scope. Close it before the
// context that owns the command buffer ends.
class ScopedDebugLabel {
 public:
  ScopedDebugLabel(VkCommandBuffer command_buffer, const char* name) : command_buffer_(command_buffer) {
    DebugLabelBegin(command_buffer_, name);
  }
  ~ScopedDebugLabel() { DebugLabelEnd(command_buffer_); }
  ScopedDebugLabel(const ScopedDebugLabel&) = delete;
  ScopedDebugLabel& operator=(const ScopedDebugLabel&) = delete;

 private:
  VkCommandBuffer command_buffer_;
};

}  // namespace GFXAPI

// Extension entry points (null when the driver lacks them). The marker entry points
// are the debug-utils label functions: drivers without VK_EXT_debug_marker still label.
extern PFN_vkSetDebugUtilsObjectNameEXT vkSetDebugUtilsObjectNameEXT_;
extern PFN_vkCmdBeginDebugUtilsLabelEXT vkCmdDebugMarkerBeginEXT_;
extern PFN_vkCmdEndDebugUtilsLabelEXT vkCmdDebugMarkerEndEXT_;
extern PFN_vkCmdInsertDebugUtilsLabelEXT vkCmdDebugMarkerInsertEXT_;
extern PFN_vkCmdSetPolygonModeEXT vkCmdSetPolygonModeEXT_;
extern PFN_vkCmdSetColorWriteMaskEXT vkCmdSetColorWriteMaskEXT_;
extern PFN_vkCmdSetFragmentShadingRateKHR vkCmdSetFragmentShadingRateKHR_;
