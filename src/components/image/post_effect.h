#pragma once
// The frame every post-processing effect is built on: a component with no inputs and
// one output "post" (pin type 13) whose value is the effect's PostCallbacks record.
// - An output buffer calls the record once per frame and chain: prepare, then apply
//   with src (the current image) and dst (the image the step must fill). An effect
//   never runs by itself: it is processed on demand only and has no frame work.
// - The record is made by the constructor, lives as long as the component and is
//   never empty: prepare forwards to PreparePost, apply to ApplyPost.
// - A derived effect registers its variables inside its own constructor (the branch
//   is the component's, named after it, no parent) and builds its programs with
//   BuildProgram; ApplyPost records its passes with DrawPass inside a PostLabel.
// - The last pass into dst goes through DrawFinalPass: when it cannot draw (no
//   program, a failed one, a refused begin), src's colour is copied into dst so the
//   chain passes the image on rather than a stale pooled image.
// Main thread only, inside the output buffer's frame task.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/render_state.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/renderer/render_stage.h"

struct Camera;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

struct PostCallbacks {
  std::function<void(Camera* camera, Timestep ts)> prepare;
  std::function<void(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                     Timestep ts)>
      apply;
};

// The state of every full-screen post pass: no culling, no depth, no blending, no
// stencil, colour written.
inline constexpr GFXAPI::RenderState kPostEffectRenderState = GFXAPI::kFullScreenRenderState;

// The vertex template of every post pass.
inline constexpr const char* kPostVertexTemplate = "shaders/basic_composite.vsh";

// The block most post passes begin with: the target's size and its reciprocals.
struct PostTargetSize {
  float width = 0.0f;
  float height = 0.0f;
  float inverse_width = 0.0f;
  float inverse_height = 0.0f;
};
static_assert(sizeof(PostTargetSize) == 16);
PostTargetSize post_target_size(const GFXAPI::Framebuffer* target);

class PostEffect : public EngineComponent {
 public:
  // class_name: the lower-case class name the effect's GPU label begins with.
  PostEffect(int32_t type_index, const std::string& name, const char* class_name);
  ~PostEffect() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t) override {}
  bool IsOnDemand() override { return true; }

  // Does nothing unless the effect builds its program late.
  virtual void PreparePost(Camera* camera, Timestep ts);
  virtual void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                         Timestep ts) = 0;

  // "{class}:{name}", the effect's GPU label.
  std::string PassName() const;

  PostCallbacks* callbacks() const { return callbacks_.get(); }
  OutputPin* post = nullptr;

 protected:
  // shaderBuildProgramVF with the post vertex template and the effect's fragment
  // template under "shaders/post/", no defines.
  static std::unique_ptr<ShaderProgram> BuildProgram(const std::string& fragment_template);

  // One full-screen pass into target: its own context, the post render state, the
  // block bound inline under block_name (none when size is 0), the textures as
  // "s_texture0", "s_texture1", ... False when nothing was drawn (no program, or the
  // begin refused).
  static bool DrawPass(ShaderProgram* program, GFXAPI::Framebuffer* target, const char* block_name,
                       const void* block, uint32_t block_size, const std::vector<GFXAPI::Texture*>& textures);
  // DrawPass into dst; when it draws nothing, src's colour is copied into dst's.
  static bool DrawFinalPass(ShaderProgram* program, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                            const char* block_name, const void* block, uint32_t block_size,
                            const std::vector<GFXAPI::Texture*>& textures);
  // Copies src's first colour image into dst's (same size and format); nothing when
  // either is missing or they differ.
  static void PassImageOn(GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst);

  // The effect's standalone GPU label for the length of a scope.
  class PostLabel {
   public:
    explicit PostLabel(const PostEffect& effect);
    ~PostLabel();
    PostLabel(const PostLabel&) = delete;
    PostLabel& operator=(const PostLabel&) = delete;

   private:
    bool open_ = false;
  };

  CvarTreeNode node_;

 private:
  const char* class_name_;
  std::unique_ptr<PostCallbacks> callbacks_;
};
