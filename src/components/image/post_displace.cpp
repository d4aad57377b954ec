/*
 * Redraws an image in one full-screen pass, shifted by a displacement image and limited by a mask.
 * On each apply, ResolveInputs turns the resource names into textures, and that one result then
 * drives the program choice in ProgramFor, the flags in FillParams and the texture bindings, which
 * keeps the three consistent. Only the compiled variants are kept between frames, so a renamed
 * resource takes effect at the next apply. When the pass can't be drawn, src's image is copied
 * into dst.
 */
#include "components/image/post_displace.h"

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_variants.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/fullscreen_quad.h"

namespace {

// Names under which the block and the images are bound; they have to match the shader's
// declarations.
constexpr const char* kParamsBlock = "PostDisplaceParamsBuffer";
constexpr const char* kImage = "sImage";
constexpr const char* kMask = "sImageMask";
constexpr const char* kDisplacement = "sImageDisplacement";

// The texture of the texture resource the variable names; null for an empty name, a
// missing resource or one without a texture (get_by_name_type warns about another type).
GFXAPI::Texture* named_texture(const Cvar& variable) {
  if (variable.text.empty()) return nullptr;
  Resource* found = get_by_name_type(variable.text, PinTypeTexture);
  // The type is tested again because the static_cast below does no check of its own.
  if (!found || found->type != PinTypeTexture) return nullptr;
  return static_cast<TextureResource*>(found)->texture;
}

// A texture object with id 0 counts as absent, so the caller's fallback is used instead of binding
// it.
GFXAPI::Texture* usable(GFXAPI::Texture* texture) { return texture && texture->id != 0 ? texture : nullptr; }

}  // namespace

EngineComponent* postdisplacefx::Create(const std::string& name) { return new postdisplacefx(name); }

postdisplacefx::postdisplacefx(const std::string& name)
    : PostEffect(kTypeIndex, name, "postdisplacefx"),
      variants_(ShaderVariantCache::VertexFragment(kPostVertexTemplate, "shaders/post/displace.fsh")) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterVec2(&radial_strength, "Radial Strength", 1.0f, 1.0f);
    CvarTreeRegisterVec2(&offset_strength, "Offset Strength", 0.0f, 0.0f);
    CvarTreeRegisterFloat(&color_separation, "Color Separation", 0.0f, 0.0f, 10.0f);
    CvarTreeRegisterResource(&mask, "Mask", "", PinTypeTexture);
    CvarTreeRegisterResource(&displacement_image, "Displacement Image", "", PinTypeTexture);
    CvarTreeRegisterResource(&displaced_image, "Displaced Image", "", PinTypeTexture);
    CvarTreeRegisterText(&included_tags, "included tags", "");
  }
  // The general program, built with the component as every post effect's is.
  variants_.Get(ShaderDefines());
}

// The mask and the displacement image are classified separately, each as white, per pixel or
// filtered, which allows at most nine variants. With a 1920 x 1080 dst, a mask of that size and no
// displacement image, the defines are MASK_PER_PIXEL and WHITE_DISPLACEMENT; a 512 x 512 mask
// would add no define. Both textures must be non-null.
ShaderProgram* postdisplacefx::ProgramFor(const Inputs& inputs, uint32_t width, uint32_t height) {
  GFXAPI::Texture* white = txtGetFallbackWhite();
  const auto define_read = [&](const GFXAPI::Texture* texture, const char* white_define, const char* per_pixel_define,
                               ShaderDefines& defines) {
    // White is recognised by pointer and tested before the size, so a dst that happens to have the
    // white texture's size still gets the constant variant.
    if (texture == white)
      defines[white_define] = "1";
    else if (texture->width == width && texture->height == height)
      defines[per_pixel_define] = "1";
  };
  ShaderDefines defines;
  define_read(inputs.mask, "WHITE_MASK", "MASK_PER_PIXEL", defines);
  define_read(inputs.displacement, "WHITE_DISPLACEMENT", "DISPLACEMENT_PER_PIXEL", defines);
  return variants_.Get(defines);
}

postdisplacefx::~postdisplacefx() = default;

// Looks the names up afresh at each call. source may be null, in which case image stays null
// unless Displaced Image names a usable texture; ApplyPost tests for that.
postdisplacefx::Inputs postdisplacefx::ResolveInputs(GFXAPI::Texture* source) const {
  Inputs inputs;
  GFXAPI::Texture* white = txtGetFallbackWhite();
  inputs.mask = usable(named_texture(mask));
  if (!inputs.mask) inputs.mask = white;
  inputs.displacement = usable(named_texture(displacement_image));
  if (!inputs.displacement) inputs.displacement = white;
  inputs.image = usable(named_texture(displaced_image));
  // The image falls back to the chain's own colour, not to white, so with no name set the effect
  // displaces what it was given.
  if (!inputs.image) inputs.image = source;
  return inputs;
}

// Width and height must be non-zero, as their reciprocals are stored. inputs has to be the set
// that is bound, or the per-image flags would describe other textures.
PostDisplaceParams postdisplacefx::FillParams(float width, float height, const Inputs& inputs) const {
  PostDisplaceParams p;
  p.size.width = width;
  p.size.height = height;
  p.size.inverse_width = 1.0f / width;
  p.size.inverse_height = 1.0f / height;
  p.offset_strength[0] = offset_strength.value[0];
  p.offset_strength[1] = offset_strength.value[1];
  p.radial_strength[0] = radial_strength.value[0];
  p.radial_strength[1] = radial_strength.value[1];
  p.color_separation = color_separation.value[0];
  p.tag_mask = tags_mask_from_text(included_tags.text);
  // The shared white texture is never flipped, so the fallbacks keep flag 0.
  p.image = texture_resource_params(inputs.image);
  p.mask = texture_resource_params(inputs.mask);
  p.displacement = texture_resource_params(inputs.displacement);
  return p;
}

// src may be null when a named image supplies the picture. dst has to be valid, as its size
// selects the program before the pass begins.
void postdisplacefx::ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                               Timestep ts) {
  PostLabel label(*this);
  const Inputs inputs = ResolveInputs(src ? src->attachments[GFXAPI::FB_SLOT_COLOR0].texture : nullptr);
  bool drew = false;
  {
    GFXAPI::CommandContext ctx;
    // The null tests come first because ProgramFor reads the sizes of mask and displacement
    // through their pointers.
    if (inputs.image && inputs.mask && inputs.displacement &&
        ctx.BeginRenderGfx(ProgramFor(inputs, dst->GetWidth(), dst->GetHeight()), dst, kPostEffectRenderState)) {
      GpuQueryScope scope;
      scope.Begin(&ctx, PassName(), false);
      const PostDisplaceParams params =
          FillParams(static_cast<float>(dst->GetWidth()), static_cast<float>(dst->GetHeight()), inputs);
      TextureBindingMap textures;
      textures[kMask] = TextureBinding::SampledMip0(inputs.mask, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      textures[kDisplacement] = TextureBinding::SampledMip0(inputs.displacement, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      // Clamping makes reads displaced past the border return the edge colour instead of wrapping
      // to the other side.
      textures[kImage] = TextureBinding::SampledMip0(inputs.image, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      BufferBindingMap storage;
      // The frame's global variables, which take ts, and the effect's own block share one map, so
      // a single BindBuffers call covers both.
      BufferBindingMap& buffers = buffer_bindings_add_global_variables(buffer_bindings_create(storage), ts);
      buffers[kParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      DrawFullscreenQuad(ctx, nullptr);
      scope.End();
      drew = true;
    }
    ctx.EndRender();
  }
  // The copy waits until the block above has closed its context, since PassImageOn opens one of
  // its own.
  if (!drew) PassImageOn(src, dst);
}
