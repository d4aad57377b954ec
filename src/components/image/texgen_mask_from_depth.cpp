/*
 * Runs a compute pass that writes a single-channel mask from a camera image's depth. Generate
 * finds the source by name, Params packs the variables into the block the program reads, and
 * DispatchCompute receives both. Without a source the frame does no work.
 */
#include "components/image/texgen_mask_from_depth.h"

#include "engine/core/resource.h"
#include "system/app_state.h"

namespace {

// A switch as the shader gets it: the value truncated, not the "above 0.5" rule.
int32_t truncated(const Cvar& v) { return static_cast<int32_t>(v.value[0]); }

}  // namespace

EngineComponent* texgenmaskfromdepthfx::Create(const std::string& name) {
  texgen_class_program(kClassName, kProgramPath);
  return new texgenmaskfromdepthfx(name);
}

texgenmaskfromdepthfx::texgenmaskfromdepthfx(const std::string& name)
    : TextureGenerator(kTypeIndex, name, kClassName) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterResource(&depth_image, "Depth Image", "", PinTypeCameraImage);
    CvarTreeRegisterFloat(&base_depth, "Base Depth", 0.5f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&depth_range, "Depth Range", 0.1f, 0.01f, 1000.0f);
    CvarTreeRegisterBool(&repeat, "Depth Range Repeat", 0.0f);
    CvarTreeRegisterFloat(&repeat_interval, "Depth Range Repeat Intereval", 0.2f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&depth_min, "Depth Min", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&depth_max, "Depth Max", 1.0f, 0.0f, 1000.0f);
    CvarTreeRegisterBool(&worldspace, "Worldspace Depth", 0.0f);
    CvarTreeRegisterBool(&invert, "Invert", 0.0f);
    CvarTreeRegisterBool(&include_background, "Include Background", 0.0f);
  }
  Publish("txt color", static_cast<uint32_t>(RenderSize.width), static_cast<uint32_t>(RenderSize.height),
          GFXAPI::IMG_R8, kTextureGeneratorPinFlags);
}

// Reads the variables at each call, so an edit reaches the next dispatch without any rebuild.
// Depth values are copied unchanged, while the four switches become integers.
MaskFromDepthParams texgenmaskfromdepthfx::Params() const {
  MaskFromDepthParams params;
  params.size = BlockSize();
  params.base_depth = base_depth.value[0];
  params.depth_range = depth_range.value[0];
  // Truncation means 0.7 arrives as 0 and 1.0 as 1, so a fractional value below 1 counts as off.
  params.repeat = truncated(repeat);
  params.repeat_interval = repeat_interval.value[0];
  params.depth_min = depth_min.value[0];
  params.depth_max = depth_max.value[0];
  params.worldspace = truncated(worldspace);
  params.invert = truncated(invert);
  params.include_background = truncated(include_background);
  return params;
}

void texgenmaskfromdepthfx::Generate(Timestep) {
  CameraImageResource* source = texgen_find_depth_image(depth_image.text);
  // The lookup comes first so that a frame without a source opens no label and records no
  // dispatch.
  if (!source) return;
  GenerateLabel label(*this);
  const MaskFromDepthParams params = Params();
  ComputePass pass;
  pass.program = ClassProgram(kProgramPath);
  pass.block_name = kParamsBlock;
  pass.block = &params;
  pass.block_size = sizeof(params);
  // Depth and camera are taken from the same source, so the pass reads the depth together with the
  // camera that belongs to it. Mixing sources would pair the depth with another view.
  pass.depth = source->second_target;
  pass.camera = source->camera;
  DispatchCompute(pass);
}
