/*
 * Turns the component's settings into one parameter block and three texture bindings, then draws a
 * single fullscreen quad from src into dst. ApplyPost calls Prepare, which looks the two images up
 * by name and reads the settings on each call, so nothing derived from them is kept between
 * applies. The block and the binding maps are locals of the apply. When the program is absent or
 * failed, or the render cannot begin, src's image is passed on to dst instead.
 */
#include "components/image/post_simple_image_2d.h"

#include <cstring>

#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/math.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/fullscreen_quad.h"

namespace {

// The index into this list goes to the shader as params.operation, so the order is fixed by what
// the shader does for each number. The null entry closes the list.
const char* const kOperations[] = {"Replace", "Add", "Multiply", "Blend", "Negative", nullptr};

// The texture of the texture resource named so, or null (silent for an empty name).
GFXAPI::Texture* named_texture(const std::string& name) {
  if (name.empty()) return nullptr;
  // The static cast is valid only because the lookup asks for PinTypeTexture; the type asked for
  // and the class cast to must change together.
  auto* resource = static_cast<TextureResource*>(get_by_name_type(name, PinTypeTexture));
  return resource ? resource->texture : nullptr;
}

// Turns about the z axis alone, within the image plane, since the x and y angles are fixed at
// zero. out has to hold the whole matrix, as the copy takes its length from the matrix and not
// from out.
void rotation_about_z(float degrees, float out[16]) {
  Matrix rotation;
  matFromEulerDegrees(rotation, 0.0f, 0.0f, degrees);
  std::memcpy(out, rotation.m, sizeof(rotation.m));
}

}  // namespace

EngineComponent* postsimpleimage2dfx::Create(const std::string& name) { return new postsimpleimage2dfx(name); }

postsimpleimage2dfx::postsimpleimage2dfx(const std::string& name)
    : PostEffect(kTypeIndex, name, "postsimpleimage2dfx") {
  {
    // The inner block limits this scope to the registrations, which land in the component's
    // branch; it ends before the program is built.
    ScopedCvarBranch component(&node_);
    CvarTreeRegisterChoice(&operation, "Operation", kOperations, 0);
    CvarTreeRegisterResource(&color_texture, "Color Texture", "", PinTypeTexture);
    CvarTreeRegisterResource(&alpha_texture, "Alpha Texture", "", PinTypeTexture);
    CvarTreeRegisterBool(&color_as_alpha, "Color As Alpha", 0.0f);
    CvarTreeRegisterBool(&color_repeat, "Color Repeat", 0.0f);
    CvarTreeRegisterBool(&alpha_repeat, "Alpha Repeat", 0.0f);
    CvarTreeRegisterFloat(&color_value_scale, "Color Scale", 1.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&color_value_base, "Color Base", 0.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&alpha_value_scale, "Alpha Scale", 1.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&alpha_value_base, "Alpha Base", 0.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&saturation, "Saturation", 1.0f, 0.0f, 3.0f);
    {
      // A nested branch is needed because "Color Scale" and "Alpha Scale" are already taken by the
      // remapping floats registered above.
      ScopedCvarBranch transform("Transform", 1, nullptr);
      CvarTreeRegisterFloat(&color_rotation, "Color Rotation", 0.0f, -360.0f, 360.0f);
      CvarTreeRegisterVec2(&color_scale, "Color Scale", 1.0f, 1.0f);
      CvarTreeRegisterVec2(&color_translation, "Color Translation", 0.0f, 0.0f);
      CvarTreeRegisterFloat(&alpha_rotation, "Alpha Rotation", 0.0f, -360.0f, 360.0f);
      CvarTreeRegisterVec2(&alpha_scale, "Alpha Scale", 1.0f, 1.0f);
      CvarTreeRegisterVec2(&alpha_translation, "Alpha Translation", 0.0f, 0.0f);
      CvarTreeRegisterBool(&link_alpha, "Link Alpha To Color Transform", 1.0f);
    }
    // Only the numeric settings are made keyframeable here; the operation, the image names and the
    // switches are left out.
    for (Cvar* v : {&color_value_scale, &color_value_base, &alpha_value_scale, &alpha_value_base, &saturation})
      v->keyframeable = true;
    for (Cvar* v : {&color_rotation, &color_scale, &color_translation, &alpha_rotation, &alpha_scale,
                    &alpha_translation}) {
      v->keyframeable = true;
      v->fine_step = true;
    }
  }
  program = BuildProgram("simple_image_2d.fsh");
}

// Defaulted here and not in the header, because the unique_ptr member needs the complete
// ShaderProgram type to delete it and the header only declares it.
postsimpleimage2dfx::~postsimpleimage2dfx() = default;

// Records no drawing. The caller has to hand in a zeroed block: the flip flags are written only
// when their image exists, and the tail is not touched at all.
void postsimpleimage2dfx::Prepare(const GFXAPI::Framebuffer* src, SimpleImage2DParams& params,
                                  TextureBindingMap& textures) const {
  GFXAPI::Texture* colour = named_texture(color_texture.text);
  GFXAPI::Texture* alpha = named_texture(alpha_texture.text);
  // Switches are stored as floats, and a value above 0.5 counts as on.
  const bool linked = link_alpha.value[0] > 0.5f;
  const bool colour_repeat = color_repeat.value[0] > 0.5f;
  const bool alpha_repeats = alpha_repeat.value[0] > 0.5f;

  // The white stand-in is one texel: it repeats whatever the switch says.
  auto binding = [](GFXAPI::Texture* texture, bool repeat) {
    if (!texture) return TextureBinding::SampledMip0(txtGetFallbackWhite(), GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0);
    return TextureBinding::SampledMip0(
        texture, repeat ? GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0 : GFXAPI::SAMPLER_LINEAR_BORDER_MIP0);
  };
  textures["sImageColor"] = binding(colour, colour_repeat);
  textures["sImageAlpha"] = binding(alpha, alpha_repeats);
  textures["sImageSource"] =
      TextureBinding::SampledMip0(src->attachments[GFXAPI::FB_SLOT_COLOR0].texture, GFXAPI::SAMPLER_LINEAR_BORDER_MIP0);

  // The choice is held as a float index and cut to an integer: 2.0 becomes 2, which is "Multiply".
  params.operation = static_cast<int32_t>(operation.value[0]);
  params.color_as_alpha = color_as_alpha.value[0] > 0.5f ? 1 : 0;
  params.color_value_scale = color_value_scale.value[0];
  params.color_value_base = color_value_base.value[0];
  params.alpha_value_scale = alpha_value_scale.value[0];
  params.alpha_value_base = alpha_value_base.value[0];
  // These flags follow the switches even when an image is missing and the white texture is bound
  // with a repeating sampler; has_color and has_alpha tell the shader which case it has.
  params.color_repeat = colour_repeat ? 1 : 0;
  params.alpha_repeat = alpha_repeats ? 1 : 0;
  params.color_rotation = color_rotation.value[0];
  // The link is resolved here, so the shader needs no flag for it. With the link on, a colour
  // rotation of 30 and an alpha rotation of 90 send 30 for both.
  params.alpha_rotation = linked ? color_rotation.value[0] : alpha_rotation.value[0];
  params.has_color = colour ? 1 : 0;
  params.has_alpha = alpha ? 1 : 0;
  // Both sides are converted before dividing, as integer division would turn 1920 by 1080 into 1
  // instead of about 1.78. Without an image the ratio is a neutral 1.
  params.color_aspect = colour ? float(colour->width) / float(colour->height) : 1.0f;
  params.alpha_aspect = alpha ? float(alpha->width) / float(alpha->height) : 1.0f;
  // A flipped image (rows stored bottom-up) has the shader mirror its sampling.
  if (colour) params.color_flip_y = colour->flip_y ? 1 : 0;
  if (alpha) params.alpha_flip_y = alpha->flip_y ? 1 : 0;
  const Cvar& alpha_move = linked ? color_translation : alpha_translation;
  const Cvar& alpha_size = linked ? color_scale : alpha_scale;
  for (int i = 0; i < 2; ++i) {
    params.color_translation[i] = color_translation.value[i];
    params.color_scale[i] = color_scale.value[i];
    params.alpha_translation[i] = alpha_move.value[i];
    params.alpha_scale[i] = alpha_size.value[i];
  }
  // Built from the block's angles and not from the settings, so the alpha matrix already has the
  // linked rotation. These calls must stay below the lines that fill the angles.
  rotation_about_z(params.color_rotation, params.color_matrix);
  rotation_about_z(params.alpha_rotation, params.alpha_matrix);
  params.source_size = post_target_size(src);
  params.saturation = saturation.value[0];
}

void postsimpleimage2dfx::ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                                    Timestep) {
  PostLabel label(*this);
  // Set only once the draw has been recorded, so each way of not drawing ends in the one fallback
  // at the bottom.
  bool drew = false;
  if (program && !program->failed) {
    // The braces zero the block, which Prepare relies on for the fields it leaves alone.
    SimpleImage2DParams params{};
    TextureBindingMap textures;
    Prepare(src, params, textures);
    BufferBindingMap storage;
    BufferBindingMap& buffers = buffer_bindings_create(storage);
    buffers["PostprocessParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderGfx(program.get(), dst, kPostEffectRenderState)) {
      GpuQueryScope timing;
      timing.BeginStandalone(PassName(), false);
      // Bindings belong to the pass opened by BeginRenderGfx, so they come after it and before the
      // draw.
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      DrawFullscreenQuad(ctx, nullptr);
      timing.End();
      ctx.EndRender();
      drew = true;
    }
  }
  if (!drew) PassImageOn(src, dst);
}
