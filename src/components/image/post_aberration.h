#pragma once
// The chromatic aberration ("PostAberration", row 58): one full-screen pass of a radial
// blur from src's colour into dst, its colour channels spread apart, with the camera's
// sub-pixel jitter handed to the shader so the blur's centre follows the jittered
// image. Without a camera from the chain the jitter terms are 0. A pass that cannot
// draw leaves src's image in dst.
// Main thread only, inside the output buffer's frame task.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/core/cvar/cvar.h"

// "PostAberrationParamsBuffer".
struct PostAberrationParams {
  PostTargetSize size;  // of dst
  float jitter[2] = {};  // projection elements (0, 2) and (1, 2)
  uint32_t unused0[2] = {};
  float strength = 0.0f;
  float spread = 0.0f;
  uint32_t tag_mask = 0;
  uint32_t unused1 = 0;
};
static_assert(sizeof(PostAberrationParams) == 48);

class postaberrationfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 58;
  static EngineComponent* Create(const std::string& name);

  explicit postaberrationfx(const std::string& name);
  ~postaberrationfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block for a dst of width x height; camera may be null.
  PostAberrationParams FillParams(const Camera* camera, float width, float height) const;

  Cvar strength, spread, included_tags;

 private:
  std::unique_ptr<ShaderProgram> program_;
};
