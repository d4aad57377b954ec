#pragma once
// The numbered pixel formats every CPU image and GPU texture carries.
// - `GFXAPI::ImageType` is a plain signed number; 1 to 23 are valid, 0 and anything
//   else are not. The table below is the one source of each format's names, CPU pixel
//   size, Vulkan format and aspects; texture creation, attachments and the shader
//   reflection all read it.
// - The lookups are pure and safe from any thread; the three that log (bytes,
//   internal name, integer) do so for an invalid type and answer a harmless default.
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string_view>

namespace GFXAPI {

using ImageType = int32_t;

inline constexpr ImageType IMG_RGBA8 = 1;
inline constexpr ImageType IMG_DEPTH_UNUSED = 2;  // a depth format nothing creates
inline constexpr ImageType IMG_DEPTH32F = 3;
inline constexpr ImageType IMG_DEPTH32F_STENCIL8 = 4;
inline constexpr ImageType IMG_RGB8 = 5;
inline constexpr ImageType IMG_RGB32F = 6;
inline constexpr ImageType IMG_RGB16F = 7;  // three halves on the CPU, four channels on the GPU
inline constexpr ImageType IMG_RGBA32F = 8;
inline constexpr ImageType IMG_RGBA16F = 9;
inline constexpr ImageType IMG_R8 = 10;
inline constexpr ImageType IMG_R16F = 11;
inline constexpr ImageType IMG_R32F = 12;
inline constexpr ImageType IMG_RG8 = 13;
inline constexpr ImageType IMG_RG32F = 14;
inline constexpr ImageType IMG_RG16F = 15;
inline constexpr ImageType IMG_RGBA8UI = 16;
inline constexpr ImageType IMG_RGBA16UI = 17;
inline constexpr ImageType IMG_RG32UI = 18;
inline constexpr ImageType IMG_R32UI = 19;
inline constexpr ImageType IMG_R16UI = 20;
inline constexpr ImageType IMG_R8UI = 21;
inline constexpr ImageType IMG_STENCIL8 = 22;
inline constexpr ImageType IMG_RGB9E5 = 23;

inline constexpr ImageType IMG_TYPE_FIRST = 1;
inline constexpr ImageType IMG_TYPE_LAST = 23;

// One row of the format table.
struct ImageTypeInfo {
  ImageType type;
  const char* name;         // internal name, for log lines and editor views
  const char* shader_name;  // storage-image format qualifier; nullptr when the type has none
  int bytes;                // size of one pixel of a CPU image
  VkFormat vk_format;       // format of the GPU image
  bool integer;             // integer (non-normalised) channels: no blending, no filtering
  bool depth;               // has a depth aspect (types 2 to 4)
  bool stencil;             // has a stencil aspect (types 4 and 22)
};

// The table row of a valid type, nullptr for an invalid one (nothing logged).
const ImageTypeInfo* imgFindImageTypeInfo(ImageType type);

// Size of one CPU pixel; an invalid type logs "Unknown image type used:0x%x" and answers 1.
int imgBytesForImageType(ImageType type);
// Internal name; an invalid type logs "Invalid image type:0x%x (%d)" and answers "<unsupported>".
const char* imgGetInternalImageTypeName(ImageType type);
// Integer format?; an invalid type logs "Invalid image type:0x%x (%d)" and answers false.
bool imgIsImageTypeInteger(ImageType type);
// Shader name; "<unknown>" for a type without one or an invalid type (nothing logged).
const char* imgGetImageTypeName(ImageType type);
// Inverse of the shader name (exact, case-sensitive); -1 for an unknown name.
ImageType imgGetImageTypeFromName(std::string_view name);

}  // namespace GFXAPI
