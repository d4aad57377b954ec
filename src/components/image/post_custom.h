#pragma once
// "PostCustom" (postcustomfx): a post effect whose code the user writes inside the
// project. The variable "program" holds a block that the build places at the end of the
// fixed fragment template (PostCustomFragmentSource), where outColor already holds src's
// colour; the pass draws it from src into dst.
// - The program is built by prepare, never by the factory: at the first prepare, and on
//   the 50th prepare after the last edit of "program" (each edit restarts the count), so
//   typing does not recompile on every keystroke. The countdown is 1 at creation, 0
//   between edits, never below 0.
// - A build that fails is kept and not retried until the next edit; meanwhile apply
//   passes src on into dst. Files the texts include are watched for hot reload.
// - Parameters and texture names are read at every apply: no rebuild for them.
// - The block's size fields describe src, not dst; frustum_shift is the camera's
//   projection off-centre terms (row 0 and row 1 of column 2), (0, 0) without a camera.
// Main thread only, inside the output buffer's frame task (VariableChanged also where
// the editor, a script or the timeline sets a variable).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "components/image/user_pass.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;

// "PostprocessParamsBuffer": the template's PostprocessParams, std140.
struct PostCustomParams {
  float resolution[2] = {};
  float inv_resolution[2] = {};
  float frustum_shift[2] = {};
  float pad0[2] = {};
  float param1 = 0.0f;
  float param2 = 0.0f;
  float pad1[2] = {};
  int32_t flip_y[kUserImageCount] = {};
  int32_t pad3 = 0;
};
static_assert(sizeof(PostCustomParams) == 64);

class postcustomfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 55;
  static constexpr int32_t kEditRebuildDelay = 50;

  static EngineComponent* Create(const std::string& name);

  explicit postcustomfx(const std::string& name);
  ~postcustomfx() override;

  void VariableChanged(Cvar* variable) override;
  // Builds when due, then counts down.
  void PreparePost(Camera* camera, Timestep ts) override;
  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block apply binds, for src, the camera (may be null) and the resolved images.
  PostCustomParams Params(const GFXAPI::Framebuffer* src, const Camera* camera, const UserImages& images) const;

  ShaderProgram* program() const { return program_.get(); }
  int32_t rebuild_countdown() const { return rebuild_countdown_; }

  Cvar param1, param2;
  Cvar texture1, texture2, texture3;
  Cvar template_text;  // shows the fixed template; never compiled
  Cvar program_text;

 private:
  void Build();

  std::unique_ptr<ShaderProgram> program_;
  int32_t rebuild_countdown_ = 1;
};
