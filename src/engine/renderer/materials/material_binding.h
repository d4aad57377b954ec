#pragma once
// The renderer's side of binding: material passes and the material texture arrays,
// recorded through a GFXAPI::CommandContext with its public Begin and Bind calls.
// - Main thread only, on the context's own recording thread.
#include <cstdint>

#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"

namespace GFXAPI {
class CommandContext;
struct Framebuffer;
struct RenderState;
}  // namespace GFXAPI

// As CommandContext::BeginRenderGfx with the material's program for the renderer pass;
// a new pipeline entry is named after the material. Checks the framebuffer, then the
// material and its program; does not look at the parent's pass. False (closed, nothing
// recorded) also for a missing material or a material without a usable program for
// the pass.
bool BeginRenderGfxMaterial(GFXAPI::CommandContext& ctx, Material* material, int32_t pass,
                            GFXAPI::Framebuffer* framebuffer, const GFXAPI::RenderState& state);

// The material textures into the arrays "material_textures" (2D, sampler type 6) and
// "material_textures_3d" (volumes, sampler type 7): entry k of the list, counted over
// both kinds, at element k, with an sRGB view when its flag is set. An entry past a
// slot's count is reported and left out; both names count as bound when the program
// declares them, whatever matched. Nothing on a context that is not open.
void BindMaterialTextures(GFXAPI::CommandContext& ctx, const MaterialTextureList& textures);
