#pragma once
// The numbered pixel formats every image and texture carries, and the names that
// storage-image format qualifiers use in shaders (also the "image_type" values of
// the shader cache's metadata files). Pure tables: safe from any thread.
#include <cstdint>
#include <string>

namespace GFXAPI {

using ImageType = int32_t;

enum : ImageType {
  IMAGE_TYPE_RGBA8 = 1,
  IMAGE_TYPE_DEPTH_UNUSED = 2,
  IMAGE_TYPE_DEPTH32F = 3,
  IMAGE_TYPE_DEPTH32F_STENCIL8 = 4,
  IMAGE_TYPE_RGB8 = 5,
  IMAGE_TYPE_RGB32F = 6,
  IMAGE_TYPE_RGB16F = 7,
  IMAGE_TYPE_RGBA32F = 8,
  IMAGE_TYPE_RGBA16F = 9,
  IMAGE_TYPE_R8 = 10,
  IMAGE_TYPE_R16F = 11,
  IMAGE_TYPE_R32F = 12,
  IMAGE_TYPE_RG8 = 13,
  IMAGE_TYPE_RG32F = 14,
  IMAGE_TYPE_RG16F = 15,
  IMAGE_TYPE_RGBA8UI = 16,
  IMAGE_TYPE_RGBA16UI = 17,
  IMAGE_TYPE_RG32UI = 18,
  IMAGE_TYPE_R32UI = 19,
  IMAGE_TYPE_R16UI = 20,
  IMAGE_TYPE_R8UI = 21,
  IMAGE_TYPE_STENCIL8 = 22,
  IMAGE_TYPE_RGB9E5 = 23,
};

// The shader name of a type; "<unknown>" for a type without one (depth, stencil,
// rgb9e5, invalid values).
std::string imgGetImageTypeName(ImageType type);
// Inverse of imgGetImageTypeName (exact, case-sensitive); -1 for an unknown name.
ImageType imgGetImageTypeFromName(const std::string& name);

}  // namespace GFXAPI
