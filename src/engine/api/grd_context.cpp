/*
 * Keeps the one DeviceContext and cycles its per-slot resources, so that a frame can be recorded
 * while the GPU still works on earlier ones. InitDeviceContext loads the extension functions and
 * builds pools, fences and release lists for each slot; FrameContext then hands out command
 * buffers and descriptor pools from the current slot. EndFrame queues a fence behind the frame's
 * work, and BeginFrame waits for the fence of the slot it is about to take before it resets what
 * belongs to that slot. Debug names and labels go through the loaded functions and do nothing
 * while those are null. ResetDeviceContext takes everything down so that another device can be set
 * up.
 */
#include "engine/api/grd_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "engine/api/default_textures.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/vulkan/abandoned_work.h"
#include "system/vulkan/vulkan_device.h"

// Null until load_entry_points runs and again after ResetDeviceContext. A lookup can also answer
// null when the extension is not there, so a caller has to test the pointer before using it.
PFN_vkSetDebugUtilsObjectNameEXT vkSetDebugUtilsObjectNameEXT_ = nullptr;
PFN_vkCmdBeginDebugUtilsLabelEXT vkCmdDebugMarkerBeginEXT_ = nullptr;
PFN_vkCmdEndDebugUtilsLabelEXT vkCmdDebugMarkerEndEXT_ = nullptr;
PFN_vkCmdInsertDebugUtilsLabelEXT vkCmdDebugMarkerInsertEXT_ = nullptr;
PFN_vkCmdSetPolygonModeEXT vkCmdSetPolygonModeEXT_ = nullptr;
PFN_vkCmdSetColorWriteMaskEXT vkCmdSetColorWriteMaskEXT_ = nullptr;
PFN_vkCmdSetFragmentShadingRateKHR vkCmdSetFragmentShadingRateKHR_ = nullptr;

namespace GFXAPI {
namespace {

constexpr const char* kSource = "grd_context";
// 100 seconds in nanoseconds, the limit for the wait in SubmitCommandBufferAndWait. BeginFrame
// waits without a limit instead.
constexpr uint64_t kFenceTimeoutNs = 100000000000ull;

// A static inside the function is built on first use, so it does not depend on the order in which
// other globals are initialised.
DeviceContext& context_storage() {
  static DeviceContext context;
  return context;
}

// Hooks can be registered before any device exists. ResetDeviceContext leaves both hook lists
// alone, so a registration also holds for the next device.
std::vector<DeviceHook>& begin_frame_hooks() {
  static std::vector<DeviceHook> hooks;
  return hooks;
}

std::vector<DeviceHook>& device_reset_hooks() {
  static std::vector<DeviceHook> hooks;
  return hooks;
}

// A null hook or one already in the list is ignored, so registering twice does not make it run
// twice.
void add_hook(std::vector<DeviceHook>& hooks, DeviceHook hook) {
  if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void load_entry_points(DeviceContext& ctx) {
  VkDevice device = vulkanState().device->logical_device;
  VkInstance instance = vulkanState().instance;
  vkSetDebugUtilsObjectNameEXT_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
      vkGetInstanceProcAddr(instance, "vkSetDebugUtilsObjectNameEXT"));
  // Labels come from debug utils (an instance extension): drivers without
  // VK_EXT_debug_marker still get their passes labelled.
  vkCmdDebugMarkerBeginEXT_ = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
      vkGetInstanceProcAddr(instance, "vkCmdBeginDebugUtilsLabelEXT"));
  vkCmdDebugMarkerEndEXT_ = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
      vkGetInstanceProcAddr(instance, "vkCmdEndDebugUtilsLabelEXT"));
  vkCmdDebugMarkerInsertEXT_ = reinterpret_cast<PFN_vkCmdInsertDebugUtilsLabelEXT>(
      vkGetInstanceProcAddr(instance, "vkCmdInsertDebugUtilsLabelEXT"));
  // The functions from here on act on a device, so they are looked up on the device and belong to
  // it alone.
  vkCmdSetPolygonModeEXT_ =
      reinterpret_cast<PFN_vkCmdSetPolygonModeEXT>(vkGetDeviceProcAddr(device, "vkCmdSetPolygonModeEXT"));
  vkCmdSetColorWriteMaskEXT_ =
      reinterpret_cast<PFN_vkCmdSetColorWriteMaskEXT>(vkGetDeviceProcAddr(device, "vkCmdSetColorWriteMaskEXT"));
  vkCmdSetFragmentShadingRateKHR_ = reinterpret_cast<PFN_vkCmdSetFragmentShadingRateKHR>(
      vkGetDeviceProcAddr(device, "vkCmdSetFragmentShadingRateKHR"));
  const char* func = "GFXAPI::GetDeviceContext";
  LOG_INFO_AT(func, "pfnSetDebugUtilsObjectNameEXT:%p", reinterpret_cast<void*>(vkSetDebugUtilsObjectNameEXT_));
  LOG_INFO_AT(func, "pfnCmdDebugMarkerBegin:%p", reinterpret_cast<void*>(vkCmdDebugMarkerBeginEXT_));
  LOG_INFO_AT(func, "pfnCmdDebugMarkerEnd:%p", reinterpret_cast<void*>(vkCmdDebugMarkerEndEXT_));
  LOG_INFO_AT(func, "pfnCmdDebugMarkerInsert:%p", reinterpret_cast<void*>(vkCmdDebugMarkerInsertEXT_));
  LOG_INFO_AT(func, "pfnCmdSetFragmentShadingRateKHR:%p", reinterpret_cast<void*>(vkCmdSetFragmentShadingRateKHR_));
  // Doubles as the mark that the context is set up: InitDeviceContext returns early when it is
  // set, and ResetDeviceContext destroys Vulkan objects only then.
  ctx.entry_points_loaded = true;
}

}  // namespace

// The address stays the same for the whole run, because ResetDeviceContext overwrites the object
// in place. It is never null, even before a device is there.
DeviceContext* GetDeviceContext() { return &context_storage(); }

// Answers false without a logical device. A repeated call answers true and changes nothing, until
// ResetDeviceContext clears the mark.
bool InitDeviceContext() {
  VulkanDevice* device = vulkanState().device;
  if (!device || !device->logical_device) return false;
  DeviceContext& ctx = context_storage();
  if (ctx.entry_points_loaded) return true;
  ctx.pipeline_cache = VK_NULL_HANDLE;
  // Comes before the pools are made, because they get their debug names through the pointers
  // loaded here.
  load_entry_points(ctx);
  ctx.frame.InitDescriptorPools(FrameSlotCount);
  ctx.frame.InitCommandPools(FrameSlotCount);
  ctx.InitReleaseLists(FrameSlotCount);
  gpu_query_profiler().CreateQueryPools(FrameSlotCount);
  gpuringCreateAll();
  return true;
}

void AddBeginFrameHook(DeviceHook hook) { add_hook(begin_frame_hooks(), hook); }

void AddDeviceResetHook(DeviceHook hook) { add_hook(device_reset_hooks(), hook); }

void ResetDeviceContext() {
  DeviceContext& ctx = context_storage();
  // What the layers above made on the device goes first, latest first.
  const std::vector<DeviceHook>& reset_hooks = device_reset_hooks();
  for (auto hook = reset_hooks.rbegin(); hook != reset_hooks.rend(); ++hook) (*hook)();
  // Pipelines, textures and samplers go with the device (tests bring devices up and down).
  pipelineCacheShutdown();
  defaultTexturesForget();
  txtLoadingShutdown();
  txtShutdown();
  samplerShutdown();
  gpu_query_profiler().Shutdown();
  // When the device is already gone or was never set up, nothing is destroyed here and the handles
  // are just forgotten below.
  if (ctx.entry_points_loaded && vulkanState().device && vulkanState().device->logical_device) {
    gpubufferDestroyAll();
    VkDevice device = vulkanState().device->logical_device;
    for (const std::vector<DescriptorBlock>& blocks : ctx.frame.descriptor_blocks)
      for (const DescriptorBlock& block : blocks) vkDestroyDescriptorPool(device, block.pool, nullptr);
    for (VkCommandPool pool : ctx.frame.command_pools) vkDestroyCommandPool(device, pool, nullptr);
    if (!ctx.frame.end_fences.empty()) vkDeviceWaitIdle(device);
    for (VkFence fence : ctx.frame.end_fences)
      if (fence) vkDestroyFence(device, fence, nullptr);
  }
  // Back to default values, with entry_points_loaded false, so that InitDeviceContext builds
  // everything anew for the next device.
  ctx = DeviceContext{};
  // The pointers came from the old instance and device. Null makes the debug helpers do nothing
  // until the next load.
  vkSetDebugUtilsObjectNameEXT_ = nullptr;
  vkCmdDebugMarkerBeginEXT_ = nullptr;
  vkCmdDebugMarkerEndEXT_ = nullptr;
  vkCmdDebugMarkerInsertEXT_ = nullptr;
  vkCmdSetPolygonModeEXT_ = nullptr;
  vkCmdSetColorWriteMaskEXT_ = nullptr;
  vkCmdSetFragmentShadingRateKHR_ = nullptr;
}

void SetDebugName(VkObjectType type, uint64_t handle, const char* name) {
  // A null handle is skipped, so a caller can pass on the result of a failed creation without
  // testing it.
  if (!vkSetDebugUtilsObjectNameEXT_ || !handle) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name;
  vkSetDebugUtilsObjectNameEXT_(vulkanDevice(), &info);
}

void DebugLabelBegin(VkCommandBuffer command_buffer, const char* name) {
  if (!vkCmdDebugMarkerBeginEXT_) return;
  VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
  label.pLabelName = name;
  // Opaque white for every label; tools that show label colours get no distinction between passes
  // from it.
  label.color[0] = label.color[1] = label.color[2] = label.color[3] = 1.0f;
  vkCmdDebugMarkerBeginEXT_(command_buffer, &label);
}

void DebugLabelEnd(VkCommandBuffer command_buffer) {
  if (vkCmdDebugMarkerEndEXT_) vkCmdDebugMarkerEndEXT_(command_buffer);
}

namespace {

// The ScopedDebugLabels alive, outermost first (they nest on the stack).
std::vector<ScopedDebugLabel*>& open_labels() {
  static std::vector<ScopedDebugLabel*> labels;
  return labels;
}

}  // namespace

ScopedDebugLabel::ScopedDebugLabel(VkCommandBuffer command_buffer, const char* name)
    : command_buffer_(command_buffer) {
  // A label that was not begun is not entered in the list either, so its destructor finds nothing
  // and ends nothing.
  if (!vkCmdDebugMarkerBeginEXT_ || !command_buffer_) return;
  // The label keeps its own copy of the name, because MoveOpenLabels may have to begin it again
  // long after the caller's string is gone.
  name_ = name ? name : "";
  DebugLabelBegin(command_buffer_, name_.c_str());
  open_labels().push_back(this);
}

ScopedDebugLabel::~ScopedDebugLabel() {
  std::vector<ScopedDebugLabel*>& labels = open_labels();
  // Searched from the innermost label outwards, since the label being destroyed is normally the
  // last one. The index is lowered inside the condition, so the unsigned counter stops at 0
  // without wrapping.
  for (size_t i = labels.size(); i-- > 0;) {
    if (labels[i] != this) continue;
    labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(i));
    DebugLabelEnd(command_buffer_);
    return;
  }
}

// Carries the open labels over when recording continues in another command buffer. With Frame and
// Shadow open, from gets two ends, then to gets Frame and Shadow begun in that order, so the
// nesting is the same. Both buffers must be recording at this point.
void ScopedDebugLabel::MoveOpenLabels(VkCommandBuffer from, VkCommandBuffer to) {
  std::vector<ScopedDebugLabel*>& labels = open_labels();
  for (size_t i = labels.size(); i-- > 0;)
    if (labels[i]->command_buffer_ == from) DebugLabelEnd(from);
  for (ScopedDebugLabel* label : labels) {
    if (label->command_buffer_ != from) continue;
    // The label now belongs to the new buffer, so its destructor writes the end there and each
    // buffer has as many ends as begins.
    label->command_buffer_ = to;
    DebugLabelBegin(to, label->name_.c_str());
  }
}

// Marks a single point in the buffer; unlike DebugLabelBegin it needs no matching end.
void DebugLabelInsert(VkCommandBuffer command_buffer, const char* name) {
  if (!vkCmdDebugMarkerInsertEXT_) return;
  VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
  label.pLabelName = name;
  label.color[0] = label.color[1] = label.color[2] = label.color[3] = 1.0f;
  vkCmdDebugMarkerInsertEXT_(command_buffer, &label);
}

// --- FrameContext ----------------------------------------------------------------------

DescriptorBudget descriptorBudgetForDevice() {
  // A mapping per set (lavapipe): three slots of at most 12,288 sets stay far below the
  // kernel's default 65,530 mappings a process may hold, beside the program's own. A GPU
  // holds far more before a frame has to wait for its work.
  if (vulkanState().traits.descriptor_set_per_mapping) return {1024, 4096, 12};
  // Up to 16 blocks of 16,384 sets, which is 262,144 sets for one slot.
  return {16384, 65536, 16};
}

namespace {

VkDescriptorPool create_descriptor_block(uint32_t max_sets) {
  // Sized for sets of many buffers and texture arrays: a block is given up as full when
  // its descriptors run out before its sets do.
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65536},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 65536},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 262144},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 65536},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 65536},
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 65536},
  };
  // No flag for freeing single sets is given: the sets of a block go back together when
  // ResetSlotDescriptors resets its pool.
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.maxSets = max_sets;
  info.poolSizeCount = static_cast<uint32_t>(std::size(sizes));
  info.pPoolSizes = sizes;
  // Stays null when the creation fails, which AddDescriptorBlock tests for.
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VK_CHECKED(kSource, vkCreateDescriptorPool(vulkanDevice(), &info, nullptr, &pool));
  SetDebugName(VK_OBJECT_TYPE_DESCRIPTOR_POOL, reinterpret_cast<uint64_t>(pool), "TempDescriptorPool");
  return pool;
}

}  // namespace

// Each slot starts with one block; AddDescriptorBlock makes more when a frame needs them, up to
// the budget read here.
void FrameContext::InitDescriptorPools(uint32_t slot_count) {
  descriptor_budget = descriptorBudgetForDevice();
  descriptor_blocks.assign(slot_count, {});
  for (uint32_t slot = 0; slot < slot_count; ++slot)
    descriptor_blocks[slot].push_back({create_descriptor_block(descriptor_budget.sets_per_block), 0});
  shared_sets.assign(slot_count, {});
  descriptor_slot = 0;
  descriptor_slot_count = slot_count;
  descriptor_block = 0;
  descriptor_slot_sets = 0;
}

VkDescriptorPool FrameContext::CurrentDescriptorPool() const {
  // Answers null before InitDescriptorPools has run, when there are no slots to index.
  if (descriptor_slot >= descriptor_blocks.size() || descriptor_block >= descriptor_blocks[descriptor_slot].size())
    return VK_NULL_HANDLE;
  return descriptor_blocks[descriptor_slot][descriptor_block].pool;
}

// Moves the current slot on to its next block. Blocks made by earlier frames are used up first,
// then new ones are created until max_blocks is reached. Null means that the budget is spent or
// the creation failed; descriptor_block then stays where it was. InitDescriptorPools must have
// run, since the slot is indexed without a test.
VkDescriptorPool FrameContext::AddDescriptorBlock() {
  std::vector<DescriptorBlock>& blocks = descriptor_blocks[descriptor_slot];
  if (descriptor_block + 1 < blocks.size()) return blocks[++descriptor_block].pool;
  if (blocks.size() >= descriptor_budget.max_blocks) return VK_NULL_HANDLE;
  const VkDescriptorPool pool = create_descriptor_block(descriptor_budget.sets_per_block);
  // A failed block is not stored, so a later call can try again.
  if (!pool) return VK_NULL_HANDLE;
  blocks.push_back({pool, 0});
  descriptor_block = static_cast<uint32_t>(blocks.size() - 1);
  return pool;
}

// Returns all sets of the current slot at once and keeps the blocks for the next use. The GPU must
// be done with the sets, which is why BeginFrame waits for the slot's fence first.
void FrameContext::ResetSlotDescriptors() {
  if (descriptor_slot >= descriptor_blocks.size()) return;
  for (DescriptorBlock& block : descriptor_blocks[descriptor_slot]) {
    vkResetDescriptorPool(vulkanDevice(), block.pool, 0);
    block.sets = 0;
  }
  // These sets came to an end with the pool resets above, so none of them may be found again.
  if (descriptor_slot < shared_sets.size()) shared_sets[descriptor_slot].clear();
  descriptor_block = 0;
  descriptor_slot_sets = 0;
}

void FrameContext::InitCommandPools(uint32_t slot_count) {
  command_pools.assign(slot_count, VK_NULL_HANDLE);
  command_buffers.assign(slot_count, {});
  for (uint32_t slot = 0; slot < slot_count; ++slot) {
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.queueFamilyIndex = vulkanState().graphics_queue_family;
    // Transient tells the driver that the buffers are short-lived; the other flag allows a buffer
    // to be reset by itself as well as with its pool.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    vkCreateCommandPool(vulkanDevice(), &info, nullptr, &command_pools[slot]);
    SetDebugName(VK_OBJECT_TYPE_COMMAND_POOL, reinterpret_cast<uint64_t>(command_pools[slot]),
                 fmt::format("CommandPool:{0}", slot).c_str());
  }
  end_fences.assign(slot_count, VK_NULL_HANDLE);
  // The fences are created unsignalled. As long as the flag is false BeginFrame skips the wait,
  // which would otherwise never end on a fence that was not submitted.
  end_fence_pending.assign(slot_count, false);
  for (uint32_t slot = 0; slot < slot_count; ++slot) {
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vkCreateFence(vulkanDevice(), &fence_info, nullptr, &end_fences[slot]);
  }
  command_slot = 0;
  next_command_buffer = 0;
  command_slot_count = slot_count;
}

// Hands out the current slot's buffers in order and allocates one when they run out. Buffers are
// kept between frames: if a slot has 5 and its next frame asks for 7, two are allocated and the
// first five are used again.
VkCommandBuffer FrameContext::NextCommandBuffer() {
  std::vector<VkCommandBuffer>& slot_buffers = command_buffers[command_slot];
  if (next_command_buffer >= slot_buffers.size()) {
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = command_pools[command_slot];
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(vulkanDevice(), &alloc, &command_buffer);
    slot_buffers.push_back(command_buffer);
    SetDebugName(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<uint64_t>(command_buffer),
                 fmt::format("CommandBuffer:Frame {0}:Idx {1}", command_slot, next_command_buffer).c_str());
  }
  return slot_buffers[next_command_buffer++];
}

VkCommandBuffer FrameContext::BeginCommandBuffer() {
  VkCommandBuffer command_buffer = NextCommandBuffer();
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // Each recording is submitted once; before its next use the buffer is reset together with its
  // pool in BeginFrame.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK_CHECKED(kSource, vkBeginCommandBuffer(command_buffer, &begin));
  return command_buffer;
}

// Ends and submits without a fence of its own. The fence that EndFrame queues later covers this
// work too.
void FrameContext::SubmitCommandBuffer(VkCommandBuffer command_buffer) {
  vkEndCommandBuffer(command_buffer);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, VK_NULL_HANDLE);
}

// For work whose result is needed at once. True means that the GPU has finished it; false means
// that the wait ran out, was ended by a quit signal or failed, so the result must not be used.
bool FrameContext::SubmitCommandBufferAndWait(VkCommandBuffer command_buffer) {
  vkEndCommandBuffer(command_buffer);
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  vkCreateFence(vulkanDevice(), &fence_info, nullptr, &fence);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, fence);
  // The work may wait behind frames that take minutes on a slow device: a quit signal
  // must not wait for them. A fence the queue may still signal goes once it is idle.
  const VkResult waited = vulkanWaitForFenceOrQuit(vulkanDevice(), fence, kFenceTimeoutNs);
  if (waited == VK_TIMEOUT) {
    // The fence is handed over here and must not be destroyed by this method, as the submission
    // may still be running.
    vulkanAbandonFenceUntilIdle(fence);
    return false;
  }
  vkDestroyFence(vulkanDevice(), fence, nullptr);
  return waited == VK_SUCCESS;
}

// --- DeviceContext -----------------------------------------------------------------------

void DeviceContext::InitReleaseLists(uint32_t slot_count) {
  // One list per slot and kind. BeginFrame destroys what a list holds when its slot comes round
  // again, so an object outlives the frames that may still use it.
  deferred_buffer_releases.assign(slot_count, {});
  deferred_texture_releases.assign(slot_count, {});
  release_slot = 0;
  release_slot_count = slot_count;
}

void DeviceContext::EndFrame() {
  if (frame.end_fences.empty()) return;
  const uint32_t slot = frame.command_slot;
  // The fence is already waiting for a signal and may not be submitted again, so a second EndFrame
  // in the same frame does nothing.
  if (frame.end_fence_pending[slot]) return;
  // A submission without command buffers signals its fence once everything submitted
  // before it has completed.
  if (vkQueueSubmit(vulkanState().graphics_queue, 0, nullptr, frame.end_fences[slot]) == VK_SUCCESS)
    frame.end_fence_pending[slot] = true;
}

// Moves every per-slot resource to the next slot and clears it for the new frame. Answers false
// when a quit signal ended the wait; no slot has been advanced by then, and the caller must not
// record a frame.
bool DeviceContext::BeginFrame() {
  VkDevice dev = vulkanState().device->logical_device;
  // The slot about to be reused: its frame's work must be finished before its command
  // buffers, descriptor sets and released objects go.
  if (!frame.end_fences.empty()) {
    // Worked out ahead, because command_slot itself moves on further down. With three slots and
    // command_slot at 2 the next one is 0.
    const uint32_t next = (frame.command_slot + 1) % frame.command_slot_count;
    if (frame.end_fence_pending[next]) {
      // However long the frame takes (minutes on a slow device: resetting its pools
      // under it would pull its command buffers away), unless a quit signal ends the wait.
      if (vulkanWaitForFenceOrQuit(dev, frame.end_fences[next], UINT64_MAX) == VK_TIMEOUT) return false;
      // A fence has to be unsignalled again before EndFrame can submit it for this slot.
      vkResetFences(dev, 1, &frame.end_fences[next]);
      frame.end_fence_pending[next] = false;
    }
  }
  // The next slot's pools; what was allocated from them three frames ago is done.
  frame.descriptor_slot = (frame.descriptor_slot + 1) % frame.descriptor_slot_count;
  // Works on descriptor_slot, so it has to follow the step above; otherwise the sets of the frame
  // just ended would be reset.
  frame.ResetSlotDescriptors();
  frame.descriptor_sets_pinned = false;
  frame.descriptor_refusal_logged = false;
  frame.next_command_buffer = 0;
  frame.command_slot = (frame.command_slot + 1) % frame.command_slot_count;
  // Resets all buffers of the slot in one call. They stay allocated, and with next_command_buffer
  // at 0 NextCommandBuffer hands them out from the start.
  vkResetCommandPool(dev, frame.command_pools[frame.command_slot], 0);

  // Timings written two frames ago are ready. (Reading them waits for the queue on a
  // CPU device: left out when the program is ending without it.)
  if (vulkanQueueQuietForDriver()) gpu_query_profiler().ReadResults();

  // Objects released the last time this slot was current, in queue order.
  release_slot = (release_slot + 1) % release_slot_count;
  // Comes after the fence wait, since the frame that last used these objects had to finish first.
  for (int32_t id : deferred_buffer_releases[release_slot]) gpubufferDestroyNow(id);
  for (int32_t id : deferred_texture_releases[release_slot]) txtDestroyImage(id);
  // Emptied at once, so that an id is not destroyed again the next time round.
  deferred_buffer_releases[release_slot].clear();
  deferred_texture_releases[release_slot].clear();

  // Per-frame state of the editor and the rings.
  UiTextureSet.clear();
  gpubufferAdvanceRings();

  // The layers above (the GPU-side allocator, the ribbons), in registration order.
  const std::vector<DeviceHook>& hooks = begin_frame_hooks();
  // Walks by index and reads the size anew each time, so a hook may register another one during
  // the loop, and that one still runs in this frame.
  for (size_t i = 0; i < hooks.size(); ++i) hooks[i]();
  return true;
}

}  // namespace GFXAPI
