#pragma once
// "TextureGeneratorFromDepth" (texgenfromdepthfx): the depth of a camera image as an
// r16f image at the render size, every frame: the view depth of each texel (distance
// along the image camera's forward axis) mapped from ["Depth Min", "Depth Max"] to
// [0, 1], clamped (shaders/post/from_depth.comp states the formula).
// - "Depth Image" names the camera image. Without one (empty, missing, another pin type)
//   or without its depth texture nothing is recorded that frame and the image keeps
//   what it held. The dispatch sees the image's camera as the layer camera (a camera
//   image without a camera: the layer camera as it is); the layer camera is the same
//   after the pass.
// - The other G-buffer names are the current layer's, whichever layer the depth comes
//   from.
// Main thread only (see texture_generator.h).
#include <cstdint>
#include <string>

#include "components/image/texture_generator.h"
#include "engine/core/cvar/cvar.h"

// "FromDepthParamsBuffer", 28 bytes; twin of the block in shaders/post/from_depth.comp.
struct FromDepthParams {
  TextureGeneratorSize size;
  float depth_min = 0.0f;
  float depth_max = 0.0f;
  uint32_t reserved = 0;
};
static_assert(sizeof(FromDepthParams) == 28);

class texgenfromdepthfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 83;
  static constexpr const char* kClassName = "texgenfromdepthfx";
  static constexpr const char* kProgramPath = "shaders/post/from_depth.comp";
  static constexpr const char* kParamsBlock = "FromDepthParamsBuffer";

  static EngineComponent* Create(const std::string& name);

  explicit texgenfromdepthfx(const std::string& name);

  void Generate(Timestep timestep) override;
  FromDepthParams Params() const;

  Cvar depth_image, depth_min, depth_max;
};
