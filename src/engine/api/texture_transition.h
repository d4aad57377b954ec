#pragma once
// Layout transitions of textures, gathered in a barrier batch.
// - A texture record tracks the layout and access of its colour or depth aspect and,
//   separately, of its stencil aspect. Each helper compares the request with that
//   state: a transition already satisfied (same layout, requested access covered)
//   adds nothing and answers false; otherwise it adds barriers over all mips and
//   layers, from the tracked state to the requested one, writes the new state back and
//   answers true.
// - Depth formats go through the depth aspect (and the stencil aspect when asked for
//   and present); stencil-only images through the stencil aspect.
// - A layout change orders everything before it with everything after (the batch
//   waits on all commands), so it leaves the aspect's tracked accesses as one write of
//   the requested access that every later tracked access waits for.
// - AddImageAccess is the consumer side of the tracked accesses (gpu_access.h): binds,
//   attachments and transfers name what they are about to do, and get the layout
//   change or the read-after-write, write-after-read or write-after-write barrier it
//   needs; reads after reads add nothing.
// - An add the batch refuses (full, nothing to flush into) changes no tracked state.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "engine/api/barrier_batch.h"
#include "engine/api/gpu_access.h"

namespace GFXAPI {
struct TextureImage;
class CommandContext;
}

bool AddImageTransition(BarrierBatch& batch, GFXAPI::TextureImage* texture, VkImageLayout layout,
                        VkAccessFlags access);
bool AddDepthStencilTransition(BarrierBatch& batch, GFXAPI::TextureImage* texture, VkImageLayout layout,
                               VkAccessFlags access, bool depth_aspect, bool stencil_aspect);
// To the shader-read-only layout for a shader read at the given stages; nothing for an
// unknown id. A depth aspect already in a read-only depth layout with shader-read
// access stays there.
bool AddShaderReadTransition(BarrierBatch& batch, int32_t texture_id,
                             VkPipelineStageFlags stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
// An access of the colour or depth aspect (depth_aspect) and/or the stencil aspect in
// the layout: the layout change, or the barrier the earlier accesses ask for. True when
// a barrier was added. Formats without the aspect asked for skip it.
bool AddImageAccess(BarrierBatch& batch, GFXAPI::TextureImage* texture, VkImageLayout layout, GpuAccessKind kind,
                    VkPipelineStageFlags stages, VkAccessFlags access, bool depth_aspect = true,
                    bool stencil_aspect = false);
// The same for a buffer's whole range; nothing for an unknown id.
bool AddBufferAccess(BarrierBatch& batch, int32_t buffer_id, GpuAccessKind kind, VkPipelineStageFlags stages,
                     VkAccessFlags access);

// One barrier (all commands to all commands) into the context's command buffer when the
// transition is not already satisfied. Does not end rendering. Nothing on a context
// that is not open (no command buffer to record into; the tracked state stays).
void TransitionTexture(GFXAPI::CommandContext& ctx, GFXAPI::TextureImage* texture, VkImageLayout layout,
                       VkAccessFlags access);
// TransitionTexture to the general layout with memory read and write access.
void TransitionTextureToGeneral(GFXAPI::CommandContext& ctx, int32_t texture_id);
// The textures to the shader-read-only layout with shader-read access (as a sampled
// binding moves them), in one barrier, for bindings that name them readable without
// transitions (TEXTURE_BINDING_READABLE). Unknown ids are skipped; nothing on a context
// that is not open.
void TransitionTexturesToShaderRead(GFXAPI::CommandContext& ctx, const int32_t* texture_ids, uint32_t count);
// The textures to the general layout for fragment-shader reads, in one barrier (the
// images the editor's user interface samples). Unknown ids are skipped; nothing on a
// context that is not open.
void TransitionTexturesToGeneralForFragmentRead(GFXAPI::CommandContext& ctx, const int32_t* texture_ids,
                                                uint32_t count);
