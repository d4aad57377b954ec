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

// where: the logged location of a refusal.
bool allocate(const VkDescriptorSetLayout* layouts, uint32_t count, VkDescriptorSet* out, const char* where) {
  if (count == 0) return true;
  FrameContext& frame = GetDeviceContext()->frame;
  if (frame.descriptor_pools.empty()) return false;
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = frame.descriptor_pools[frame.descriptor_slot];
  info.descriptorSetCount = count;
  info.pSetLayouts = layouts;
  const VkResult result = vkAllocateDescriptorSets(vulkanState().device->logical_device, &info, out);
  if (result != VK_SUCCESS) {
    LOG_ERROR_AT(where, "vkAllocateDescriptorSets:0x%x", static_cast<unsigned>(result));
    return false;
  }
  return true;
}

uint64_t shared_key(VkDescriptorSetLayout layout, uint64_t key) {
  return key ^ (reinterpret_cast<uint64_t>(layout) * 0x9e3779b97f4a7c15ull);
}

}  // namespace

bool TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets(CommandContext& ctx) {
  const VkDescriptorSet kept = ctx.descriptor_sets_.size() > static_cast<size_t>(kSharedArraySet)
                                   ? ctx.descriptor_sets_[kSharedArraySet]
                                   : VK_NULL_HANDLE;
  const VkDescriptorSetLayout kept_layout = ctx.shared_set_layout_;
  ctx.descriptor_sets_.clear();
  ctx.names_in_sets_.clear();
  ctx.sets_stale_ = false;
  ctx.shared_set_layout_ = VK_NULL_HANDLE;
  const PipelineCacheEntry* entry = ctx.pipeline_entry_;
  if (!entry || entry->set_layouts.empty()) return true;
  const uint32_t count = static_cast<uint32_t>(entry->set_layouts.size());
  std::vector<VkDescriptorSet> sets(count, VK_NULL_HANDLE);
  // The sets with bindings below the frame-wide array set, in one call; the empty ones
  // are the frame's one unwritten set of their layout.
  VkDescriptorSetLayout layouts[kSharedArraySet];
  uint32_t numbers[kSharedArraySet];
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kSharedArraySet); ++i) {
    if (entry->empty_set_mask & (1u << i)) {
      sets[i] = UnwrittenSet(entry->set_layouts[i]);
      if (!sets[i]) return false;
      continue;
    }
    layouts[written] = entry->set_layouts[i];
    numbers[written++] = i;
  }
  VkDescriptorSet allocated[kSharedArraySet] = {};
  if (!allocate(layouts, written, allocated, "GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets"))
    return false;
  for (uint32_t k = 0; k < written; ++k) sets[numbers[k]] = allocated[k];
  if (count > static_cast<uint32_t>(kSharedArraySet) && kept && kept_layout == entry->set_layouts[kSharedArraySet]) {
    // What was written into it still holds: it is never written again once made.
    sets[kSharedArraySet] = kept;
    ctx.shared_set_layout_ = kept_layout;
  }
  ctx.descriptor_sets_ = std::move(sets);
  return true;
}

VkDescriptorSet TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet(VkDescriptorSetLayout layout) {
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (layout == VK_NULL_HANDLE) return set;
  return allocate(&layout, 1, &set, "GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet") ? set
                                                                                                          : VK_NULL_HANDLE;
}

VkDescriptorSet TemporaryDescriptorSetPool::UnwrittenSet(VkDescriptorSetLayout layout) {
  // Nothing is ever written into it, so one per layout serves the whole frame.
  constexpr uint64_t kUnwritten = 0;
  VkDescriptorSet set = FindShared(layout, kUnwritten);
  if (set) return set;
  set = AllocateTemporaryDescriptorSet(layout);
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

bool TemporaryDescriptorSetPool::FillEmptySets(CommandContext& ctx) {
  const PipelineCacheEntry* entry = ctx.pipeline_entry_;
  if (!entry || ctx.descriptor_sets_.size() <= static_cast<size_t>(kSharedArraySet) ||
      ctx.descriptor_sets_[kSharedArraySet])
    return true;
  const VkDescriptorSetLayout layout = entry->set_layouts[kSharedArraySet];
  const VkDescriptorSet set = UnwrittenSet(layout);
  if (!set) return false;
  ctx.descriptor_sets_[kSharedArraySet] = set;
  ctx.shared_set_layout_ = layout;
  return true;
}

}  // namespace GFXAPI
