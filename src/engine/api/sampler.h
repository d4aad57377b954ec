#pragma once
// The thirteen global samplers every binding chooses from by number.
// - samplerInitAll creates them once, types 0 to 12 in order; the table then lives
//   until the device goes away (samplerShutdown).
// - Every sampler: mip LOD bias 0, minimum LOD 0, no anisotropy, transparent black
//   float border, normalised coordinates, and an explicit reduction mode.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace GFXAPI {

// Filter / mip mode / addressing / mip levels seen.
enum SamplerType : int32_t {
  SAMPLER_LINEAR_REPEAT = 0,            // linear, linear mips, repeat, all levels
  SAMPLER_LINEAR_REPEAT_MIP0 = 1,       // linear, repeat, level 0 only
  SAMPLER_NEAREST_REPEAT_MIP0 = 2,      // nearest, repeat, level 0 only
  SAMPLER_LINEAR_CLAMP_MIP0 = 3,        // linear, clamp to edge, level 0 only
  SAMPLER_NEAREST_CLAMP_MIP0 = 4,       // nearest, clamp to edge, level 0 only
  SAMPLER_LINEAR_CLAMP = 5,             // linear, linear mips, clamp to edge, all levels
  SAMPLER_MATERIAL = 6,                 // linear, linear mips, repeat, all levels
  SAMPLER_LINEAR_BORDER = 7,            // linear, linear mips, clamp to border, all levels
  SAMPLER_NEAREST_BORDER = 8,           // nearest, nearest mips, clamp to border, all levels
  SAMPLER_SHADOW_COMPARE = 9,           // linear, nearest mips, clamp to edge, compare greater or equal
  SAMPLER_LINEAR_BORDER_MIP0 = 10,      // linear, clamp to border, level 0 only
  SAMPLER_LINEAR_BORDER_MIP0_ALT = 11,  // the same as 10
  SAMPLER_MIN_BORDER_MIP0 = 12,         // minimum of the filtered texels, clamp to border, level 0 only
  SAMPLER_TYPE_COUNT = 13,
};

// One row of the sampler table.
struct SamplerDesc {
  VkFilter filter;
  VkSamplerMipmapMode mip_mode;
  VkSamplerAddressMode address;
  float max_lod;
  bool compare;  // greater or equal
  VkSamplerReductionMode reduction;
};

struct Sampler {
  int32_t id = 0;
  VkSampler sampler = VK_NULL_HANDLE;
};

// The row of a type; null outside 0 to 12.
const SamplerDesc* samplerGetDesc(int32_t type);

}  // namespace GFXAPI

// A new sampler of the type (ids from a counter starting at 1); an empty record for a
// type outside the table or a failed creation.
GFXAPI::Sampler samplerCreate(int32_t type);
// Creates the thirteen global samplers on the first call; returns its argument.
int32_t samplerInitAll(int32_t type);
// The global sampler of a type (after samplerInitAll); null outside the table.
VkSampler samplerGet(int32_t type);
// Destroys the global samplers (the device is going away).
void samplerShutdown();
