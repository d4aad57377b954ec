#include "engine/api/descriptor_sets.h"

#include <algorithm>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/shader/shader_reflection.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace GFXAPI {
namespace {

// Called when the slot's blocks are spent: says once per frame that work is refused.
void refuse(FrameContext& frame) {
  ++frame.descriptor_refusals;
  if (frame.descriptor_refusal_logged) return;
  frame.descriptor_refusal_logged = true;
  LOG_ERROR_AT("GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets",
               "The frame holds %u descriptor sets, all it may: its draws and dispatches that need more are skipped",
               frame.descriptor_slot_sets);
}

// From the current block of the current slot, moving on to the slot's next block when
// this one is full (its sets, or its descriptors). where: the logged location of a
// refusal by the driver.
bool allocate(const VkDescriptorSetLayout* layouts, uint32_t count, VkDescriptorSet* out, const char* where) {
  if (count == 0) return true;
  FrameContext& frame = GetDeviceContext()->frame;
  if (!frame.CurrentDescriptorPool()) return false;
  for (;;) {
    DescriptorBlock& block = frame.descriptor_blocks[frame.descriptor_slot][frame.descriptor_block];
    VkResult result = VK_ERROR_OUT_OF_POOL_MEMORY;
    if (block.sets + count <= frame.descriptor_budget.sets_per_block) {
      VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      info.descriptorPool = block.pool;
      info.descriptorSetCount = count;
      info.pSetLayouts = layouts;
      result = vkAllocateDescriptorSets(vulkanState().device->logical_device, &info, out);
    }
    if (result == VK_SUCCESS) {
      block.sets += count;
      frame.descriptor_slot_sets += count;
      frame.descriptor_peak_sets = std::max(frame.descriptor_peak_sets, frame.descriptor_slot_sets);
      return true;
    }
    const bool full = result == VK_ERROR_OUT_OF_POOL_MEMORY || result == VK_ERROR_FRAGMENTED_POOL;
    if (!full || block.sets == 0) {
      // Not for want of room: a fresh block refuses it too.
      LOG_ERROR_AT(where, "vkAllocateDescriptorSets:0x%x", static_cast<unsigned>(result));
      return false;
    }
    if (!frame.AddDescriptorBlock()) {
      refuse(frame);
      return false;
    }
  }
}

uint64_t shared_key(VkDescriptorSetLayout layout, uint64_t key) {
  return key ^ (reinterpret_cast<uint64_t>(layout) * 0x9e3779b97f4a7c15ull);
}

// FNV-1a over everything the gathered writes put into set number `set`, in their order
// (a later write of the same element wins, as it does when they are applied). Never 0:
// that key is the unwritten set's.
uint64_t writes_key(const std::vector<PendingDescriptorWrite>& writes, uint32_t set) {
  uint64_t acc = 0xcbf29ce484222325ull;
  auto mix = [&](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      acc ^= (value >> (8 * i)) & 0xffu;
      acc *= 0x100000001b3ull;
    }
  };
  for (const PendingDescriptorWrite& write : writes) {
    if (write.set_number != set) continue;
    mix(static_cast<uint64_t>(write.binding) << 32 | write.element);
    mix(static_cast<uint64_t>(write.type));
    mix(reinterpret_cast<uint64_t>(write.buffer.buffer));
    mix(write.buffer.offset);
    mix(write.buffer.range);
    mix(reinterpret_cast<uint64_t>(write.image.sampler));
    mix(reinterpret_cast<uint64_t>(write.image.imageView));
    mix(static_cast<uint64_t>(write.image.imageLayout));
  }
  return acc == 0 ? 1 : acc;
}

bool is_image_type(VkDescriptorType type) {
  return type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER || type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

// Applies the gathered writes of set number `set` to the new set, in one call.
void write_set(const std::vector<PendingDescriptorWrite>& writes, uint32_t set_number, VkDescriptorSet set) {
  std::vector<VkWriteDescriptorSet> updates;
  for (const PendingDescriptorWrite& write : writes) {
    if (write.set_number != set_number) continue;
    VkWriteDescriptorSet update{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    update.dstSet = set;
    update.dstBinding = write.binding;
    update.dstArrayElement = write.element;
    update.descriptorCount = 1;
    update.descriptorType = write.type;
    if (is_image_type(write.type))
      update.pImageInfo = &write.image;
    else
      update.pBufferInfo = &write.buffer;
    updates.push_back(update);
  }
  if (!updates.empty())
    vkUpdateDescriptorSets(vulkanState().device->logical_device, static_cast<uint32_t>(updates.size()),
                           updates.data(), 0, nullptr);
}

}  // namespace

bool TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets(CommandContext& ctx) {
  const VkDescriptorSet kept = ctx.descriptor_sets_.size() > static_cast<size_t>(kSharedArraySet)
                                   ? ctx.descriptor_sets_[kSharedArraySet]
                                   : VK_NULL_HANDLE;
  const VkDescriptorSetLayout kept_layout = ctx.shared_set_layout_;
  ctx.descriptor_sets_.clear();
  ctx.names_in_sets_.clear();
  ctx.pending_writes_.clear();
  ctx.sets_stale_ = false;
  ctx.shared_set_layout_ = VK_NULL_HANDLE;
  const PipelineCacheEntry* entry = ctx.pipeline_entry_;
  ctx.dynamic_offsets_.assign(entry ? entry->dynamic_offset_count : 0, 0);
  if (!entry || entry->set_layouts.empty()) return true;
  const uint32_t count = static_cast<uint32_t>(entry->set_layouts.size());
  std::vector<VkDescriptorSet> sets(count, VK_NULL_HANDLE);
  // The empty ones are the frame's one unwritten set of their layout; the others are
  // resolved from what the Binds write.
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kSharedArraySet); ++i) {
    if (!(entry->empty_set_mask & (1u << i))) continue;
    sets[i] = UnwrittenSet(entry->set_layouts[i]);
    if (!sets[i]) return false;
  }
  if (count > static_cast<uint32_t>(kSharedArraySet) && kept && kept_layout == entry->set_layouts[kSharedArraySet]) {
    // What was written into it still holds: it is never written again once made.
    sets[kSharedArraySet] = kept;
    ctx.shared_set_layout_ = kept_layout;
  }
  ctx.descriptor_sets_ = std::move(sets);
  return true;
}

VkDescriptorSet TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet(VkDescriptorSetLayout layout) {
  // The caller keeps it for later in the frame, outside any pass: the frame's sets stay.
  GetDeviceContext()->frame.descriptor_sets_pinned = true;
  return AllocatePassSet(layout);
}

VkDescriptorSet TemporaryDescriptorSetPool::AllocatePassSet(VkDescriptorSetLayout layout) {
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (layout == VK_NULL_HANDLE) return set;
  return allocate(&layout, 1, &set, "GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet") ? set
                                                                                                          : VK_NULL_HANDLE;
}

void TemporaryDescriptorSetPool::BeforePass() {
  FrameContext& frame = GetDeviceContext()->frame;
  if (frame.descriptor_slot_sets < frame.descriptor_budget.soft_sets || frame.descriptor_sets_pinned) return;
  // Only passes that hold no sets may be open around the one beginning: their recorded
  // work goes to the GPU now, and once it is done the slot's sets are free again.
  if (!CommandContext::SubmitRecordedWork()) return;
  const VulkanState& vulkan = vulkanState();
  if (vulkanQueueIdleOrQuit(vulkan.device->logical_device, vulkan.graphics_queue, UINT64_MAX) != VK_SUCCESS)
    return;  // the GPU may still read them (the program is ending)
  frame.ResetSlotDescriptors();
  ++frame.descriptor_recycles;
}

VkDescriptorSet TemporaryDescriptorSetPool::UnwrittenSet(VkDescriptorSetLayout layout) {
  // Nothing is ever written into it, so one per layout serves the whole frame.
  constexpr uint64_t kUnwritten = 0;
  VkDescriptorSet set = FindShared(layout, kUnwritten);
  if (set) return set;
  set = AllocatePassSet(layout);
  if (set) RememberShared(layout, kUnwritten, set);
  return set;
}

VkDescriptorSet TemporaryDescriptorSetPool::FindShared(VkDescriptorSetLayout layout, uint64_t key) {
  FrameContext& frame = GetDeviceContext()->frame;
  if (frame.shared_sets.size() <= frame.descriptor_slot) return VK_NULL_HANDLE;
  const auto& table = frame.shared_sets[frame.descriptor_slot];
  auto found = table.find(shared_key(layout, key));
  return found == table.end() ? VK_NULL_HANDLE : found->second;
}

void TemporaryDescriptorSetPool::RememberShared(VkDescriptorSetLayout layout, uint64_t key, VkDescriptorSet set) {
  FrameContext& frame = GetDeviceContext()->frame;
  if (frame.shared_sets.size() <= frame.descriptor_slot) frame.shared_sets.resize(frame.descriptor_slot + 1);
  frame.shared_sets[frame.descriptor_slot][shared_key(layout, key)] = set;
}

bool TemporaryDescriptorSetPool::ResolveSets(CommandContext& ctx) {
  const PipelineCacheEntry* entry = ctx.pipeline_entry_;
  if (!entry) return true;
  const size_t own = std::min(ctx.descriptor_sets_.size(), static_cast<size_t>(kSharedArraySet));
  for (size_t i = 0; i < own; ++i) {
    if (ctx.descriptor_sets_[i]) continue;
    const VkDescriptorSetLayout layout = entry->set_layouts[i];
    const uint32_t number = static_cast<uint32_t>(i);
    const bool written = std::any_of(ctx.pending_writes_.begin(), ctx.pending_writes_.end(),
                                     [&](const PendingDescriptorWrite& w) { return w.set_number == number; });
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!written) {
      set = UnwrittenSet(layout);
    } else {
      const uint64_t key = writes_key(ctx.pending_writes_, number);
      set = FindShared(layout, key);
      if (!set) {
        // A refusal is logged as the per-draw allocation's.
        if (allocate(&layout, 1, &set, "GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets")) {
          write_set(ctx.pending_writes_, number, set);
          RememberShared(layout, key, set);
        }
      }
    }
    if (!set) return false;
    ctx.descriptor_sets_[i] = set;
  }
  if (ctx.descriptor_sets_.size() <= static_cast<size_t>(kSharedArraySet) || ctx.descriptor_sets_[kSharedArraySet])
    return true;
  const VkDescriptorSetLayout layout = entry->set_layouts[kSharedArraySet];
  const VkDescriptorSet set = UnwrittenSet(layout);
  if (!set) return false;
  ctx.descriptor_sets_[kSharedArraySet] = set;
  ctx.shared_set_layout_ = layout;
  return true;
}

}  // namespace GFXAPI
