#pragma once
// Marks, in the stencil of the current layer's depth image, the pixels whose material
// flags match a mask, so the ray tracer's later full-resolution passes can test them.
// - FullRes clears the stencil to 0, then writes 1 where the material of the pixel (its
//   index from the material-tags image) has a flag in mask; depth stays as it is.
// - Main thread only, inside the frame's stages.
#include <cstdint>

namespace GFXAPI {
struct Texture;
}

namespace CopyRTMaterialPropertyToStencil {
void FullRes(GFXAPI::Texture* material_tags, int32_t mask);
}
