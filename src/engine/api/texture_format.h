#pragma once
// What the device can do with each pixel format, for texture creation and views.
// - A type's device format is its table format when the device can sample it with
//   optimal tiling, else the nearest format it can (three channels widen to four:
//   rgb8 to rgba8, rgb32f to rgba32f), else VK_FORMAT_UNDEFINED: such a texture is
//   not made.
// - Usage bits a format does not support on this device are dropped before an image
//   or a view is created, so images never ask for what the device lacks (an rgb9e5
//   image gets no storage or attachment use where those features are missing).
// - Features are queried once per format and kept until the device changes.
// - Main thread only.
#include <vulkan/vulkan.h>

#include "engine/api/image/image_types.h"

// Optimal-tiling features of a format on the current device (0 without a device).
VkFormatFeatureFlags txtFormatFeatures(VkFormat format);
// The format a texture of the type has on this device; VK_FORMAT_UNDEFINED when the
// device has nothing close enough (or the type is invalid).
VkFormat txtDeviceFormat(GFXAPI::ImageType type);
// The sRGB twin of an 8-bit UNORM format (sRGB formats answer themselves);
// VK_FORMAT_UNDEFINED for formats without one or a twin the device cannot sample.
VkFormat txtSrgbFormat(VkFormat format);
// The subset of the wanted usage that the format's features allow.
VkImageUsageFlags txtFilterUsage(VkFormat format, VkImageUsageFlags wanted);
// Forgets the cached features (the device went away).
void txtFormatReset();

// Bytes of one texel of the formats textures are made in; 0 for others (and for the
// combined depth-stencil format, which has no single texel size).
uint32_t txtFormatTexelBytes(VkFormat format);

// Aspect helpers on the device format.
bool txtFormatIsDepth(VkFormat format);    // D32 and D32 with stencil
bool txtFormatHasStencil(VkFormat format); // D32 with stencil and stencil only
bool txtFormatIsStencilOnly(VkFormat format);
