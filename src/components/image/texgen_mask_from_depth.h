#pragma once
// "TextureGeneratorMaskFromDepth" (texgenmaskfromdepthfx): an r8 mask at the render size
// of the texels of a camera image whose depth lies in a band, every frame:
// - the measure: the view depth normalised between the image camera's near and far
//   planes, or with "Worldspace Depth" the view depth in world units;
// - in the band: measure in [Base Depth, Base Depth + Depth Range), or with "Depth Range
//   Repeat" the measure's distance past Base Depth modulo the interval below Depth Range,
//   and always within ["Depth Min", "Depth Max"]; "Invert" swaps drawn texels in and out;
// - background texels (depth 1, nothing drawn) are 1 with "Include Background", else 0,
//   whatever "Invert" says.
// shaders/post/mask_from_depth.comp states the formula. The depth image, its camera and
// the G-buffer set behave as for "TextureGeneratorFromDepth" (texgen_from_depth.h).
// The switches reach the shader as their values truncated: 1 when on, 0 when off, and a
// value between (0.7) as 0 though the variable counts as on.
// Main thread only (see texture_generator.h).
#include <cstdint>
#include <string>

#include "components/image/texture_generator.h"
#include "engine/core/cvar/cvar.h"

// "MaskFromDepthParamsBuffer", 64 bytes; twin of the block in
// shaders/post/mask_from_depth.comp.
struct MaskFromDepthParams {
  TextureGeneratorSize size;
  float base_depth = 0.0f;
  float depth_range = 0.0f;
  int32_t repeat = 0;
  float repeat_interval = 0.0f;
  float depth_min = 0.0f;
  float depth_max = 0.0f;
  int32_t worldspace = 0;
  int32_t invert = 0;
  int32_t include_background = 0;
  uint32_t reserved[3] = {};
};
static_assert(sizeof(MaskFromDepthParams) == 64);

class texgenmaskfromdepthfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 80;
  static constexpr const char* kClassName = "texgenmaskfromdepthfx";
  static constexpr const char* kProgramPath = "shaders/post/mask_from_depth.comp";
  static constexpr const char* kParamsBlock = "MaskFromDepthParamsBuffer";

  static EngineComponent* Create(const std::string& name);

  explicit texgenmaskfromdepthfx(const std::string& name);

  void Generate(Timestep timestep) override;
  MaskFromDepthParams Params() const;

  Cvar depth_image, base_depth, depth_range, repeat, repeat_interval, depth_min, depth_max, worldspace, invert,
      include_background;
};
