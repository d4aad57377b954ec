/*
 * Runs a compute pass that turns a camera image's depth into a half-float image. Create names the
 * class program before constructing the node; Generate looks the source up by name, packs the
 * variables into a parameter block and dispatches with that source's depth and camera.
 */
#include "components/image/texgen_from_depth.h"

#include "engine/core/resource.h"
#include "system/app_state.h"

EngineComponent* texgenfromdepthfx::Create(const std::string& name) {
  texgen_class_program(kClassName, kProgramPath);
  return new texgenfromdepthfx(name);
}

texgenfromdepthfx::texgenfromdepthfx(const std::string& name)
    : TextureGenerator(kTypeIndex, name, kClassName) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterResource(&depth_image, "Depth Image", "", PinTypeCameraImage);
    CvarTreeRegisterFloat(&depth_min, "Depth Min", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&depth_max, "Depth Max", 1.0f, 0.0f, 1000.0f);
  }
  // RenderSize is read here, at construction, to size the image.
  Publish("txt color", static_cast<uint32_t>(RenderSize.width), static_cast<uint32_t>(RenderSize.height),
          GFXAPI::IMG_R16F, kTextureGeneratorPinFlags);
}

FromDepthParams texgenfromdepthfx::Params() const {
  FromDepthParams params;
  params.size = BlockSize();
  params.depth_min = depth_min.value[0];
  params.depth_max = depth_max.value[0];
  return params;
}

void texgenfromdepthfx::Generate(Timestep) {
  CameraImageResource* source = texgen_find_depth_image(depth_image.text);
  // Leaves before the label and the pass are set up.
  if (!source) return;
  GenerateLabel label(*this);
  const FromDepthParams params = Params();
  ComputePass pass;
  pass.program = ClassProgram(kProgramPath);
  pass.block_name = kParamsBlock;
  // The pass holds the address of a local, so the dispatch must come before params goes out of
  // scope.
  pass.block = &params;
  pass.block_size = sizeof(params);
  pass.depth = source->second_target;
  pass.camera = source->camera;
  DispatchCompute(pass);
}
