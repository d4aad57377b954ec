/*
 * Builds on demand and keeps the two shader programs and the framebuffer behind the debug
 * previews, all in one function-local state struct. Each pass makes sure of its resources first,
 * then opens a command context of its own, draws or dispatches, and ends it. The release function,
 * registered once as a device-reset hook, empties the struct so that the next pass builds
 * everything anew.
 */
#include "editor/debug/render_debug_passes.h"

#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/renderer/frame/fullscreen_quad.h"

namespace {

struct RenderDebugPasses {
  std::unique_ptr<ShaderProgram> decode_normals;
  std::unique_ptr<ShaderProgram> texture_copy;
  std::unique_ptr<GFXAPI::Framebuffer> preview;
  bool reset_hook_added = false;
};

RenderDebugPasses& passes() {
  static RenderDebugPasses p;
  return p;
}

// Called wherever a program is first built; the flag keeps the hook from being registered twice.
void add_reset_hook() {
  RenderDebugPasses& p = passes();
  if (p.reset_hook_added) return;
  p.reset_hook_added = true;
  GFXAPI::AddDeviceResetHook(renderDebugPassesRelease);
}

// A plain full-screen write: every pixel of the preview is replaced.
GFXAPI::RenderState preview_state() {
  return GFXAPI::kFullScreenRenderState;
}

}  // namespace

void renderDebugSetupDecodeNormals() {
  RenderDebugPasses& p = passes();
  if (p.decode_normals) return;
  add_reset_hook();
  p.decode_normals = shaderBuildProgramVF(kDecodeNormalsVertex, kDecodeNormalsFragment, ShaderDefines{});
}

ShaderProgram* renderDebugDecodeNormalsProgram() { return passes().decode_normals.get(); }

GFXAPI::Texture* renderDebugDecodeNormals(GFXAPI::Texture* normals) {
  RenderDebugPasses& p = passes();
  renderDebugSetupDecodeNormals();
  if (!p.preview) p.preview = fbCreate(kNormalPreviewFramebuffer);
  GFXAPI::Texture* target = txtGetCached(kNormalPreviewWidth, kNormalPreviewHeight, GFXAPI::IMG_RGBA8);
  if (!target) return nullptr;
  // The pool may give a different texture each frame, so it is attached and the framebuffer
  // updated every time.
  fbAttach(p.preview.get(), GFXAPI::FB_SLOT_COLOR0, target);
  fbUpdate(p.preview.get());
  // Without a normal target the pooled texture is returned undrawn.
  if (!normals) return target;
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderGfx(p.decode_normals.get(), p.preview.get(), preview_state())) DrawFullscreenQuad(ctx, normals, nullptr);
  ctx.EndRender();
  return target;
}

bool renderDebugCopyTexture(int32_t source_id, GFXAPI::Texture* copy) {
  RenderDebugPasses& p = passes();
  if (!copy) return false;
  if (!p.texture_copy) {
    add_reset_hook();
    p.texture_copy = shaderBuildCompute(kTextureCopyCompute, ShaderDefines{});
  }
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderCompute(p.texture_copy.get())) return false;
  // The source as it is, whatever its format: no view type is asked for.
  TextureBinding source;
  source.flags = TEXTURE_BINDING_SAMPLED;
  source.sampler_type = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
  source.elements.push_back({source_id, 0});
  TextureBindingMap textures;
  textures[kTextureCopySource] = source;
  textures[kTextureCopyDestination] = TextureBinding::StorageImage(copy, 0);
  ctx.BindTextures(textures);
  // Rounded up to whole 8-texel groups: 1921 x 1080 gives 241 x 135.
  ctx.Dispatch(renderDebugCopyGroups(copy->width), renderDebugCopyGroups(copy->height), 1);
  ctx.BarrierTexture(source_id);
  ctx.EndRender();
  return true;
}

// The emptied pointers are what makes the next use rebuild. A repeated call does nothing more,
// since resetting an empty pointer has no effect.
void renderDebugPassesRelease() {
  RenderDebugPasses& p = passes();
  p.decode_normals.reset();
  p.texture_copy.reset();
  p.preview.reset();
  // The hook list outlives device resets: the hook stays registered.
}
