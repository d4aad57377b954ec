#include "components/image/texgen_from_normal.h"

#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

namespace {

constexpr const char* kNormalBinding = "imNormalMaterial";

}  // namespace

EngineComponent* texgenfromnormalfx::Create(const std::string& name) {
  texgen_class_program(kClassName, kProgramPath);
  return new texgenfromnormalfx(name);
}

texgenfromnormalfx::texgenfromnormalfx(const std::string& name)
    : TextureGenerator(kTypeIndex, name, kClassName) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterResource(&packed_normals, "Packed Normals", "", PinTypeTexture);
    CvarTreeRegisterBool(&worldspace_normal, "Worldspace Normal", 0.0f);
  }
  Publish("txt normal", static_cast<uint32_t>(RenderSize.width), static_cast<uint32_t>(RenderSize.height),
          GFXAPI::IMG_RGBA8, kTextureGeneratorPinFlags);
}

FromNormalParams texgenfromnormalfx::Params() const {
  FromNormalParams params;
  params.size = BlockSize();
  params.worldspace = static_cast<int32_t>(worldspace_normal.value[0]);
  return params;
}

const GFXAPI::Texture* texgenfromnormalfx::Source() const {
  if (!packed_normals.text.empty()) {
    // get_by_name_type warns when the name holds another pin type.
    auto* named = static_cast<TextureResource*>(get_by_name_type(packed_normals.text, PinTypeTexture));
    // The program reads the source as unsigned integers: a texture of another format
    // cannot be read that way, so it counts as no texture.
    if (named && named->texture && named->texture->id && named->texture->type == GFXAPI::IMG_R32UI)
      return named->texture;
  }
  return CurrentRenderTargets ? CurrentRenderTargets->Texture(RT_NORMAL_ATTRIBUTE) : nullptr;
}

void texgenfromnormalfx::Generate(Timestep) {
  GenerateLabel label(*this);
  TextureBindingMap textures;
  pass_textures::sampled(textures, kNormalBinding, Source(), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  // Without a source the program's one input is missing: nothing to draw from.
  if (textures.empty()) return;
  const FromNormalParams params = Params();
  ComputePass pass;
  pass.program = ClassProgram(kProgramPath);
  pass.block_name = kParamsBlock;
  pass.block = &params;
  pass.block_size = sizeof(params);
  pass.textures = &textures;
  DispatchCompute(pass);
}
