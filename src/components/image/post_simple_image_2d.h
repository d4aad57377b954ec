#pragma once
// Simple 2D image ("PostSimpleImage2D"): composites a colour image and a separate alpha
// (mask) image over the frame, each with its own value remapping, repeat switch,
// rotation, scale and translation, through one of five operations ("Replace", "Add",
// "Multiply", "Blend", "Negative").
// - The images are the texture resources named by "Color Texture" and "Alpha
//   Texture"; an empty name, a name of no texture resource or a resource without image
//   gives the shared white texture (a name of another resource type also warns).
// - "Color Scale" and "Alpha Scale" exist twice: as floats in the component's branch
//   (value remapping) and as 2-vectors in its sub-branch "Transform" (image scale).
// - With "Link Alpha To Color Transform" on, the alpha image takes the colour image's
//   rotation, scale and translation.
// - The block "PostprocessParamsBuffer" and the texture bindings are made by Prepare.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/api/binding_map.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;

// The 256-byte block of the pass; the flip flags without an image and the tail are not
// written.
struct SimpleImage2DParams {
  int32_t operation;
  int32_t color_as_alpha;
  float color_value_scale;
  float color_value_base;
  float alpha_value_scale;
  float alpha_value_base;
  int32_t color_repeat;
  int32_t alpha_repeat;
  float color_rotation;
  float alpha_rotation;
  int32_t has_color;
  int32_t has_alpha;
  float color_aspect;
  float alpha_aspect;
  int32_t color_flip_y;
  int32_t alpha_flip_y;
  float color_translation[2];
  float color_scale[2];
  float alpha_translation[2];
  float alpha_scale[2];
  float color_matrix[16];
  float alpha_matrix[16];
  PostTargetSize source_size;
  float saturation;
  float unused[3];
};
static_assert(sizeof(SimpleImage2DParams) == 256);

class postsimpleimage2dfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 61;
  static EngineComponent* Create(const std::string& name);

  explicit postsimpleimage2dfx(const std::string& name);
  ~postsimpleimage2dfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block and the three texture bindings ("sImageColor", "sImageAlpha",
  // "sImageSource") for a pass reading src; looks the images up in the current project.
  void Prepare(const GFXAPI::Framebuffer* src, SimpleImage2DParams& params, TextureBindingMap& textures) const;

  Cvar operation, color_texture, alpha_texture, color_as_alpha, color_repeat, alpha_repeat;
  Cvar color_value_scale, color_value_base, alpha_value_scale, alpha_value_base, saturation;
  Cvar color_rotation, color_scale, color_translation;
  Cvar alpha_rotation, alpha_scale, alpha_translation, link_alpha;
  std::unique_ptr<ShaderProgram> program;
};
