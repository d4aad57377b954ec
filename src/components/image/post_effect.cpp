/*
 * Gives post effects their common base: the callback record on the output pin, the GPU label, a
 * full-screen draw and a fallback copy. A caller reaches an effect through the record, whose two
 * functions forward to the virtual PreparePost and ApplyPost. Effects then draw with DrawPass or
 * DrawFinalPass, or record their own passes and call PassImageOn when these fail. The drawing
 * helpers are static and open their own command context.
 */
#include "components/image/post_effect.h"

#include "components/framework/pass_name.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/renderer/frame/fullscreen_quad.h"

// A null target gives all zeros. Otherwise the size must be non-zero: 4 x 2 gives 4, 2, 0.25 and
// 0.5.
PostTargetSize post_target_size(const GFXAPI::Framebuffer* target) {
  PostTargetSize size;
  if (!target) return size;
  size.width = static_cast<float>(target->GetWidth());
  size.height = static_cast<float>(target->GetHeight());
  size.inverse_width = 1.0f / size.width;
  size.inverse_height = 1.0f / size.height;
  return size;
}

// class_name is kept as a pointer, not copied, so it must outlive the effect; a string literal
// does.
PostEffect::PostEffect(int32_t type_index, const std::string& name, const char* class_name)
    : EngineComponent(type_index, name), node_(name, nullptr), class_name_(class_name) {
  node_.owner = this;
  post = AddOutputPin("post", PinTypePostEffect);
  callbacks_ = std::make_unique<PostCallbacks>();
  // The lambdas capture this, so the record is valid only while the component lives at this
  // address. The virtual calls resolve when the record is called, which must not happen before the
  // derived constructor has finished.
  callbacks_->prepare = [this](Camera* camera, Timestep ts) { PreparePost(camera, ts); };
  callbacks_->apply = [this](Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                             Renderer::Pass pass, Timestep ts) { ApplyPost(camera, src, dst, pass, ts); };
  // The pin gets a plain pointer; callbacks_ keeps the ownership.
  post->value = callbacks_.get();
}

PostEffect::~PostEffect() = default;

void PostEffect::PreparePost(Camera*, Timestep) {}

std::string PostEffect::PassName() const { return fxFormatPassName("{0}:{1}", class_name_, name); }

std::unique_ptr<ShaderProgram> PostEffect::BuildProgram(const std::string& fragment_template) {
  return shaderBuildProgramVF(kPostVertexTemplate, "shaders/post/" + fragment_template, ShaderDefines());
}

bool PostEffect::DrawPass(ShaderProgram* program, GFXAPI::Framebuffer* target, const char* block_name,
                          const void* block, uint32_t block_size, const std::vector<GFXAPI::Texture*>& textures) {
  if (!program || !target) return false;
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderGfx(program, target, kPostEffectRenderState)) return false;
  if (block_size > 0 && block_name) {
    BufferBindingMap buffers;
    buffers[block_name] = BufferBinding::CpuData(block, block_size);
    ctx.BindBuffers(buffers);
  }
  GFXAPI::Texture* t[11] = {};
  // At most ten textures are taken. Further entries are ignored, and t[10] stays null.
  for (size_t i = 0; i < textures.size() && i < 10; ++i) t[i] = textures[i];
  DrawFullscreenQuad(ctx, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10]);
  ctx.EndRender();
  return true;
}

// The result tells whether the program drew, so it is false even when the copy succeeded.
bool PostEffect::DrawFinalPass(ShaderProgram* program, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                               const char* block_name, const void* block, uint32_t block_size,
                               const std::vector<GFXAPI::Texture*>& textures) {
  if (DrawPass(program, dst, block_name, block, block_size, textures)) return true;
  PassImageOn(src, dst);
  return false;
}

void PostEffect::PassImageOn(GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst) {
  if (!src || !dst) return;
  GFXAPI::Texture* from = src->attachments[GFXAPI::FB_SLOT_COLOR0].texture;
  GFXAPI::Texture* to = dst->attachments[GFXAPI::FB_SLOT_COLOR0].texture;
  // Besides missing images, this skips the case where src and dst share one image, which already
  // holds the right content.
  if (!from || !to || from == to || from->id == 0 || to->id == 0) return;
  // A plain copy neither scales nor converts, so on a mismatch, such as 1920 x 1080 against 960 x
  // 540, dst is left as it was.
  if (from->width != to->width || from->height != to->height || from->type != to->type) return;
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  txtCopy(ctx, from->id, to->id);
  ctx.EndRender();
}

// Without an open current context no label is begun, and open_ stays false so that the destructor
// doesn't end one.
PostEffect::PostLabel::PostLabel(const PostEffect& effect) {
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (!current || !current->IsOpen()) return;
  GFXAPI::DebugLabelBegin(current->CommandBuffer(), effect.PassName().c_str());
  open_ = true;
}

PostEffect::PostLabel::~PostLabel() {
  if (!open_) return;
  // The current context is looked up again, because the one seen by the constructor may have
  // closed during the scope.
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (current && current->IsOpen()) GFXAPI::DebugLabelEnd(current->CommandBuffer());
}
