#pragma once
// The displacement ("PostDisplace", row 59): one full-screen pass that redraws an image
// through a displacement image under a mask. The image is src's colour unless
// "Displaced Image" names a texture resource; "Mask" and "Displacement Image" fall
// back to the shared white texture. Each bound image's flip-Y flag reaches the shader
// in the block. A pass that cannot draw leaves src's image in dst. Where a fallback is
// bound, a program variant uses its constant white instead of reading it, and where mask
// or displacement image has dst's size, one that reads one texel per pixel (same pixels).
// Main thread only, inside the output buffer's frame task.
#include <cstdint>
#include <string>

#include "components/image/post_effect.h"
#include "components/image/texture_resource_params.h"
#include "engine/api/shader/shader_variants.h"
#include "engine/core/cvar/cvar.h"

// "PostDisplaceParamsBuffer". The offset strength comes before the radial one, the
// reverse of the variables' order.
struct PostDisplaceParams {
  PostTargetSize size;  // of dst
  float offset_strength[2] = {};
  float radial_strength[2] = {};
  float color_separation = 0.0f;
  uint32_t tag_mask = 0;
  uint32_t unused[2] = {};
  TextureResourceParams image;
  TextureResourceParams mask;
  TextureResourceParams displacement;
};
static_assert(sizeof(PostDisplaceParams) == 96);

class postdisplacefx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 59;
  static EngineComponent* Create(const std::string& name);

  explicit postdisplacefx(const std::string& name);
  ~postdisplacefx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The three images the pass binds: the named resources' textures, else src's colour
  // for the image and the white texture for mask and displacement.
  struct Inputs {
    GFXAPI::Texture* image = nullptr;
    GFXAPI::Texture* mask = nullptr;
    GFXAPI::Texture* displacement = nullptr;
  };
  Inputs ResolveInputs(GFXAPI::Texture* source) const;
  // The block for a dst of width x height with those images bound.
  PostDisplaceParams FillParams(float width, float height, const Inputs& inputs) const;

  Cvar radial_strength, offset_strength, color_separation, mask, displacement_image, displaced_image, included_tags;

 private:
  // The program for these inputs and a dst of width x height: the factory's general one
  // when mask and displacement image are read filtered. Variants, each built at its first
  // use, give the same pixels more cheaply: where the white fallback is bound, its
  // constant 1 without a read; where the image has dst's size, one texel per pixel (every
  // filtered read would land on a texel centre).
  ShaderProgram* ProgramFor(const Inputs& inputs, uint32_t width, uint32_t height);

  ShaderVariantCache variants_;  // by their define maps
};
