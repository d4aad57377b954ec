#pragma once
// Marks, in the stencil of the current layer's depth image, the pixels whose material
// flags match a mask, so the ray tracer's later full-resolution passes can test them.
// - FullRes clears the stencil to 0, then writes 1 where the pixel's frame material
//   (its index from the material-tags image) has a flag in mask (the rule:
//   assets/shaders/deferred/rt_material_select.glsl); depth stays as it is. One
//   full-screen pass on the pass's own framebuffer "temp_fb", with the depth image in
//   both its depth and stencil slots.
// - The render state is the top of the render-state stack with culling, depth test and
//   depth write off and the stencil set to replace with reference and mask 1; its
//   stencil comparison is kept as it was.
// - A missing program or a layer without depth draws nothing.
// - "temp_fb" is made at the first call and kept, with its last attachments, until the
//   device goes away.
// - Main thread only, inside the frame's stages.
#include <cstdint>

namespace GFXAPI {
struct Texture;
}

// "CopyRTMaterialPropertyToStencilParamsBuffer".
struct CopyRTMaterialPropertyToStencilParams {
  int32_t enabled = 1;
  int32_t mask = 0;
  int32_t unused[2] = {};
};
static_assert(sizeof(CopyRTMaterialPropertyToStencilParams) == 16, "the shader reads a 16-byte record");

namespace CopyRTMaterialPropertyToStencil {
void FullRes(GFXAPI::Texture* material_tags, int32_t mask);
// Forgets "temp_fb" (the device is going away).
void Release();
}  // namespace CopyRTMaterialPropertyToStencil
