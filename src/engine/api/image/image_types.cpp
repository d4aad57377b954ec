/*
 * Answers questions about pixel formats from one constant table whose row number is the type
 * number. Two compile-time checks keep that indexing true, so a lookup is a range test and an
 * array access instead of a search. The by-type queries go through imgFindImageTypeInfo and supply
 * their own fallback when it answers null; only the lookup by name walks the rows. Nothing here is
 * written after compilation, so calls need no order or locking.
 */
#include "engine/api/image/image_types.h"

#include "system/log.h"

namespace GFXAPI {
namespace {

// Indexed by type; row 0 is a placeholder for the invalid type 0.
constexpr ImageTypeInfo kImageTypes[] = {
    {0, "<unsupported>", nullptr, 1, VK_FORMAT_UNDEFINED, false, false, false},
    {IMG_RGBA8, "rgba8", "rgba8", 4, VK_FORMAT_R8G8B8A8_UNORM, false, false, false},
    // Bytes 3 is what the format has always answered; nothing creates a CPU image of it.
    {IMG_DEPTH_UNUSED, "r32f", nullptr, 3, VK_FORMAT_D32_SFLOAT, false, true, false},
    {IMG_DEPTH32F, "r32f", nullptr, 4, VK_FORMAT_D32_SFLOAT, false, true, false},
    {IMG_DEPTH32F_STENCIL8, "<unsupported>", nullptr, 5, VK_FORMAT_D32_SFLOAT_S8_UINT, false, true, true},
    {IMG_RGB8, "rgb8", "rgb8", 3, VK_FORMAT_R8G8B8_UNORM, false, false, false},
    {IMG_RGB32F, "rgb32f", "rgb32f", 12, VK_FORMAT_R32G32B32_SFLOAT, false, false, false},
    {IMG_RGB16F, "rgb16f", "rgb16f", 6, VK_FORMAT_R16G16B16A16_SFLOAT, false, false, false},
    {IMG_RGBA32F, "rgba32f", "rgba32f", 16, VK_FORMAT_R32G32B32A32_SFLOAT, false, false, false},
    {IMG_RGBA16F, "rgba16f", "rgba16f", 8, VK_FORMAT_R16G16B16A16_SFLOAT, false, false, false},
    {IMG_R8, "r8", "r8", 1, VK_FORMAT_R8_UNORM, false, false, false},
    {IMG_R16F, "r16f", "r16f", 2, VK_FORMAT_R16_SFLOAT, false, false, false},
    {IMG_R32F, "r32f", "r32f", 4, VK_FORMAT_R32_SFLOAT, false, false, false},
    {IMG_RG8, "rg8", "rg8", 2, VK_FORMAT_R8G8_UNORM, false, false, false},
    {IMG_RG32F, "rg32f", "rg32f", 8, VK_FORMAT_R32G32_SFLOAT, false, false, false},
    {IMG_RG16F, "rg16f", "rg16f", 4, VK_FORMAT_R16G16_SFLOAT, false, false, false},
    {IMG_RGBA8UI, "rgba8ui", "rgba8ui", 4, VK_FORMAT_R8G8B8A8_UINT, true, false, false},
    {IMG_RGBA16UI, "rgba16ui", "rgba16ui", 8, VK_FORMAT_R16G16B16A16_UINT, true, false, false},
    {IMG_RG32UI, "rg32ui", "rg32ui", 8, VK_FORMAT_R32G32_UINT, true, false, false},
    {IMG_R32UI, "r32ui", "r32ui", 4, VK_FORMAT_R32_UINT, true, false, false},
    {IMG_R16UI, "r16ui", "r16ui", 2, VK_FORMAT_R16_UINT, true, false, false},
    {IMG_R8UI, "r8ui", "r8ui", 1, VK_FORMAT_R8_UINT, true, false, false},
    {IMG_STENCIL8, "r8ui", nullptr, 1, VK_FORMAT_S8_UINT, true, false, true},
    {IMG_RGB9E5, "rgb9e5", nullptr, 4, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, false, false, false},
};
// The array takes its length from its rows, so a type added without a row, or the reverse, stops
// the build: 23 types plus row 0 make 24.
static_assert(sizeof(kImageTypes) / sizeof(kImageTypes[0]) == IMG_TYPE_LAST + 1);

// Catches what the count cannot: two swapped rows keep the length at 24 but would give each type
// the other's size and format.
constexpr bool table_is_indexed_by_type() {
  for (ImageType t = IMG_TYPE_FIRST; t <= IMG_TYPE_LAST; ++t)
    if (kImageTypes[t].type != t) return false;
  return true;
}
static_assert(table_is_indexed_by_type());

}  // namespace

const ImageTypeInfo* imgFindImageTypeInfo(ImageType type) {
  // The type is signed, so the -1 of a failed name lookup is turned away here as well as 0 and 24.
  if (type < IMG_TYPE_FIRST || type > IMG_TYPE_LAST) return nullptr;
  // Points into static storage: it stays valid for the whole run and must not be freed.
  return &kImageTypes[type];
}

int imgBytesForImageType(ImageType type) {
  if (const ImageTypeInfo* info = imgFindImageTypeInfo(type)) return info->bytes;
  LOG_ERROR_AT("GFXAPI::imgBytesForImageType", "Unknown image type used:0x%x",
               static_cast<unsigned>(type));
  return 1;
}

const char* imgGetInternalImageTypeName(ImageType type) {
  // These names are not unique: types 2, 3 and 12 all answer "r32f", and the valid type 4 answers
  // "<unsupported>" without logging.
  if (const ImageTypeInfo* info = imgFindImageTypeInfo(type)) return info->name;
  LOG_ERROR_AT("GFXAPI::imgGetInternalImageTypeName", "Invalid image type:0x%x (%d)",
               static_cast<unsigned>(type), type);
  return "<unsupported>";
}

bool imgIsImageTypeInteger(ImageType type) {
  if (const ImageTypeInfo* info = imgFindImageTypeInfo(type)) return info->integer;
  LOG_ERROR_AT("GFXAPI::imgIsImageTypeInteger", "Invalid image type:0x%x (%d)",
               static_cast<unsigned>(type), type);
  return false;
}

const char* imgGetImageTypeName(ImageType type) {
  const ImageTypeInfo* info = imgFindImageTypeInfo(type);
  return info && info->shader_name ? info->shader_name : "<unknown>";
}

// Rows without a shader name are skipped, so "r32f" finds 12 rather than depth type 2 or 3, and
// "rgb9e5" finds nothing.
ImageType imgGetImageTypeFromName(std::string_view name) {
  for (ImageType t = IMG_TYPE_FIRST; t <= IMG_TYPE_LAST; ++t)
    if (kImageTypes[t].shader_name && name == kImageTypes[t].shader_name) return t;
  return -1;
}

}  // namespace GFXAPI
