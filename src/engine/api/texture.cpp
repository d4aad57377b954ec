/*
 * Creates, views, pools and destroys the device's textures. Callers hold handles that refer to an
 * image by id; the Vulkan image, its memory and its cached views live in a record in one
 * process-wide map. Creation checks the handle, filters the usage by what the format supports,
 * makes the image and its default views and then enters the record. Other views are made on first
 * request and kept until the record is destroyed. Nothing here takes a lock, and destroying an
 * image is immediate, so a handle whose image may still be in use goes through the deferred list
 * of txtRelease.
 */
#include "engine/api/texture.h"

#include <fmt/format.h>
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_names.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using GFXAPI::TextureImage;
using GFXAPI::TextureViewDesc;
using GFXAPI::TextureViewKey;

// Checked calls of image and view creation report under this file name.
constexpr const char* kSource = "grd_framebuffer";

// The entry owns its handle: a pooled texture goes back through txtReturnCached, and passing it to
// txtRelease would leave a dangling pointer here.
struct PoolEntry {
  GFXAPI::Texture* texture = nullptr;
  bool in_use = false;
};

// Records sit behind unique_ptr, so a pointer from txtFind survives inserts and rehashes of the
// map and goes stale only when its record is destroyed. After txtShutdown the pool is empty and
// the fallback null, so the destructor then has nothing left to delete.
struct TextureState {
  tsl::robin_map<int32_t, std::unique_ptr<TextureImage>> map;
  std::vector<PoolEntry> pool;
  GFXAPI::Texture* fallback_white = nullptr;
  // The pool's and the fallback's handles are owned here: they go with the state at
  // process exit (their images stay with the device, which the program never destroys).
  ~TextureState() {
    for (PoolEntry& entry : pool) delete entry.texture;
    delete fallback_white;
  }
};

TextureState& state() {
  static TextureState s;
  return s;
}

// Never reset: ids stay unique for the life of the process.
int32_t next_texture_id = 1;

bool has_device() {
  return vulkanState().device && vulkanState().device->logical_device && vulkanState().allocator;
}

// What the image is asked to be, before the device's format features filter it.
struct ImageRequest {
  VkImageType image_type = VK_IMAGE_TYPE_2D;
  VkExtent3D extent{1, 1, 1};
  uint32_t layers = 1;
  uint32_t mips = 1;
  VkImageCreateFlags flags = 0;
  VkImageUsageFlags usage = 0;
};

// These sets are wishes, not guarantees: create_vulkan_image drops the bits the format cannot have
// on this device and fails at that step only when sampling is among them.
constexpr VkImageUsageFlags kDepthUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kColourUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                           VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
// No storage or attachment bits, which is why txtGetView refuses identity views of sRGB images.
constexpr VkImageUsageFlags kSrgbUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

bool is_depth_type(GFXAPI::ImageType type) {
  return type == GFXAPI::IMG_DEPTH32F || type == GFXAPI::IMG_DEPTH32F_STENCIL8;
}

VkImageAspectFlags view_aspect(VkFormat format) {
  // A combined format yields depth alone, because a shader may read only one aspect through a
  // view; stencil has its own view from txtGetStencilView.
  if (txtFormatIsStencilOnly(format)) return VK_IMAGE_ASPECT_STENCIL_BIT;
  if (txtFormatIsDepth(format)) return VK_IMAGE_ASPECT_DEPTH_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// The image and its memory. The record carries the size, mips, layers, device format
// and kind flags; the request what the kind asks for. False when anything fails.
bool create_vulkan_image(TextureImage& record, ImageRequest request, VkFormat create_format) {
  const char* func = "txtCreateImage";
  // Filtering comes first because the limits query, the image and record.usage must all see the
  // same bits. A format without storage support, say, still gives an image, only without the
  // storage bit, and create_view later narrows from what is left.
  request.usage = txtFilterUsage(create_format, request.usage);
  if (!(request.usage & VK_IMAGE_USAGE_SAMPLED_BIT)) {
    LOG_ERROR_AT(func, "Texture %s: format %d cannot be sampled on this device", record.name.c_str(),
                 static_cast<int>(create_format));
    return false;
  }

  // Images made with the srgb flag sample only and are otherwise not mutable; listing
  // the sRGB twin as their one other view format is what lets them have their sRGB view.
  VkFormat view_formats[2] = {create_format, txtSrgbFormat(create_format)};
  VkImageFormatListCreateInfo format_list{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
  const bool list_srgb = record.srgb && view_formats[1] != VK_FORMAT_UNDEFINED && view_formats[1] != create_format;
  if (list_srgb) {
    request.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    format_list.viewFormatCount = 2;
    format_list.pViewFormats = view_formats;
  }

  // Asked with the final usage and flags, so the mutable flag added above is covered. The call
  // fails for a combination the device lacks, and the limits mean something only on success, which
  // is why its result is tested first.
  VkImageFormatProperties limits{};
  VkResult supported = vkGetPhysicalDeviceImageFormatProperties(
      vulkanState().physical_device, create_format, request.image_type, VK_IMAGE_TILING_OPTIMAL,
      request.usage, request.flags, &limits);
  if (supported != VK_SUCCESS || request.extent.width > limits.maxExtent.width ||
      request.extent.height > limits.maxExtent.height || request.extent.depth > limits.maxExtent.depth ||
      request.mips > limits.maxMipLevels || request.layers > limits.maxArrayLayers) {
    LOG_ERROR_AT(func, "Texture %s: %ux%ux%u, %u mips, %u layers of format %d is not supported by the device",
                 record.name.c_str(), request.extent.width, request.extent.height, request.extent.depth,
                 request.mips, request.layers, static_cast<int>(create_format));
    return false;
  }

  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.pNext = list_srgb ? &format_list : nullptr;
  info.flags = request.flags;
  info.imageType = request.image_type;
  info.format = create_format;
  info.extent = request.extent;
  info.mipLevels = request.mips;
  info.arrayLayers = request.layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = request.usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  VmaAllocation allocation = nullptr;
  VmaAllocationInfo details{};
  if (!VK_CHECKED(kSource, vmaCreateImage(vulkanState().allocator, &info, &alloc, &record.image,
                                          &allocation, &details)))
    return false;
  record.allocation = allocation;
  record.usage = request.usage;
  record.memory_bytes = details.size;
  return true;
}

VkComponentSwizzle swizzle_from_alpha(bool alpha_to_rgb, VkComponentSwizzle current) {
  return alpha_to_rgb ? VK_COMPONENT_SWIZZLE_A : current;
}

// Decides which views spread red over all four channels. A one-channel format missing from this
// list would read as red with zero green and blue and alpha one, Vulkan's fill for absent
// channels.
bool is_single_channel(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SFLOAT: return true;
    default: return false;
  }
}

// Creates a view; its usage is the image's narrowed to what the view format supports
// (sRGB twins and rgb9e5 only sample). Null on failure.
VkImageView create_view(TextureImage& record, VkImageViewType view_type, VkFormat format,
                        const VkComponentMapping& components, const VkImageSubresourceRange& range) {
  VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  usage.usage = txtFilterUsage(format, record.usage);
  // Vulkan allows no view without usage, so a format that supports none of the image's uses gives
  // null without a log line.
  if (!usage.usage) return VK_NULL_HANDLE;
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.pNext = usage.usage != record.usage ? &usage : nullptr;
  info.image = record.image;
  info.viewType = view_type;
  info.format = format;
  info.components = components;
  info.subresourceRange = range;
  VkImageView view = VK_NULL_HANDLE;
  if (!vulkanQueueQuietForDriver()) return VK_NULL_HANDLE;  // the program is ending
  if (!VK_CHECKED(kSource, vkCreateImageView(vulkanDevice(), &info, nullptr, &view))) return VK_NULL_HANDLE;
  return view;
}

// 2D view of one mip of layer 0 on the depth or the stencil aspect. The mip is the
// key's own (0 for the default views), so a view cached for mip n shows mip n.
VkImageView make_aspect_view(TextureImage& record, VkImageAspectFlags aspect, int32_t mip) {
  if (mip < 0 || static_cast<uint32_t>(mip) >= record.mips) {
    LOG_ERROR_AT("txtGetView", "Texture %s: no mip %d", record.name.c_str(), mip);
    return VK_NULL_HANDLE;
  }
  VkImageSubresourceRange range{aspect, static_cast<uint32_t>(mip), 1, 0, 1};
  VkImageView view = create_view(record, VK_IMAGE_VIEW_TYPE_2D, record.format, VkComponentMapping{}, range);
  if (view) {
    const char* prefix = aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? "StencilView" : "DepthView";
    GFXAPI::SetDebugName(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view),
                         fmt::format("{0}:{1}", prefix, record.name).c_str());
  }
  return view;
}

// Turns a request into a view in steps whose order matters: the override settles the format, the
// sRGB flag may then swap it, and the channel mapping and aspect are chosen from the result, not
// from record.format.
VkImageView make_colour_view(TextureImage& record, const TextureViewDesc& desc, int32_t key_flags) {
  const char* func = "txtGetView";
  // The view's format is the record's; an override may only read an rgb9e5 image as r32ui.
  VkFormat format = record.format;
  if (desc.type_override != -1) {
    VkFormat wanted = txtDeviceFormat(desc.type_override);
    if (wanted != record.format) {
      if (record.format == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32 && wanted == VK_FORMAT_R32_UINT) {
        format = VK_FORMAT_R32_UINT;
      } else {
        LOG_ERROR_AT(func, "Texture %s: a view of type %d does not fit its format", record.name.c_str(),
                     desc.type_override);
        return VK_NULL_HANDLE;
      }
    }
  }
  // An sRGB view reads through the format's sRGB twin; formats without one get no
  // view, without an error.
  if (desc.flags & GFXAPI::VIEW_SRGB) {
    format = txtSrgbFormat(format);
    if (format == VK_FORMAT_UNDEFINED) return VK_NULL_HANDLE;
  }
  // The view type follows the record's shape: volume, whole cube, one layer or an array.
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  // A cube asked for with layer -1 gives a cube view, with layer 3 a 2D view of that face. One
  // layer of an array that has several stays a 2D array view with a single layer, so shaders
  // sample it as an array either way; an array made with just one layer gets a plain 2D view.
  if (record.volume) view_type = VK_IMAGE_VIEW_TYPE_3D;
  else if (record.cube && desc.layer == -1) view_type = VK_IMAGE_VIEW_TYPE_CUBE;
  else if (record.layers == 1 || (record.cube && desc.layer >= 0)) view_type = VK_IMAGE_VIEW_TYPE_2D;
  // Single-channel formats read as grey with their own alpha, unless the view asks for
  // identity; the flags can force alpha to one or spread it over the colour channels.
  VkComponentMapping components{};
  if (!(desc.flags & GFXAPI::VIEW_IDENTITY)) {
    // An R16_SFLOAT texel holding 0.5 thus reads as (0.5, 0.5, 0.5, 0.5); VIEW_ALPHA_ONE then
    // makes it (0.5, 0.5, 0.5, 1).
    if (is_single_channel(format)) components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_R,
                                                 VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R};
    if (desc.flags & GFXAPI::VIEW_ALPHA_ONE) components.a = VK_COMPONENT_SWIZZLE_ONE;
    const bool alpha_to_rgb = desc.flags & GFXAPI::VIEW_ALPHA_TO_RGB;
    components.r = swizzle_from_alpha(alpha_to_rgb, components.r);
    components.g = swizzle_from_alpha(alpha_to_rgb, components.g);
    components.b = swizzle_from_alpha(alpha_to_rgb, components.b);
  }
  // The mips and layers asked for must lie inside the record.
  if (desc.base_mip < 0 || desc.mip_count < 1 ||
      static_cast<uint32_t>(desc.base_mip + desc.mip_count) > record.mips || desc.layer < -1 ||
      desc.layer >= record.layers) {
    LOG_ERROR_AT(func, "Texture %s: mips %d+%d, layer %d are outside its %u mips and %d layers",
                 record.name.c_str(), desc.base_mip, desc.mip_count, desc.layer, record.mips, record.layers);
    return VK_NULL_HANDLE;
  }
  // Starts as layer 0 alone; layer -1 widens it to all layers, any other value moves the start.
  // With five mips, base 3 and count 2 end exactly at 5 and pass the check above, while count 3
  // gives 6 and is refused.
  VkImageSubresourceRange range{view_aspect(format), static_cast<uint32_t>(desc.base_mip),
                                static_cast<uint32_t>(desc.mip_count), 0, 1};
  if (desc.layer == -1) {
    range.layerCount = record.cube ? 6u : static_cast<uint32_t>(record.layers);
  } else {
    range.baseArrayLayer = static_cast<uint32_t>(desc.layer);
  }
  // Created with the usage the view's format allows, and named for the debugger.
  VkImageView view = create_view(record, view_type, format, components, range);
  if (view) {
    GFXAPI::SetDebugName(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view),
                         fmt::format("ColorView:{0} Mip:{1}:{2} Flags:{3}", record.name, desc.base_mip,
                                     desc.mip_count, key_flags)
                             .c_str());
  }
  return view;
}

// A null view is not kept, so the next request for the same key tries again instead of finding a
// failure.
void store_view(TextureImage& record, const TextureViewKey& key, VkImageView view) {
  if (view) record.views[key] = view;
}

// Default views, stored in the new record's cache.
void make_default_views(TextureImage& record, bool array) {
  // A failed default view does not fail the texture: it is merely not stored. Depth images get one
  // view of mip 0, volumes none, and sRGB images a second view through their twin format.
  const int32_t mips = static_cast<int32_t>(record.mips);
  if (txtFormatIsDepth(record.format)) {
    TextureViewKey key{0, 1, -1, array ? GFXAPI::VIEW_IDENTITY : GFXAPI::VIEW_DEPTH | GFXAPI::VIEW_IDENTITY};
    store_view(record, key, make_aspect_view(record, VK_IMAGE_ASPECT_DEPTH_BIT, 0));
    return;
  }
  if (record.volume) return;
  const int32_t cached = array ? 0 : GFXAPI::VIEW_CACHED;
  TextureViewDesc desc{0, mips, -1, cached, -1};
  store_view(record, {0, mips, -1, cached}, make_colour_view(record, desc, cached));
  if (record.srgb) {
    desc.flags = cached | GFXAPI::VIEW_SRGB;
    store_view(record, {0, mips, -1, desc.flags}, make_colour_view(record, desc, desc.flags));
  }
}

// Views go before the image they refer to. Destruction is immediate, so no submitted work may
// still use the image; txtRelease defers for that reason.
void destroy_record(TextureImage& record) {
  if (!has_device()) return;
  // A program that is ending leaves the views to the process's end.
  if (!record.views.empty() && vulkanQueueQuietForDriver())
    for (auto& [key, view] : record.views) vkDestroyImageView(vulkanDevice(), view, nullptr);
  record.views.clear();
  if (record.image) vmaDestroyImage(vulkanState().allocator, record.image, record.allocation);
  record.image = VK_NULL_HANDLE;
  record.allocation = nullptr;
}

// Shared by both creation paths: validates, makes the image and views, enters the record.
int32_t create_record(std::unique_ptr<TextureImage> record, const ImageRequest& request, VkFormat create_format,
                      bool array) {
  // Returns 0 on failure, which is no valid id, as ids start at 1. The id is drawn only once the
  // image exists, so failed creations leave neither a gap in the ids nor a map entry.
  if (!create_vulkan_image(*record, request, create_format)) return 0;
  record->id = next_texture_id++;
  make_default_views(*record, array);
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(record->image), record->name.c_str());
  int32_t id = record->id;
  state().map[id] = std::move(record);
  return id;
}

// A volume's chain follows its largest side: pass it as depth (1 for other kinds).
bool check_new_handle(int32_t id, const std::string& name, uint32_t width, uint32_t height, int32_t mips,
                      GFXAPI::ImageType type, uint32_t depth = 1) {
  const char* func = "txtCreateImage";
  if (!has_device()) {
    LOG_ERROR_AT(func, "Texture %s: no device", name.c_str());
    return false;
  }
  // Id 0 marks a handle without an image. A non-zero id is accepted once its record is gone, so a
  // handle can be used again after txtDestroyImage and gets a fresh id; with a live record, the
  // old image would lose its handle.
  if (id != 0 && state().map.contains(id)) {
    LOG_ERROR_AT(func, "Texture %s: id %d still has an image", name.c_str(), id);
    return false;
  }
  if (!GFXAPI::imgFindImageTypeInfo(type)) {
    LOG_ERROR_AT(func, "Texture %s: invalid image type %d", name.c_str(), type);
    return false;
  }
  // The tests for zero must come before txtFullMipCount, whose logarithm has no usable value for
  // 0. A 256x64 texture may have up to 9 mips, and a 32x32x64 volume up to 7, counted from its
  // depth.
  if (width == 0 || height == 0 || depth == 0 || mips < 1 ||
      mips > txtFullMipCount(std::max(width, depth), std::max(height, depth))) {
    LOG_ERROR_AT(func, "Texture %s: invalid size %ux%u with %d mips", name.c_str(), width, height, mips);
    return false;
  }
  return true;
}

}  // namespace

// Quiet lookup for callers that can expect a missing id; txtGet is the one that logs. The map
// keeps ownership, so the pointer must not be held across a destroy of that id.
GFXAPI::TextureImage* txtFind(int32_t id) {
  auto found = state().map.find(id);
  return found == state().map.end() ? nullptr : found->second.get();
}

GFXAPI::TextureImage* txtGet(int32_t id) {
  GFXAPI::TextureImage* record = txtFind(id);
  if (!record) LOG_ERROR("Unknown texture id %d", id);
  return record;
}

int32_t txtFullMipCount(uint32_t width, uint32_t height) {
  // The fraction is cut off, so 1920x1080 gives log2(1920), about 10.9, hence 10 + 1 = 11 mips; a
  // 1x1 texture gives 1. At least one side must be non-zero.
  return static_cast<int32_t>(std::log2(static_cast<float>(std::max(width, height)))) + 1;
}

// Makes the image a handle describes. The handle's id and layer count are written only at the end,
// so a failed call leaves the handle as it was.
bool txtCreateImage(GFXAPI::Texture* texture) {
  const char* func = "txtCreateImage";
  if (!texture) return false;
  // A depth below 1 counts as 1 for a volume, and the depth field is ignored for other kinds. The
  // same clamp fills record->depth below, so check and image agree.
  const uint32_t depth =
      texture->kind == GFXAPI::TEXTURE_KIND_VOLUME ? static_cast<uint32_t>(std::max(texture->depth, 1)) : 1u;
  if (!check_new_handle(texture->id, texture->name, texture->width, texture->height, texture->mips, texture->type,
                        depth))
    return false;
  if (texture->kind < GFXAPI::TEXTURE_KIND_2D || texture->kind > GFXAPI::TEXTURE_KIND_VOLUME) {
    LOG_ERROR_AT(func, "Texture %s: invalid kind %d", texture->name.c_str(), texture->kind);
    return false;
  }
  const bool cube = texture->kind == GFXAPI::TEXTURE_KIND_CUBE;
  const bool volume = texture->kind == GFXAPI::TEXTURE_KIND_VOLUME;
  if (cube && texture->width != texture->height) {
    LOG_ERROR_AT(func, "Texture %s: a cube needs square faces", texture->name.c_str());
    return false;
  }
  VkFormat format = txtDeviceFormat(texture->type);
  if (format == VK_FORMAT_UNDEFINED) {
    LOG_ERROR_AT(func, "Texture %s: the device has no format for image type %s", texture->name.c_str(),
                 GFXAPI::imgGetInternalImageTypeName(texture->type));
    return false;
  }
  if (volume && (txtFormatIsDepth(format) || txtFormatHasStencil(format))) {
    // A depth volume would have no usage at all (and no device makes 3D depth images).
    LOG_ERROR_AT(func, "Texture %s: volumes of depth and stencil types are not supported", texture->name.c_str());
    return false;
  }

  auto record = std::make_unique<TextureImage>();
  record->mips = static_cast<uint32_t>(texture->mips);
  record->width = texture->width;
  record->height = texture->height;
  record->depth = volume ? static_cast<uint32_t>(std::max(texture->depth, 1)) : 1u;
  record->layers = cube ? 6 : 1;
  record->format = format;
  record->srgb = texture->srgb;
  record->cube = cube;
  record->volume = volume;
  record->name = texture->name;
  record->type = texture->type;

  ImageRequest request;
  request.image_type = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  request.extent = {record->width, record->height, record->depth};
  request.layers = static_cast<uint32_t>(record->layers);
  request.mips = record->mips;
  // record->format stays the format that views normally read through, while create_format is what
  // the image is made with. They differ just for rgb9e5 volumes, and the mutable flag set below is
  // what permits views of both formats.
  VkFormat create_format = format;
  if (texture->srgb) {
    request.usage = kSrgbUsage;
    request.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  } else {
    const bool depth = is_depth_type(texture->type);
    request.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | (cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0);
    if (volume) {
      request.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
      // Compute passes write packed values through an r32ui view; samplers read rgb9e5.
      if (format == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32) create_format = VK_FORMAT_R32_UINT;
    } else {
      request.usage = depth ? kDepthUsage : kColourUsage;
      // Plain 2D textures without the srgb flag are the one case that can be the source of a copy
      // or blit; cubes, volumes, arrays and sRGB images are not given this bit.
      if (!cube) request.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }
  }
  int32_t id = create_record(std::move(record), request, create_format, false);
  if (!id) return false;
  texture->id = id;
  texture->layers = cube ? 6 : 1;
  return true;
}

// The array counterpart of txtCreateImage: the layer count comes from the handle, and the layers
// share one 2D size, so check_new_handle runs with its default depth of 1. Here too the id is
// written only on success.
bool txtCreateArrayImage(GFXAPI::TextureArray* texture) {
  if (!texture) return false;
  if (!check_new_handle(texture->id, texture->name, texture->width, texture->height, texture->mips, texture->type))
    return false;
  VkFormat format = txtDeviceFormat(texture->type);
  if (format == VK_FORMAT_UNDEFINED || texture->layers < 1) {
    LOG_ERROR_AT("txtCreateArrayImage", "Texture %s: no format for image type %s or no layers",
                 texture->name.c_str(), GFXAPI::imgGetInternalImageTypeName(texture->type));
    return false;
  }
  auto record = std::make_unique<TextureImage>();
  record->mips = static_cast<uint32_t>(texture->mips);
  record->width = texture->width;
  record->height = texture->height;
  record->layers = texture->layers;
  record->format = format;
  record->srgb = texture->srgb;
  record->name = texture->name;
  record->type = texture->type;

  ImageRequest request;
  request.extent = {texture->width, texture->height, 1};
  request.layers = static_cast<uint32_t>(texture->layers);
  request.mips = record->mips;
  if (texture->srgb) {
    request.usage = kSrgbUsage;
  } else {
    request.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    request.usage = is_depth_type(texture->type) ? kDepthUsage : kColourUsage;
  }
  int32_t id = create_record(std::move(record), request, format, true);
  if (!id) return false;
  texture->id = id;
  return true;
}

GFXAPI::Texture* txtCreateWithMips(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                                   GFXAPI::ImageType type) {
  // The unique_ptr frees the handle on failure; on success release() passes it to the caller, who
  // gives it back with txtRelease.
  auto texture = std::make_unique<GFXAPI::Texture>();
  texture->kind = kind;
  texture->width = width;
  texture->height = height;
  texture->type = type;
  texture->layers = kind == GFXAPI::TEXTURE_KIND_CUBE ? 6 : 1;
  // A zero side takes 1 to keep it away from the logarithm; txtCreateImage then rejects the size
  // and null is returned.
  texture->mips = width && height ? txtFullMipCount(width, height) : 1;
  texture->name = name;
  if (!txtCreateImage(texture.get())) return nullptr;
  txtSetName(texture.get(), name);
  return texture.release();
}

GFXAPI::Texture* txtCreateWithMips3D(const std::string& name, uint32_t width, uint32_t height, uint32_t depth,
                                     GFXAPI::ImageType type, int32_t mips) {
  if (width != height || height != depth)
    LOG_WARNING_AT("GFXAPI::txtCreateWithMips3D", "3d textures with non-equal dimensions might be problematic!");
  auto texture = std::make_unique<GFXAPI::Texture>();
  texture->kind = GFXAPI::TEXTURE_KIND_VOLUME;
  texture->width = width;
  texture->height = height;
  texture->depth = static_cast<int32_t>(depth);
  texture->type = type;
  texture->layers = 1;
  texture->mips = mips;
  texture->name = name;
  if (!txtCreateImage(texture.get())) return nullptr;
  txtSetName(texture.get(), name);
  return texture.release();
}

GFXAPI::Texture* txtCreate(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                           GFXAPI::ImageType type) {
  auto texture = std::make_unique<GFXAPI::Texture>();
  texture->kind = kind;
  texture->width = width;
  texture->height = height;
  texture->type = type;
  texture->layers = kind == GFXAPI::TEXTURE_KIND_CUBE ? 6 : 1;
  texture->name = name;
  if (!txtCreateImage(texture.get())) return nullptr;
  txtSetName(texture.get(), name);
  return texture.release();
}

VkImageView txtGetView(int32_t id, const GFXAPI::TextureViewDesc& desc) {
  const char* func = "txtGetView";
  TextureImage* record = txtGet(id);
  if (!record) return VK_NULL_HANDLE;
  if ((desc.flags & GFXAPI::VIEW_IDENTITY) && record->srgb) {
    LOG_ERROR_AT(func, "Texture %s: an sRGB image has no storage or attachment view", record->name.c_str());
    return VK_NULL_HANDLE;
  }
  // Storage and attachment views must have the identity mapping in Vulkan, so a swizzle flag
  // beside VIEW_IDENTITY cannot be met.
  if ((desc.flags & GFXAPI::VIEW_IDENTITY) && (desc.flags & (GFXAPI::VIEW_ALPHA_ONE | GFXAPI::VIEW_ALPHA_TO_RGB))) {
    LOG_ERROR_AT(func, "Texture %s: an identity view cannot swizzle (flags 0x%x)", record->name.c_str(),
                 static_cast<unsigned>(desc.flags));
    return VK_NULL_HANDLE;
  }
  // VIEW_CACHED is set in the key whether or not the caller gave it, so both spellings share one
  // view. The whole-chain view made along with a 2D or cube colour texture has that flag too, so a
  // first plain request already finds it.
  TextureViewKey key{desc.base_mip, desc.mip_count, desc.layer, desc.flags | GFXAPI::VIEW_CACHED};
  auto found = record->views.find(key);
  if (found != record->views.end()) return found->second;
  VkImageView view = txtFormatIsDepth(record->format) ? make_aspect_view(*record, VK_IMAGE_ASPECT_DEPTH_BIT, desc.base_mip)
                                                      : make_colour_view(*record, desc, key.flags);
  store_view(*record, key, view);
  return view;
}

VkImageView txtGetStencilView(int32_t id, int32_t mip) {
  TextureImage* record = txtGet(id);
  if (!record || !txtFormatHasStencil(record->format)) return VK_NULL_HANDLE;
  // The aspect flags keep the stencil view and the combined view of one mip apart in the record's
  // single map.
  TextureViewKey key{mip, 1, -1, GFXAPI::VIEW_STENCIL | GFXAPI::VIEW_IDENTITY};
  auto found = record->views.find(key);
  if (found != record->views.end()) return found->second;
  VkImageView view = make_aspect_view(*record, VK_IMAGE_ASPECT_STENCIL_BIT, mip);
  store_view(*record, key, view);
  return view;
}

VkImageView txtGetDepthStencilView(int32_t id, int32_t mip) {
  TextureImage* record = txtGet(id);
  if (!record || !txtFormatIsDepth(record->format) || !txtFormatHasStencil(record->format)) return VK_NULL_HANDLE;
  TextureViewKey key{mip, 1, -1, GFXAPI::VIEW_DEPTH | GFXAPI::VIEW_STENCIL | GFXAPI::VIEW_IDENTITY};
  auto found = record->views.find(key);
  if (found != record->views.end()) return found->second;
  // Both aspects together serve as an attachment; shaders need one of the single-aspect views.
  VkImageView view = make_aspect_view(*record, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, mip);
  store_view(*record, key, view);
  return view;
}

void txtSetDebugName(int32_t id, const std::string& name) {
  TextureImage* record = txtFind(id);
  if (!record) return;
  record->name = name;
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(record->image), name.c_str());
}

void txtSetName(GFXAPI::Texture* texture, const std::string& name) {
  if (!texture) return;
  texture->name = name;
  txtSetDebugName(texture->id, name);
}

void txtRelease(GFXAPI::Texture* texture) {
  if (!texture) return;
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  if (texture->id != 0) {
    // Work already submitted may still read the image, so its id waits in the current slot's list;
    // the handle itself is deleted at once, and the caller's pointer is dead on return.
    if (ctx->release_slot < ctx->deferred_texture_releases.size())
      ctx->deferred_texture_releases[ctx->release_slot].push_back(texture->id);
    else
      txtDestroyImage(texture->id);  // no frame slots: nothing can still be using it
  }
  delete texture;
}

// An id with no record is ignored, so a second destroy of the same id does nothing. The device
// objects go first, as erasing the record alone would leak them.
void txtDestroyImage(int32_t id) {
  auto found = state().map.find(id);
  if (found == state().map.end()) return;
  destroy_record(*found->second);
  state().map.erase(found);
}

GFXAPI::Texture* txtGetCached(uint32_t width, uint32_t height, GFXAPI::ImageType type) {
  std::vector<PoolEntry>& pool = state().pool;
  for (PoolEntry& entry : pool) {
    // Size and type must match exactly. Nothing clears a reused texture, so the caller has to
    // overwrite what its last user left in it.
    if (!entry.in_use && entry.texture->width == width && entry.texture->height == height &&
        entry.texture->type == type) {
      entry.in_use = true;
      return entry.texture;
    }
  }
  // The pool size is read before the push, so the first texture is "CachedTexture 0". The pool
  // grows with each request that finds no free match and shrinks only in txtShutdown.
  GFXAPI::Texture* texture =
      txtCreate(fmt::format("CachedTexture {0}", pool.size()), GFXAPI::TEXTURE_KIND_2D, width, height, type);
  if (!texture) return nullptr;
  pool.push_back({texture, true});
  return texture;
}

void txtReturnCached(GFXAPI::Texture* texture) {
  for (PoolEntry& entry : state().pool) {
    if (entry.texture == texture) {
      entry.in_use = false;
      return;
    }
  }
}

void txtMarkAllCachedFree() {
  // Handles given out before this call can be handed to others afterwards, so nobody may go on
  // using one.
  for (PoolEntry& entry : state().pool) entry.in_use = false;
}

// The memory of a pooled texture counts its pixels (bytes per pixel x width x height),
// summed in 64 bits: a pool past 4 GB still adds up.
TexturePoolUsage txtGetCachedUsage() {
  TexturePoolUsage usage;
  for (const PoolEntry& entry : state().pool) {
    const GFXAPI::Texture& texture = *entry.texture;
    // The first factor is widened to 64 bits, so the whole product is. At 4 bytes per pixel,
    // 1920x1080 counts 8,294,400 bytes; further mips and allocation padding are not included.
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(GFXAPI::imgBytesForImageType(texture.type))} *
                           texture.width * texture.height;
    ++usage.entries;
    usage.bytes += bytes;
    if (entry.in_use) {
      ++usage.entries_in_use;
      usage.bytes_in_use += bytes;
    }
  }
  return usage;
}

GFXAPI::TextureImage* txtFindByDebugName(const std::string& name) {
  // Names need not be unique; with duplicates the one met first in the map's hash order is
  // returned, which can be any of them.
  for (auto& [id, record] : state().map) {
    if (record->name == name) return record.get();
  }
  return nullptr;
}

GFXAPI::Texture* txtGetFallbackWhite() {
  TextureState& s = state();
  if (s.fallback_white) return s.fallback_white;
  GFXAPI::Texture* texture = txtCreate("txtFallbackWhite", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_RGBA8);
  if (!texture) return nullptr;
  // Every byte 255: the same pixels an upload of an all-white image writes, and the
  // texture is left where an upload leaves it (transfer destination).
  TextureImage* record = txtGet(texture->id);
  // The clear needs the image in the transfer layout, so the transition is recorded ahead of it.
  // Waiting for the submit means the clear has been dealt with before the texture is shared.
  GFXAPI::FrameContext& frame = GFXAPI::GetDeviceContext()->frame;
  VkCommandBuffer cmd = frame.BeginCommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  AddImageTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
  VkClearColorValue white{{1.0f, 1.0f, 1.0f, 1.0f}};
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &white, 1, &range);
  frame.SubmitCommandBufferAndWait(cmd);
  s.fallback_white = texture;
  return texture;
}

void txtShutdown() {
  TextureState& s = state();
  // Must run while the device and allocator still exist and after the GPU has finished, because
  // destroy_record returns early without a device and its destroys are immediate. Ids go on
  // counting afterwards, so an old id does not come to name a later texture.
  for (auto& [id, record] : s.map) destroy_record(*record);
  s.map.clear();
  for (PoolEntry& entry : s.pool) delete entry.texture;
  s.pool.clear();
  delete s.fallback_white;
  s.fallback_white = nullptr;
  txtFormatReset();
}
