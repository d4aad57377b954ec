#pragma once
// Marks, in the stencil of the current layer's depth image, the pixels whose material
// flags match a mask, so the ray tracer's later full-resolution passes can test them.
// - Record clears the stencil to 0, then writes 1 where the pixel's frame material
//   (its index from the material-tags image) has a flag in mask (the rule:
//   assets/shaders/deferred/rt_material_select.glsl); depth stays as it is. One
//   full-screen pass (a graphics context of its own nested in the caller's) on the
//   pass's own framebuffer "temp_fb", with the depth image in both its depth and
//   stencil slots.
// - The render state is the top of the render-state stack with culling, depth test and
//   depth write off and the stencil set to replace with reference and mask 1; its
//   stencil comparison is kept as it was.
// - A missing program or a layer without depth draws nothing.
// - Setup builds the pass's program ("shaders/basic_composite.vsh" with
//   "shaders/deferred/copy_rt_to_stencil.fsh") once per device; a failed build leaves
//   it null. "temp_fb" is made at the first record and kept, with its last
//   attachments, until the device goes away.
// - Main thread only, inside the frame's stages.
#include <cstdint>
#include <vector>

#include "engine/api/shader/shader_precompile.h"

struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
struct Texture;
}  // namespace GFXAPI

// "CopyRTMaterialPropertyToStencilParamsBuffer".
struct CopyRTMaterialPropertyToStencilParams {
  int32_t enabled = 1;
  int32_t mask = 0;
  int32_t unused[2] = {};
};
static_assert(sizeof(CopyRTMaterialPropertyToStencilParams) == 16, "the shader reads a 16-byte record");

inline constexpr const char* kCopyRTMaterialPropertyToStencilParamsBlock = "CopyRTMaterialPropertyToStencilParamsBuffer";

// The material-tags image read and the flags marked.
struct RtStencilInputs {
  GFXAPI::Texture* material_tags = nullptr;
  int32_t mask = 0;
};

// Builds the program when it is not built yet; true when it compiled.
bool rtStencilSetup();
// Marks the stencil (see above) inside ctx, an open context.
void rtStencilRecord(GFXAPI::CommandContext& ctx, const RtStencilInputs& in);
// Releases the program and forgets "temp_fb" (the device is going away).
void rtStencilRelease();
// The program, or null before setup or after a failed build.
ShaderProgram* rtStencilProgram();
// Appends the stages rtStencilSetup builds, for compiling them ahead.
void rtStencilAppendShaderRequests(std::vector<ShaderStageRequest>& requests);
