#pragma once
// Temporary descriptor sets: the sets a pass writes its bindings into.
// - Allocated per Bind after a draw or dispatch (the context marks its sets stale),
//   one per set layout of the context's pipeline entry, from the current frame slot's
//   "TempDescriptorPool".
// - The set of the frame-wide texture arrays (kSharedArraySet) is the exception: it is
//   written whole by the Bind that binds the arrays and looked up first in the frame
//   slot's table of such sets by its layout and everything written into it, so every
//   pass of a frame that binds the same textures uses one set instead of allocating
//   and writing hundreds of descriptors per draw. It stays with the context across its
//   draws; a pass that never binds the arrays gets an unwritten one at its first draw.
// - Sets of layouts without bindings (set numbers no stage uses) hold nothing: every
//   pass of a frame shares one per layout.
// - Never freed one by one: released when the slot's pool is reset at the frame start
//   three frames later (GFXAPI::DeviceContext::BeginFrame), which also empties the
//   slot's table.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace GFXAPI {

class CommandContext;

struct TemporaryDescriptorSetPool {
  // Gives the context one fresh set per set layout of its entry, from the current frame
  // slot's pool, and clears its stale mark; the frame-wide array set is kept when the
  // context has one for the same layout, else left empty until a Bind or draw fills it.
  // False (with "vkAllocateDescriptorSets:0x%x") when the pool refuses; the context
  // then has no sets.
  static bool AllocateTemporaryDescriptorSets(CommandContext& ctx);
  // One set of the layout from the current frame slot's pool, alive until the slot is
  // reused; VK_NULL_HANDLE (with "vkAllocateDescriptorSets:0x%x") when the pool refuses.
  static VkDescriptorSet AllocateTemporaryDescriptorSet(VkDescriptorSetLayout layout);
  // The frame slot's one set of the layout that nothing is written into (made on first
  // use); null when the pool refuses.
  static VkDescriptorSet UnwrittenSet(VkDescriptorSetLayout layout);
  // The frame slot's set of the layout whose writes hash to key, or null.
  static VkDescriptorSet FindShared(VkDescriptorSetLayout layout, uint64_t key);
  static void RememberShared(VkDescriptorSetLayout layout, uint64_t key, VkDescriptorSet set);
  // Before a draw or dispatch binds the context's sets: an unwritten set where the
  // frame-wide array set is still empty. False when the pool refuses.
  static bool FillEmptySets(CommandContext& ctx);
};

}  // namespace GFXAPI
