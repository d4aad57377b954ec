/*
 * Publishes an r8 mask image and fills it with one compute pass per generation. Each generation
 * turns the tag text into a bit mask inside a small constant block, picks up the current layer's
 * depth and passes both to the base class, which owns the image and dispatches.
 */
#include "components/image/texgen_mask_from_tags.h"

#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

EngineComponent* texgenmaskfromtagsfx::Create(const std::string& name) {
  // The returned program is not kept here; Generate asks for it again by the same path.
  texgen_class_program(kClassName, kProgramPath);
  return new texgenmaskfromtagsfx(name);
}

texgenmaskfromtagsfx::texgenmaskfromtagsfx(const std::string& name)
    : TextureGenerator(kTypeIndex, name, kClassName) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterText(&tags, "Tags", "");
    CvarTreeRegisterResource(&tags_texture, "Tags Texture", "", PinTypeTexture);
  }
  Publish("txt color", static_cast<uint32_t>(RenderSize.width), static_cast<uint32_t>(RenderSize.height),
          GFXAPI::IMG_R8, kTextureGeneratorPinFlags);
}

MaskFromTagsParams texgenmaskfromtagsfx::Params() const {
  MaskFromTagsParams params;
  params.size = BlockSize();
  params.tag_mask = tags_mask_from_text(tags.text);
  return params;
}

void texgenmaskfromtagsfx::Generate(Timestep) {
  GenerateLabel label(*this);
  // The tag numbering is the frame's: the mask is made again every time.
  const MaskFromTagsParams params = Params();
  ComputePass pass;
  pass.program = ClassProgram(kProgramPath);
  pass.block_name = kParamsBlock;
  // The pass holds a pointer, so params has to live until DispatchCompute returns.
  pass.block = &params;
  pass.block_size = sizeof(params);
  pass.depth = CurrentRenderTargets ? CurrentRenderTargets->Current(RT_DEPTH0) : nullptr;
  DispatchCompute(pass);
}
