/*
 * Looks up three user images by name and draws one full-screen pass that can sample them.
 * user_images_resolve leaves a gap for a name that yields no texture, user_images_bind fills the
 * gaps, and the resulting map goes to user_pass_draw with the caller's buffers. Nothing is kept
 * between calls, so a renamed variable takes effect at the next resolve.
 */
#include "components/image/user_pass.h"

#include "components/image/post_effect.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/fullscreen_quad.h"

UserImages user_images_resolve(const std::array<const Cvar*, kUserImageCount>& variables) {
  UserImages images;
  for (int32_t i = 0; i < kUserImageCount; ++i) {
    if (!variables[i]) continue;
    Resource* found = get_by_name_type(variables[i]->text, PinTypeTexture);
    if (!found || found->type != PinTypeTexture) continue;
    const GFXAPI::Texture* texture = static_cast<TextureResource*>(found)->texture;
    if (!texture) continue;
    // Results stay at their variable's index and are not packed together: if only the second name
    // fails, the third image is still bound as "sImage3".
    images.textures[i] = texture;
    images.flip_y[i] = texture->flip_y ? 1 : 0;
  }
  return images;
}

void user_images_bind(TextureBindingMap& textures, const UserImages& images) {
  for (int32_t i = 0; i < kUserImageCount; ++i) {
    // A gap has to be filled because the context skips a draw when a name the shader declares is
    // left unbound.
    const GFXAPI::Texture* texture = images.textures[i] ? images.textures[i] : txtGetFallbackWhite();
    if (texture) textures[kUserImageBindings[i]] = TextureBinding::SampledMip0(texture, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  }
}

bool user_pass_draw(ShaderProgram* program, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                    const std::string& scope_name, const BufferBindingMap& buffers,
                    const TextureBindingMap& textures) {
  if (!program || program->failed || !src || !dst) return false;
  GFXAPI::Texture* source = src->attachments[GFXAPI::FB_SLOT_COLOR0].texture;
  if (!source) return false;
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderGfx(program, dst, kPostEffectRenderState)) {
    ctx.EndRender();
    return false;
  }
  bool drew = false;
  {
    // The inner block destroys the timing scope before EndRender closes the context.
    GpuQueryScope scope;
    scope.BeginStandalone(scope_name, false);
    ctx.BindBuffers(buffers);
    ctx.BindTextures(textures);
    DrawFullscreenQuad(ctx, source, nullptr);
    // A draw the context skipped (a name the shader declares left unbound) never
    // began rendering.
    drew = ctx.RenderingBegun();
  }
  ctx.EndRender();
  return drew;
}
