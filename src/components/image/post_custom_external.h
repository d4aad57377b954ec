#pragma once
// "PostCustomExternal" (postcustomexternalfx): a post effect drawn by a fragment file
// among the assets, named by "path" (shaders/custom/post/template.fsh by default), over
// the vertex file shaders/custom/post/default.vsh. Beside src the file is handed four
// parameters, two colours, three images and the G-buffer of the layer being rendered
// (see template.fsh for the names).
// - The program is built by InputsChanged, by ApplyVariables and by a change of "path",
//   never by the factory; a loaded component therefore builds twice before its first
//   frame. The build watches the files, so saving one on disk rebuilds it.
// - Other variables are read at every apply: no rebuild for them.
// - Without a usable program, or with G-buffer names the file reads and the layer
//   cannot give, apply passes src on into dst.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "components/image/user_pass.h"
#include "engine/core/cvar/cvar.h"

struct RenderTargets;
struct ShaderProgram;

// "CustomPostprocessParamsBuffer", std140.
struct PostCustomExternalParams {
  float params[4] = {};
  float color1[4] = {};
  float color2[4] = {};
  int32_t flip_y[kUserImageCount] = {};
  int32_t pad = 0;
};
static_assert(sizeof(PostCustomExternalParams) == 64);

inline constexpr const char* kPostCustomExternalVertex = "shaders/custom/post/default.vsh";
inline constexpr const char* kPostCustomExternalTemplate = "shaders/custom/post/template.fsh";

class postcustomexternalfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 56;

  static EngineComponent* Create(const std::string& name);

  explicit postcustomexternalfx(const std::string& name);
  ~postcustomexternalfx() override;

  void InputsChanged() override;
  void ApplyVariables() override { InputsChanged(); }
  void VariableChanged(Cvar* variable) override;
  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block apply binds for the resolved images.
  PostCustomExternalParams Params(const UserImages& images) const;
  // The layer's G-buffer under the names the files sample (nearest, clamp to edge, mip
  // 0); names whose target the layer lacks are left out.
  static void BindGBuffer(TextureBindingMap& textures, const RenderTargets* targets);

  ShaderProgram* program() const { return program_.get(); }

  Cvar param[4];
  Cvar color1, color2;
  Cvar texture1, texture2, texture3;
  Cvar path;

 private:
  std::unique_ptr<ShaderProgram> program_;
};
