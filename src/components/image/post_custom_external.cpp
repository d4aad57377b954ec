/*
 * Draws a post effect from a shader file named by a project variable. InputsChanged checks the
 * path and replaces the program, and VariableChanged routes a path edit to it. ApplyPost resolves
 * the user images, fills the block through Params, adds the layer's G-buffer textures through
 * BindGBuffer and draws. With no usable program, or when the draw reports failure, it passes the
 * source image on.
 */
#include "components/image/post_custom_external.h"

#include <fmt/format.h>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr const char* kParamsBinding = "CustomPostprocessParamsBuffer";
constexpr const char* kAlbedo = "sAlbedo";
constexpr const char* kDepth = "sTextureDepth";
constexpr const char* kNormalMaterial = "sNormalMaterial";
constexpr const char* kMaterialTags = "sMetalnessRoughnessMaterialTags";
constexpr const char* kShadow = "sShadow";

const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Adds no entry when the framebuffer, its texture or the texture's id is missing, so the map never
// holds a binding to an absent target under these names.
void bind_nearest(TextureBindingMap& textures, const char* name, const GFXAPI::Framebuffer* framebuffer,
                  int32_t slot) {
  if (!framebuffer) return;
  const GFXAPI::Texture* texture = framebuffer->attachments[slot].texture;
  if (texture && texture->id) textures[name] = TextureBinding::SampledMip0(texture, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
}

}  // namespace

EngineComponent* postcustomexternalfx::Create(const std::string& name) { return new postcustomexternalfx(name); }

postcustomexternalfx::postcustomexternalfx(const std::string& name)
    : PostEffect(kTypeIndex, name, "postcustomexternalfx") {
  ScopedCvarBranch branch(&node_);
  // Labels count from 1 while the array counts from 0: param[0] is "Param 1" and param[3] is
  // "Param 4".
  for (int i = 0; i < 4; ++i) CvarTreeRegisterFloat(&param[i], fmt::format("Param {0}", i + 1), 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterColor(&color1, "Color 1", kWhite);
  CvarTreeRegisterColor(&color2, "Color 2", kWhite);
  CvarTreeRegisterResource(&texture1, "Texture 1", "", PinTypeTexture);
  CvarTreeRegisterResource(&texture2, "Texture 2", "", PinTypeTexture);
  CvarTreeRegisterResource(&texture3, "Texture 3", "", PinTypeTexture);
  CvarTreeRegisterText(&path, "path", kPostCustomExternalTemplate);
  path.multiline = false;
  for (Cvar& p : param) p.keyframeable = true;
}

postcustomexternalfx::~postcustomexternalfx() = default;

void postcustomexternalfx::InputsChanged() {
  // The path comes from the project: a project handed on must not read files elsewhere
  // on the machine, as its includes may not.
  if (!dataIsInsideAssetFolder(path.text)) {
    LOG_ERROR("%s: the shader file <%s> is outside the asset folder: refused", name.c_str(), path.text.c_str());
    // Dropping the program keeps a refused path from drawing with the shader of the previous one;
    // ApplyPost then passes the image on until an accepted path is built.
    program_.reset();
    return;
  }
  program_ = shaderBuildProgramVF(kPostCustomExternalVertex, path.text, ShaderDefines());
}

void postcustomexternalfx::VariableChanged(Cvar* variable) {
  if (variable == &path) InputsChanged();
}

// The four parameters are separate variables, so component 0 of each is taken, whereas each colour
// is one variable with four components. The flips have their own loop because there are three
// images, not four: 48 bytes of floats, 12 of flips and 4 of padding make the asserted 64.
PostCustomExternalParams postcustomexternalfx::Params(const UserImages& images) const {
  PostCustomExternalParams block;
  for (int i = 0; i < 4; ++i) {
    block.params[i] = param[i].value[0];
    block.color1[i] = color1.value[i];
    block.color2[i] = color2.value[i];
  }
  for (int32_t i = 0; i < kUserImageCount; ++i) block.flip_y[i] = images.flip_y[i];
  return block;
}

// Null targets add nothing. Albedo, normals and material tags are consecutive colour slots of the
// deep framebuffer, which also supplies the depth; the shadow comes from a framebuffer of its own.
// The slot order here must match how those targets are laid out, or the shader samples the wrong
// image under a valid name.
void postcustomexternalfx::BindGBuffer(TextureBindingMap& textures, const RenderTargets* targets) {
  if (!targets) return;
  const GFXAPI::Framebuffer* deep = targets->Framebuffer(RT_FB_DEEP);
  bind_nearest(textures, kAlbedo, deep, GFXAPI::FB_SLOT_COLOR0);
  bind_nearest(textures, kDepth, deep, GFXAPI::FB_SLOT_DEPTH);
  bind_nearest(textures, kNormalMaterial, deep, GFXAPI::FB_SLOT_COLOR0 + 1);
  bind_nearest(textures, kMaterialTags, deep, GFXAPI::FB_SLOT_COLOR0 + 2);
  bind_nearest(textures, kShadow, targets->Framebuffer(RT_FB_DEEP_SHADOW), GFXAPI::FB_SLOT_COLOR0);
}

void postcustomexternalfx::ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                                     Timestep) {
  PostLabel label(*this);
  bool drew = false;
  if (program_ && !program_->failed) {
    const UserImages images = user_images_resolve({&texture1, &texture2, &texture3});
    TextureBindingMap textures;
    user_images_bind(textures, images);
    const PostCustomExternalParams block = Params(images);
    BufferBindingMap storage;
    BufferBindingMap& buffers = buffer_bindings_create(storage);
    buffers[kParamsBinding] = BufferBinding::CpuData(&block, sizeof(block));
    // Read at draw time rather than stored, so the textures belong to the layer current at this
    // call. It runs after the user images are bound, so a name present in both would end up with
    // the G-buffer texture.
    BindGBuffer(textures, CurrentRenderTargets);
    drew = user_pass_draw(program_.get(), src, dst, PassName(), buffers, textures);
  }
  // An effect that cannot draw hands the chain its input rather than a stale image.
  if (!drew) PassImageOn(src, dst);
}
