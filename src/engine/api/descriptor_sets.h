#pragma once
// Temporary descriptor sets: the sets a pass writes its bindings into.
// - Allocated per Bind after a draw or dispatch (the context marks its sets stale),
//   one per set layout of the context's pipeline entry, from the current frame slot's
//   "TempDescriptorPool".
// - Never freed one by one: released when the slot's pool is reset at the frame start
//   three frames later (GFXAPI::DeviceContext::BeginFrame).
// - Main thread only.
#include <vulkan/vulkan.h>

namespace GFXAPI {

class CommandContext;

struct TemporaryDescriptorSetPool {
  // Gives the context one fresh set per set layout of its entry, from the current frame
  // slot's pool, and clears its stale mark. False (with "vkAllocateDescriptorSets:0x%x")
  // when the pool refuses; the context then has no sets.
  static bool AllocateTemporaryDescriptorSets(CommandContext& ctx);
  // One set of the layout from the current frame slot's pool, alive until the slot is
  // reused; VK_NULL_HANDLE (with "vkAllocateDescriptorSets:0x%x") when the pool refuses.
  static VkDescriptorSet AllocateTemporaryDescriptorSet(VkDescriptorSetLayout layout);
};

}  // namespace GFXAPI
