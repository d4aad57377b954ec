/*
 * Turns a fixed table of filtering, addressing and LOD settings into Vulkan samplers and hands
 * them out by number. Once a device exists, samplerInitAll walks the table and stores what
 * samplerCreate returns in one shared record, which samplerGet then only reads. samplerShutdown
 * destroys the handles and resets that record, so it has to run while the logical device is still
 * alive.
 */
#include "engine/api/sampler.h"

#include "engine/api/grd_context.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace GFXAPI {
namespace {

constexpr VkFilter L = VK_FILTER_LINEAR;
constexpr VkFilter N = VK_FILTER_NEAREST;
constexpr VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;
constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
constexpr VkSamplerAddressMode REPEAT = VK_SAMPLER_ADDRESS_MODE_REPEAT;
constexpr VkSamplerAddressMode EDGE = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
constexpr VkSamplerAddressMode BORDER = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
constexpr VkSamplerReductionMode AVG = VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE;
constexpr VkSamplerReductionMode MIN = VK_SAMPLER_REDUCTION_MODE_MIN;

// The row position is the type number, so rows must stay in the order of SamplerType. A max_lod of
// 0 pins sampling to the base level, since minLod is 0 too, while 1000 lies above any real mip
// chain and so leaves the level unlimited.
constexpr SamplerDesc kSamplers[SAMPLER_TYPE_COUNT] = {
    {L, ML, REPEAT, 1000.0f, false, AVG},  // 0
    {L, ML, REPEAT, 0.0f, false, AVG},     // 1
    {N, MN, REPEAT, 0.0f, false, AVG},     // 2
    {L, ML, EDGE, 0.0f, false, AVG},       // 3
    {N, MN, EDGE, 0.0f, false, AVG},       // 4
    {L, ML, EDGE, 1000.0f, false, AVG},    // 5
    {L, ML, REPEAT, 1000.0f, false, AVG},  // 6
    {L, ML, BORDER, 1000.0f, false, AVG},  // 7
    {N, MN, BORDER, 1000.0f, false, AVG},  // 8
    {L, MN, EDGE, 1000.0f, true, AVG},     // 9
    {L, ML, BORDER, 0.0f, false, AVG},     // 10
    {L, ML, BORDER, 0.0f, false, AVG},     // 11
    {L, ML, BORDER, 0.0f, false, MIN},     // 12
};

struct SamplerTable {
  Sampler samplers[SAMPLER_TYPE_COUNT];
  bool created = false;
};

SamplerTable& table() {
  static SamplerTable t;
  return t;
}

// Advances only after a successful creation and is not reset by samplerShutdown: if all thirteen
// succeed and nothing else calls samplerCreate, the first round gets ids 1 to 13 and the next
// starts at 14.
int32_t next_sampler_id = 1;

}  // namespace

const SamplerDesc* samplerGetDesc(int32_t type) {
  return type >= 0 && type < SAMPLER_TYPE_COUNT ? &kSamplers[type] : nullptr;
}

}  // namespace GFXAPI

GFXAPI::Sampler samplerCreate(int32_t type) {
  const GFXAPI::SamplerDesc* desc = GFXAPI::samplerGetDesc(type);
  if (!desc) {
    LOG_ERROR("Invalid sampler type %d", type);
    return {};
  }
  if (!vulkanState().device) {
    LOG_ERROR("No device for sampler type %d", type);
    return {};
  }
  // Linked in through pNext, so it must stay in scope until vkCreateSampler has returned.
  VkSamplerReductionModeCreateInfo reduction{VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO};
  reduction.reductionMode = desc->reduction;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.pNext = &reduction;
  info.magFilter = desc->filter;
  info.minFilter = desc->filter;
  info.mipmapMode = desc->mip_mode;
  info.addressModeU = info.addressModeV = info.addressModeW = desc->address;
  info.mipLodBias = 0.0f;
  info.anisotropyEnable = VK_FALSE;
  info.maxAnisotropy = 1.0f;
  info.compareEnable = desc->compare ? VK_TRUE : VK_FALSE;
  info.compareOp = desc->compare ? VK_COMPARE_OP_GREATER_OR_EQUAL : VK_COMPARE_OP_NEVER;
  info.minLod = 0.0f;
  info.maxLod = desc->max_lod;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  GFXAPI::Sampler sampler;
  VkDevice device = vulkanState().device->logical_device;
  if (!VK_CHECKED("grd_framebuffer", vkCreateSampler(device, &info, nullptr, &sampler.sampler)))
    return {};
  sampler.id = GFXAPI::next_sampler_id++;
  return sampler;
}

// Without a device the table is not marked as created, so a later call tries again.
int32_t samplerInitAll(int32_t type) {
  GFXAPI::SamplerTable& t = GFXAPI::table();
  if (!t.created && vulkanState().device) {
    for (int32_t i = 0; i < GFXAPI::SAMPLER_TYPE_COUNT; ++i) t.samplers[i] = samplerCreate(i);
    t.created = true;
  }
  return type;
}

// A valid type also yields a null handle before samplerInitAll has filled the table.
VkSampler samplerGet(int32_t type) {
  if (type < 0 || type >= GFXAPI::SAMPLER_TYPE_COUNT) return VK_NULL_HANDLE;
  return GFXAPI::table().samplers[type].sampler;
}

void samplerShutdown() {
  GFXAPI::SamplerTable& t = GFXAPI::table();
  if (vulkanState().device && vulkanState().device->logical_device)
    for (GFXAPI::Sampler& s : t.samplers)
      if (s.sampler) vkDestroySampler(vulkanState().device->logical_device, s.sampler, nullptr);
  // Resetting the record also clears created, so samplerInitAll can fill the table again for a new
  // device.
  t = GFXAPI::SamplerTable{};
}
