#pragma once
// The graphics layer's device-wide state: one static GFXAPI::DeviceContext holding the
// per-frame descriptor and command pools of the FrameContext, the pipeline cache, the
// extension entry points and the GPU objects whose destruction waits until their frame
// slot comes round again. The device facts themselves (device, queue, allocator,
// capabilities) are the device layer's record, vulkanState().
// - Three frame slots: every per-frame array has FrameSlotCount entries. BeginFrame
//   (once per frame, after the present) advances all slot counters together, resets the
//   slot's pools and destroys what was released the last time that slot was current,
//   i.e. three BeginFrames after the release, when the GPU is done with it. A frame's
//   descriptor sets may also be released before it ends (descriptor_sets.h).
// - Debug names and labels go through VK_EXT_debug_utils; without it they are no-ops.
// - Main thread only; nothing is locked.
#include <vulkan/vulkan.h>
#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <cstdint>
#include <string>
#include <vector>

namespace GFXAPI {

// How many descriptor sets a frame slot may hold (descriptor_sets.h): its sets come from
// blocks (pools) of sets_per_block; once soft_sets are held, the next pass to begin with
// nothing but plain passes open around it hands the recorded work to the GPU, waits for
// it and starts the slot's blocks afresh; past max_blocks a frame's further sets are
// refused.
struct DescriptorBudget {
  uint32_t sets_per_block = 0;
  uint32_t soft_sets = 0;
  uint32_t max_blocks = 0;
};

// The budget for the device the program runs on (DeviceTraits).
DescriptorBudget descriptorBudgetForDevice();

// One "TempDescriptorPool": sets are released only by resetting it whole.
struct DescriptorBlock {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  uint32_t sets = 0;  // allocated from it since its last reset
};

struct FrameContext {
  // Per slot its blocks, made as the slot's frames need them (one at the start) and kept.
  std::vector<std::vector<DescriptorBlock>> descriptor_blocks;
  uint32_t descriptor_slot = 0;
  uint32_t descriptor_slot_count = 0;
  // The block of the current slot sets are taken from; the ones after it are empty.
  uint32_t descriptor_block = 0;
  // Sets the current slot holds (all its blocks), and the most any slot held so far.
  uint32_t descriptor_slot_sets = 0;
  uint32_t descriptor_peak_sets = 0;
  // Times a frame's sets were released before the frame ended (the work submitted and
  // waited for), and draws or dispatches refused for want of sets; for tests and benches.
  uint64_t descriptor_recycles = 0;
  uint64_t descriptor_refusals = 0;
  bool descriptor_refusal_logged = false;  // the refusal's line is written once a frame
  // Set when a caller took a set of its own (AllocateTemporaryDescriptorSet) to use later
  // in the frame: the slot's sets then stay until the slot comes round again.
  bool descriptor_sets_pinned = false;
  // Read from the device at InitDescriptorPools; tests may lower it afterwards.
  DescriptorBudget descriptor_budget;
  // Per slot the sets shared by passes, by layout and contents (descriptor_sets.h);
  // emptied whenever the slot's blocks are reset.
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

  // One block per slot to start with; sets are released only by resetting blocks.
  void InitDescriptorPools(uint32_t slot_count);
  // The pool the current slot takes its sets from.
  VkDescriptorPool CurrentDescriptorPool() const;
  // Resets every block of the current slot and forgets its shared sets. Only once the
  // GPU is done with everything recorded with them.
  void ResetSlotDescriptors();
  // Moves the current slot on to its next block (made when the slot has none left and
  // fewer than the budget's blocks); null when the budget is spent.
  VkDescriptorPool AddDescriptorBlock();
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
// context that owns the command buffer ends. When the buffer is submitted inside the
// label's scope (descriptor_sets.h), the label is closed there and opened again on the
// buffer recording goes on in (MoveOpenLabels).
class ScopedDebugLabel {
 public:
  ScopedDebugLabel(VkCommandBuffer command_buffer, const char* name);
  ~ScopedDebugLabel();
  ScopedDebugLabel(const ScopedDebugLabel&) = delete;
  ScopedDebugLabel& operator=(const ScopedDebugLabel&) = delete;

  // Before `from` is submitted: its open labels are ended on it, innermost first, and
  // begun again on `to`, outermost first, where they end later.
  static void MoveOpenLabels(VkCommandBuffer from, VkCommandBuffer to);

 private:
  VkCommandBuffer command_buffer_;
  std::string name_;  // kept only while labels are recorded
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
