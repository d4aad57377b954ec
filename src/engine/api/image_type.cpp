/*
 * Maps pixel format numbers to shader names and back through one table indexed by type value, so
 * the entry order must follow the enum in the header.
 */
#include "engine/api/image_type.h"

#include <array>

namespace GFXAPI {
namespace {

// Shader names by type value; null where the type has none.
constexpr std::array<const char*, 24> kShaderNames = {
    nullptr,    "rgba8",   nullptr,   nullptr,    nullptr,    "rgb8",    "rgb32f",  "rgb16f",
    "rgba32f",  "rgba16f", "r8",      "r16f",     "r32f",     "rg8",     "rg32f",   "rg16f",
    "rgba8ui",  "rgba16ui", "rg32ui", "r32ui",    "r16ui",    "r8ui",    nullptr,   nullptr,
};

}  // namespace

std::string imgGetImageTypeName(ImageType type) {
  if (type < 0 || static_cast<size_t>(type) >= kShaderNames.size() || !kShaderNames[type])
    return "<unknown>";
  return kShaderNames[type];
}

ImageType imgGetImageTypeFromName(const std::string& name) {
  // Null entries are skipped before comparing: "r8" stops at index 10, while "RGBA8" matches
  // nothing and gives -1.
  for (size_t i = 0; i < kShaderNames.size(); ++i)
    if (kShaderNames[i] && name == kShaderNames[i]) return static_cast<ImageType>(i);
  return -1;
}

}  // namespace GFXAPI
