#pragma once
// Temporary descriptor sets: the sets a pass writes its bindings into.
// - A Bind after a draw or dispatch (the context marks its sets stale) starts the pass's
//   sets afresh, one per set layout of the context's pipeline entry. The Binds gather
//   their writes; the draw or dispatch then takes, per set, the set of the current frame
//   slot's table whose layout and writes are the same, or allocates one from the slot's
//   "TempDescriptorPool", writes it and enters it in the table. Uniform blocks are bound
//   with dynamic offsets (pipeline_cache.h), so per-draw blocks copied into the frame
//   ring leave the writes unchanged: successive draws of one layout share their sets
//   instead of allocating and writing fresh ones per draw.
// - The set of the frame-wide texture arrays (kSharedArraySet) is the exception: it is
//   written whole by the Bind that binds the arrays and looked up first in the frame
//   slot's table of such sets by its layout and everything written into it, so every
//   pass of a frame that binds the same textures uses one set instead of allocating
//   and writing hundreds of descriptors per draw. It stays with the context across its
//   draws; a pass that never binds the arrays gets an unwritten one at its first draw.
// - Sets of layouts without bindings (set numbers no stage uses) hold nothing: every
//   pass of a frame shares one per layout.
// - Never freed one by one: a frame slot takes its sets from blocks ("TempDescriptorPool",
//   each of DescriptorBudget::sets_per_block sets, grd_context.h), all reset at the frame
//   start three frames later (GFXAPI::DeviceContext::BeginFrame), which also empties the
//   slot's table.
// - The sets a frame holds stay bounded whatever it records: once a slot holds the
//   budget's soft_sets, the next compute or graphics pass to begin while only plain
//   passes are open (none holds sets then) first submits the work recorded so far, waits
//   until the GPU has done it all, and resets the slot's blocks. A frame that reaches
//   max_blocks without such a moment gets no more sets: its further draws and dispatches
//   are skipped, with one error line per frame. The budget follows the device
//   (descriptorBudgetForDevice): a few thousand sets where every set is a memory mapping.
// - A set taken with AllocateTemporaryDescriptorSet (the editor's texture sets, used after
//   the passes) keeps the frame's sets until the slot comes round again.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace GFXAPI {

class CommandContext;

// One descriptor a Bind puts into one of the pass's own sets (not the frame-wide array
// set), kept until the draw or dispatch resolves the set.
struct PendingDescriptorWrite {
  uint32_t set_number = 0;
  uint32_t binding = 0;
  uint32_t element = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  VkDescriptorBufferInfo buffer{};  // buffer descriptors
  VkDescriptorImageInfo image{};    // image descriptors
};

struct TemporaryDescriptorSetPool {
  // Starts the context's sets afresh for its entry and clears its stale mark: no writes
  // gathered, every dynamic offset 0, the sets of layouts without bindings the frame's
  // unwritten ones, the others left to ResolveSets; the frame-wide array set is kept
  // when the context has one for the same layout, else left empty until a Bind or draw
  // fills it. False (with "vkAllocateDescriptorSets:0x%x") when the pool refuses; the
  // context then has no sets.
  static bool AllocateTemporaryDescriptorSets(CommandContext& ctx);
  // One set of the layout from the current frame slot's pool, alive until the slot is
  // reused; VK_NULL_HANDLE (with "vkAllocateDescriptorSets:0x%x") when the pool refuses.
  static VkDescriptorSet AllocateTemporaryDescriptorSet(VkDescriptorSetLayout layout);
  // The same for a set that the pass taking it uses: alive while the pass is open.
  static VkDescriptorSet AllocatePassSet(VkDescriptorSetLayout layout);
  // Called by a compute or graphics pass before it begins recording: releases the slot's
  // sets (submitting and waiting for the recorded work) once it holds the soft bound and
  // only plain passes are open.
  static void BeforePass();
  // The frame slot's one set of the layout that nothing is written into (made on first
  // use); null when the pool refuses.
  static VkDescriptorSet UnwrittenSet(VkDescriptorSetLayout layout);
  // The frame slot's set of the layout whose writes hash to key, or null.
  static VkDescriptorSet FindShared(VkDescriptorSetLayout layout, uint64_t key);
  static void RememberShared(VkDescriptorSetLayout layout, uint64_t key, VkDescriptorSet set);
  // Before a draw or dispatch binds the context's sets: each of its own sets not yet
  // resolved becomes the frame's set of its layout and gathered writes (made and written
  // on a miss), and an unwritten set goes where the frame-wide array set is still empty.
  // False when the pool refuses.
  static bool ResolveSets(CommandContext& ctx);
};

}  // namespace GFXAPI
