#include "engine/api/descriptor_sets.h"

#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace GFXAPI {

bool TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets(CommandContext& ctx) {
  ctx.descriptor_sets_.clear();
  ctx.names_in_sets_.clear();
  ctx.sets_stale_ = false;
  const PipelineCacheEntry* entry = ctx.pipeline_entry_;
  if (!entry || entry->set_layouts.empty()) return true;
  DeviceContext* device_context = GetDeviceContext();
  FrameContext& frame = device_context->frame;
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = frame.descriptor_pools[frame.descriptor_slot];
  info.descriptorSetCount = static_cast<uint32_t>(entry->set_layouts.size());
  info.pSetLayouts = entry->set_layouts.data();
  std::vector<VkDescriptorSet> sets(entry->set_layouts.size(), VK_NULL_HANDLE);
  const VkResult result = vkAllocateDescriptorSets(vulkanState().device->logical_device, &info, sets.data());
  if (result != VK_SUCCESS) {
    LOG_ERROR_AT("GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets", "vkAllocateDescriptorSets:0x%x",
                 static_cast<unsigned>(result));
    return false;
  }
  ctx.descriptor_sets_ = std::move(sets);
  return true;
}

VkDescriptorSet TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet(VkDescriptorSetLayout layout) {
  FrameContext& frame = GetDeviceContext()->frame;
  if (frame.descriptor_pools.empty() || layout == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = frame.descriptor_pools[frame.descriptor_slot];
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  const VkResult result = vkAllocateDescriptorSets(vulkanState().device->logical_device, &info, &set);
  if (result != VK_SUCCESS) {
    LOG_ERROR_AT("GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet", "vkAllocateDescriptorSets:0x%x",
                 static_cast<unsigned>(result));
    return VK_NULL_HANDLE;
  }
  return set;
}

}  // namespace GFXAPI
