/*
 * Answers what the physical device can do with a Vulkan format and picks formats and usage bits to
 * match. The device queries go through txtFormatFeatures, which asks the driver once per format
 * and then serves the cached answer; the choice of device format, the sRGB twin and the usage
 * filter all build on it. The depth, stencil and texel size helpers are plain tables that need no
 * device. The cache is shared, unguarded state tied to one physical device.
 */
#include "engine/api/texture_format.h"

#include <tsl/robin_map.h>

#include "engine/api/grd_context.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// The entries hold for `device` alone, so the two fields must change together.
struct FeatureCache {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  tsl::robin_map<int32_t, VkFormatFeatureFlags> features;
};

FeatureCache& cache() {
  static FeatureCache c;
  return c;
}

// Wider formats that hold the same channels, for formats the device lacks.
VkFormat nearest_format(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
    case VK_FORMAT_R8G8B8_SRGB: return VK_FORMAT_R8G8B8A8_SRGB;
    case VK_FORMAT_R32G32B32_SFLOAT: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VK_FORMAT_R16G16B16_SFLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// An undefined format has no features, so it answers false here without a check of its own.
bool can_sample(VkFormat format) {
  return (txtFormatFeatures(format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0;
}

}  // namespace

VkFormatFeatureFlags txtFormatFeatures(VkFormat format) {
  VkPhysicalDevice physical = vulkanState().physical_device;
  // Returns before the cache is touched, so a query made while there is no device leaves no zero
  // behind to be served later.
  if (!physical || format == VK_FORMAT_UNDEFINED) return 0;
  FeatureCache& c = cache();
  if (c.device != physical) {
    c.features.clear();
    c.device = physical;
  }
  auto found = c.features.find(static_cast<int32_t>(format));
  if (found != c.features.end()) return found->second;
  VkFormatProperties properties{};
  vkGetPhysicalDeviceFormatProperties(physical, format, &properties);
  // Only the optimal tiling features are kept, so no answer here holds for linear images or
  // buffers.
  c.features[static_cast<int32_t>(format)] = properties.optimalTilingFeatures;
  return properties.optimalTilingFeatures;
}

VkFormat txtDeviceFormat(GFXAPI::ImageType type) {
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(type);
  if (!info) return VK_FORMAT_UNDEFINED;
  VkFormat format = info->vk_format;
  if (can_sample(format)) return format;
  VkFormat wider = nearest_format(format);
  // The wider format is tested too: R8G8B8_UNORM becomes R8G8B8A8_UNORM only if that can be
  // sampled, otherwise the type has no device format.
  return wider != VK_FORMAT_UNDEFINED && can_sample(wider) ? wider : VK_FORMAT_UNDEFINED;
}

// An sRGB format maps to itself. The twin is never widened, so three-channel input gives a
// three-channel twin or none.
VkFormat txtSrgbFormat(VkFormat format) {
  VkFormat twin = VK_FORMAT_UNDEFINED;
  switch (format) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SRGB: twin = VK_FORMAT_R8_SRGB; break;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SRGB: twin = VK_FORMAT_R8G8_SRGB; break;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_R8G8B8_SRGB: twin = VK_FORMAT_R8G8B8_SRGB; break;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB: twin = VK_FORMAT_R8G8B8A8_SRGB; break;
    default: return VK_FORMAT_UNDEFINED;
  }
  return can_sample(twin) ? twin : VK_FORMAT_UNDEFINED;
}

// Keeps a wanted bit only when the table pairs it with a feature the format has. Sampled plus
// storage on a format without storage support leaves sampled; a bit missing from the table, such
// as input attachment, is always dropped.
VkImageUsageFlags txtFilterUsage(VkFormat format, VkImageUsageFlags wanted) {
  const VkFormatFeatureFlags features = txtFormatFeatures(format);
  struct Need {
    VkImageUsageFlagBits usage;
    VkFormatFeatureFlags feature;
  };
  static constexpr Need kNeeds[] = {
      {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT},
      {VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_TRANSFER_DST_BIT},
      {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
      {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
      {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
      {VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT},
  };
  VkImageUsageFlags usage = 0;
  for (const Need& need : kNeeds)
    if ((wanted & need.usage) && (features & need.feature)) usage |= need.usage;
  return usage;
}

// Forgetting the device matters as well: a later one could reuse the same handle value, which the
// comparison in txtFormatFeatures cannot tell apart.
void txtFormatReset() {
  cache().features.clear();
  cache().device = VK_NULL_HANDLE;
}

bool txtFormatIsDepth(VkFormat format) {
  return format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// The combined depth and stencil format answers true both here and in txtFormatIsDepth.
bool txtFormatHasStencil(VkFormat format) {
  return format == VK_FORMAT_D32_SFLOAT_S8_UINT || format == VK_FORMAT_S8_UINT;
}

bool txtFormatIsStencilOnly(VkFormat format) { return format == VK_FORMAT_S8_UINT; }

uint32_t txtFormatTexelBytes(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SRGB:
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_S8_UINT: return 1;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SRGB:
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R16_UINT: return 2;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_R8G8B8_SRGB: return 3;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_E5B9G9R9_UFLOAT_PACK32: return 4;
    case VK_FORMAT_R16G16B16_SFLOAT: return 6;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32_UINT: return 8;
    case VK_FORMAT_R32G32B32_SFLOAT: return 12;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    // Zero means no single texel size is listed, which includes D32_SFLOAT_S8_UINT, so check
    // before dividing by it.
    default: return 0;
  }
}
