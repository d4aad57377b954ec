#pragma once
// Textures: every GPU image of the program, held by components through a handle
// (`GFXAPI::Texture`) whose integer id keys one global map of image records
// (`GFXAPI::TextureImage`).
// - Ids come from one counter starting at 1 and are never reused; a handle takes a
//   fresh id every time an image is made for it.
// - A record owns its VkImage, its memory and its view cache. Views are made once per
//   key and live as long as the image.
// - The record's layout and access fields (and, for formats with stencil, the stencil
//   aspect's own pair) are the only record of the image's state: every barrier reads
//   them as the state before and writes the new state back. Beside them each aspect
//   keeps its last accesses (gpu_access.h), from which binds and transfers emit the
//   barriers their accesses need.
// - Formats follow the device (texture_format.h): a type the device cannot sample is
//   made in the nearest format it can, or not at all (creation answers null / false,
//   with an error in the log); usage bits the format does not support are dropped.
// - txtRelease queues the id on the current release slot of the device context; the
//   image is destroyed when that slot is begun again, three frames later, after the
//   GPU is done with it. The handle itself is freed at once.
// - Requests that break the rules (unknown ids, bad kinds, incompatible view formats)
//   log an error and answer null or false; nothing aborts.
// - Main thread only; the map, the counters and the pool are unguarded.
#include <vulkan/vulkan.h>
#include <tsl/robin_map.h>

#include <cstdint>
#include <string>

#include "engine/api/gpu_access.h"
#include "engine/api/image/image_types.h"

struct VmaAllocation_T;

namespace GFXAPI {

struct Image;

// Texture kinds of the handle.
inline constexpr int32_t TEXTURE_KIND_2D = 1;
inline constexpr int32_t TEXTURE_KIND_CUBE = 2;
inline constexpr int32_t TEXTURE_KIND_VOLUME = 3;

// The handle components hold; created by txtCreate (or filled by hand and given to
// txtCreateImage), freed by txtRelease.
struct Texture {
  int32_t id = 0;  // 0: no image
  int32_t layers = 1;  // 6 for a cube
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t depth = 1;  // depth of a volume
  int32_t mips = 1;
  int32_t kind = TEXTURE_KIND_2D;
  ImageType type = 0;
  bool srgb_content = false;  // set with srgb by the image loaders
  bool srgb = false;          // read when the image is made: sampling-only image with an sRGB view
  // Rows stored bottom-up: shaders told it mirror their sampling. Clear on every texture
  // the program creates.
  bool flip_y = false;
  std::string name;
};

// Layered lookup tables (2D arrays).
struct TextureArray {
  int32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t layers = 1;
  int32_t mips = 1;
  ImageType type = 0;
  bool srgb = false;
  std::string name;
};

// View flag bits of TextureViewDesc::flags.
inline constexpr int32_t VIEW_IDENTITY = 0x1;     // storage images and attachments; not with 4 or 8
inline constexpr int32_t VIEW_SRGB = 0x2;         // the sRGB twin, sampling only
inline constexpr int32_t VIEW_ALPHA_ONE = 0x4;    // alpha reads as one
inline constexpr int32_t VIEW_ALPHA_TO_RGB = 0x8; // red, green and blue read alpha
inline constexpr int32_t VIEW_CACHED = 0x10;      // on every key txtGetView stores
inline constexpr int32_t VIEW_DEPTH = 0x20;       // key of the depth view
inline constexpr int32_t VIEW_STENCIL = 0x40;     // key of the stencil view

struct TextureViewDesc {
  int32_t base_mip = 0;
  int32_t mip_count = 1;
  int32_t layer = -1;  // -1: all layers
  int32_t flags = 0;
  ImageType type_override = -1;  // -1: the texture's own format
};

// The view cache key: the description without the type override (the first view made
// for a key serves every later request with that key).
struct TextureViewKey {
  int32_t base_mip = 0;
  int32_t mip_count = 0;
  int32_t layer = -1;
  int32_t flags = 0;
  bool operator==(const TextureViewKey&) const = default;
};

struct TextureViewKeyHash {
  size_t operator()(const TextureViewKey& key) const {
    uint32_t h = static_cast<uint32_t>(key.flags) * 7u + static_cast<uint32_t>(key.base_mip) * 37u +
                 static_cast<uint32_t>(key.layer) * 117u + static_cast<uint32_t>(key.mip_count) * 173u;
    return h;
  }
};

// The Vulkan side of a texture; owned by the texture map.
struct TextureImage {
  int32_t id = 0;
  uint32_t mips = 1;
  uint32_t width = 0, height = 0, depth = 1;
  int32_t layers = 1;
  VkFormat format = VK_FORMAT_UNDEFINED;  // the device format of the type (see texture_format.h)
  VkImage image = VK_NULL_HANDLE;
  VmaAllocation_T* allocation = nullptr;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;          // colour or depth aspect
  VkImageLayout stencil_layout = VK_IMAGE_LAYOUT_UNDEFINED;  // stencil aspect
  VkAccessFlags access = 0;
  VkAccessFlags stencil_access = 0;
  // The accesses since the last barrier, per aspect (gpu_access.h): what the next one
  // must wait for.
  GpuAccessState hazards;
  GpuAccessState stencil_hazards;
  bool srgb = false;
  bool cube = false;
  bool volume = false;
  tsl::robin_map<TextureViewKey, VkImageView, TextureViewKeyHash> views;
  std::string name;

  ImageType type = 0;             // the handle's type
  VkImageUsageFlags usage = 0;    // what the image was created with, after format filtering
  VkDeviceSize memory_bytes = 0;  // size of its memory block
};

}  // namespace GFXAPI

// The record of a live id; an unknown id logs an error and answers null.
GFXAPI::TextureImage* txtGet(int32_t id);
// The record of an id, or null without a log line (ids that may have gone).
GFXAPI::TextureImage* txtFind(int32_t id);

// A new texture with one mip, depth 1, one layer (six for a cube) and its image made;
// null (nothing left) when the image cannot be made.
GFXAPI::Texture* txtCreate(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                           GFXAPI::ImageType type);
// As txtCreate with the full mip chain: floor(log2(max(width, height))) + 1 levels.
GFXAPI::Texture* txtCreateWithMips(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                                   GFXAPI::ImageType type);
// A volume texture (kind 3, one layer) of the given size, type and mip count, its image
// and default views made, then named. Volumes whose three sides differ log the warning
// "3d textures with non-equal dimensions might be problematic!" first (some filters
// and mip chains assume cubes). Null when the image cannot be made.
GFXAPI::Texture* txtCreateWithMips3D(const std::string& name, uint32_t width, uint32_t height, uint32_t depth,
                                     GFXAPI::ImageType type, int32_t mips);
// Levels of a full chain for the size (the logarithm in single precision).
int32_t txtFullMipCount(uint32_t width, uint32_t height);

// Makes the GPU image for the handle's current fields under a fresh id (written back
// into the handle) with its default views. The handle's id must not be live. False
// (the handle's id left as it was) when the image cannot be made.
bool txtCreateImage(GFXAPI::Texture* texture);
// The same for a 2D array.
bool txtCreateArrayImage(GFXAPI::TextureArray* texture);

// A view from the cache, or made and cached; null when the description is refused or
// asks for an sRGB view of a format without an sRGB twin. Depth formats always get a
// 2D depth-aspect view of layer 0 and the description's base mip.
VkImageView txtGetView(int32_t id, const GFXAPI::TextureViewDesc& desc);
// The stencil-aspect view of one mip (layer 0) of a format with stencil, cached under
// {mip, 1, -1, 0x41}; null for other formats.
VkImageView txtGetStencilView(int32_t id, int32_t mip);

// The view of both aspects of one mip (layer 0) of a depth format with stencil, as the
// depth/stencil attachment of a pass that uses the stencil; cached under
// {mip, 1, -1, 0x61}; null for other formats.
VkImageView txtGetDepthStencilView(int32_t id, int32_t mip);

// Names the handle, its record and (with debug utils) the VkImage.
void txtSetName(GFXAPI::Texture* texture, const std::string& name);
// Names the record and (with debug utils) the VkImage.
void txtSetDebugName(int32_t id, const std::string& name);

// Queues the image for destruction three frames later and frees the handle; nothing for null.
void txtRelease(GFXAPI::Texture* texture);
// Destroys a released texture's image; run when its frame slot comes round again.
// Ids no longer in the map are skipped.
void txtDestroyImage(int32_t id);

// A pooled 2D texture of that size and type, marked in use (made when none is free).
GFXAPI::Texture* txtGetCached(uint32_t width, uint32_t height, GFXAPI::ImageType type);
// Gives a pooled texture back; nothing for a texture the pool does not hold.
void txtReturnCached(GFXAPI::Texture* texture);
// Gives every pooled texture back (the frame driver, at the start of every frame).
void txtMarkAllCachedFree();
struct TexturePoolUsage {
  uint32_t entries = 0;
  uint32_t entries_in_use = 0;
  uint64_t bytes = 0;
  uint64_t bytes_in_use = 0;
};
// Pooled textures and their memory, in use and in total.
TexturePoolUsage txtGetCachedUsage();

// The shared 2 x 2 white rgba8 texture "txtFallbackWhite", made at the first call.
GFXAPI::Texture* txtGetFallbackWhite();

// Destroys every texture, the pool and the fallback (the device is going away; tests
// bring devices up and down). Ids keep counting.
void txtShutdown();
