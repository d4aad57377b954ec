/*
 * Draws a tag-masked radial blur from the source colour into dst as one full-screen pass. The
 * constructor registers the variables and builds the program once, and ApplyPost uses that program
 * for each draw. FillParams turns the current variable values, the target size and the optional
 * camera into the uniform block, so a changed value shows at the next draw without a rebuild.
 * ApplyPost tracks whether it drew and otherwise falls back to handing the source image on.
 */
#include "components/image/post_aberration.h"

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/fullscreen_quad.h"

namespace {

constexpr const char* kParamsBlock = "PostAberrationParamsBuffer";
// A blur template, so it lives beside the blurs rather than the post templates.
constexpr const char* kFragmentTemplate = "shaders/blur/radial.fsh";

}  // namespace

EngineComponent* postaberrationfx::Create(const std::string& name) { return new postaberrationfx(name); }

postaberrationfx::postaberrationfx(const std::string& name) : PostEffect(kTypeIndex, name, "postaberrationfx") {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&strength, "Strength", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&spread, "Spread", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterText(&included_tags, "included tags", "");
  }
  strength.keyframeable = true;
  spread.keyframeable = true;
  program_ = shaderBuildProgramVF(kPostVertexTemplate, kFragmentTemplate, ShaderDefines());
}

postaberrationfx::~postaberrationfx() = default;

// Both sizes must be non-zero, since they are divided by. A 1920 x 1080 target gives inverse sizes
// of about 0.00052 and 0.00093.
PostAberrationParams postaberrationfx::FillParams(const Camera* camera, float width, float height) const {
  PostAberrationParams p;
  p.size.width = width;
  p.size.height = height;
  p.size.inverse_width = 1.0f / width;
  p.size.inverse_height = 1.0f / height;
  // The chain hands no camera when its input has none: no jitter to follow then.
  if (camera) {
    p.jitter[0] = camera->projection.at(0, 2);
    p.jitter[1] = camera->projection.at(1, 2);
  }
  p.strength = strength.value[0];
  p.spread = spread.value[0];
  p.tag_mask = tags_mask_from_text(included_tags.text);
  return p;
}

void postaberrationfx::ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                                 Renderer::Pass, Timestep ts) {
  PostLabel label(*this);
  GFXAPI::Texture* source = src ? src->attachments[GFXAPI::FB_SLOT_COLOR0].texture : nullptr;
  bool drew = false;
  {
    GFXAPI::CommandContext ctx;
    // A missing source short-circuits the test, so the render is not begun; EndRender below runs
    // on either path.
    if (source && ctx.BeginRenderGfx(program_.get(), dst, kPostEffectRenderState)) {
      GpuQueryScope scope;
      scope.Begin(&ctx, PassName(), false);
      // Declared before the bind and the draw, so the address given to CpuData stays valid until
      // the quad has been drawn.
      const PostAberrationParams params =
          FillParams(camera, static_cast<float>(dst->GetWidth()), static_cast<float>(dst->GetHeight()));
      BufferBindingMap storage;
      BufferBindingMap& buffers = buffer_bindings_add_global_variables(buffer_bindings_create(storage), ts);
      buffers[kParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
      ctx.BindBuffers(buffers);
      DrawFullscreenQuad(ctx, source, nullptr);
      scope.End();
      drew = true;
    }
    ctx.EndRender();
  }
  // Runs after the block above has closed, so the command context is already destroyed when the
  // fallback starts.
  if (!drew) PassImageOn(src, dst);
}
