/*
 * Turns a requested layout or access of a texture or buffer into Vulkan barriers and keeps the
 * tracked state in step with what was put in the batch. Requests take one of two routes: the
 * transition helpers compare only layout and access mask, while the access helpers also ask
 * gpuAccessUse whether earlier work in the same layout must be waited for. Both image routes fill
 * the barrier from the old state and then overwrite it, so barriers must reach the command buffer
 * in the order they were added. The Add functions only gather; the Transition functions acquire a
 * batch, add to it, record it if something was added, and release it.
 */
#include "engine/api/texture_transition.h"

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"

namespace {

// The access check is a subset test on literal bits: a tracked SHADER_READ | TRANSFER_READ covers
// SHADER_READ, but a tracked MEMORY_READ does not. A requested access of 0 is covered whenever the
// layouts match.
bool satisfied(VkImageLayout tracked_layout, VkAccessFlags tracked_access, VkImageLayout layout,
               VkAccessFlags access) {
  return tracked_layout == layout && (tracked_access & access) == access;
}

// The record holds one layout per aspect, not per mip or layer, so a barrier has to span them all;
// a partial range would leave some subresources in a layout the record does not describe.
VkImageSubresourceRange whole_image(const GFXAPI::TextureImage& texture, VkImageAspectFlags aspect) {
  return {aspect, 0, texture.mips, 0, static_cast<uint32_t>(texture.layers)};
}

// A layout change by a caller that does not say what it does next: it counts as a write
// of the requested access, so every later tracked access waits for it.
void after_transition(GpuAccessState& hazards, VkAccessFlags access) {
  hazards = GpuAccessState{VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, access, 0, 0, 0};
}

// Writes just these six fields, so the structure type and queue family indices must already be set
// in the barrier passed in.
void fill(VkImageMemoryBarrier& barrier, const GFXAPI::TextureImage& texture, VkImageAspectFlags aspect,
          VkImageLayout old_layout, VkAccessFlags old_access, VkImageLayout layout, VkAccessFlags access) {
  barrier.srcAccessMask = old_access;
  barrier.dstAccessMask = access;
  barrier.oldLayout = old_layout;
  barrier.newLayout = layout;
  barrier.image = texture.image;
  barrier.subresourceRange = whole_image(texture, aspect);
}

}  // namespace

// False means either already satisfied or refused by the batch; the caller cannot tell which. For
// a depth-with-stencil format this moves the depth aspect alone and leaves the stencil state as it
// was.
bool AddImageTransition(BarrierBatch& batch, GFXAPI::TextureImage* texture, VkImageLayout layout,
                        VkAccessFlags access) {
  if (!texture) return false;
  if (txtFormatIsDepth(texture->format))
    return AddDepthStencilTransition(batch, texture, layout, access, true, false);
  if (txtFormatIsStencilOnly(texture->format))
    return AddDepthStencilTransition(batch, texture, layout, access, false, true);
  // The hazards are not consulted here, so a second request for the same layout and access adds no
  // barrier, even between two writes. Callers that need such writes ordered go through
  // AddImageAccess.
  if (satisfied(texture->layout, texture->access, layout, access)) return false;
  VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch);
  if (!barrier) return false;
  // The source mask joins the tracked access with the last tracked write: with SHADER_READ tracked
  // and TRANSFER_WRITE in the hazards, it carries both, so the written data is made available too.
  fill(*barrier, *texture, VK_IMAGE_ASPECT_COLOR_BIT, texture->layout, texture->access | texture->hazards.write_access,
       layout, access);
  // The old state has to be read into the barrier before these lines replace it.
  texture->layout = layout;
  texture->access = access;
  after_transition(texture->hazards, access);
  return true;
}

bool AddDepthStencilTransition(BarrierBatch& batch, GFXAPI::TextureImage* texture, VkImageLayout layout,
                               VkAccessFlags access, bool depth_aspect, bool stencil_aspect) {
  if (!texture) return false;
  // The aspects are narrowed to those the format has, since a barrier may not name an aspect the
  // image lacks.
  if (!txtFormatHasStencil(texture->format)) stencil_aspect = false;
  if (txtFormatIsStencilOnly(texture->format)) depth_aspect = false;
  // An aspect that is not asked for counts as done. If one of two requested aspects still needs
  // work, both get a barrier; the satisfied one then has equal old and new layouts.
  const bool depth_done = !depth_aspect || satisfied(texture->layout, texture->access, layout, access);
  const bool stencil_done =
      !stencil_aspect || satisfied(texture->stencil_layout, texture->stencil_access, layout, access);
  if (depth_done && stencil_done) return false;

  // Room for both first, so a refused add leaves the tracked state as it was.
  if (!barrierBatchReserveImages(batch, (depth_aspect ? 1u : 0u) + (stencil_aspect ? 1u : 0u))) return false;
  // The first pointer is filled only after the second add, so the room reserved above also matters
  // here: a flush between the two adds would record a barrier that is not filled yet.
  VkImageMemoryBarrier* depth_barrier = depth_aspect ? barrierBatchAddImage(batch) : nullptr;
  VkImageMemoryBarrier* stencil_barrier = stencil_aspect ? barrierBatchAddImage(batch) : nullptr;
  if (depth_barrier) {
    fill(*depth_barrier, *texture, VK_IMAGE_ASPECT_DEPTH_BIT, texture->layout,
         texture->access | texture->hazards.write_access, layout, access);
    texture->layout = layout;
    texture->access = access;
    after_transition(texture->hazards, access);
  }
  // Stencil has its own tracked layout, access and hazards, so its old layout may differ from that
  // of depth; one barrier over both aspects could not express that.
  if (stencil_barrier) {
    fill(*stencil_barrier, *texture, VK_IMAGE_ASPECT_STENCIL_BIT, texture->stencil_layout,
         texture->stencil_access | texture->stencil_hazards.write_access, layout, access);
    texture->stencil_layout = layout;
    texture->stencil_access = access;
    after_transition(texture->stencil_hazards, access);
  }
  return true;
}

bool AddShaderReadTransition(BarrierBatch& batch, int32_t texture_id, VkPipelineStageFlags stages) {
  GFXAPI::TextureImage* texture = txtGet(texture_id);
  if (!texture) return false;
  if (txtFormatIsDepth(texture->format)) {
    // A depth aspect a graphics pass keeps read-only (its stencil attached, depth
    // neither tested nor written) is sampled where it is: moving it would leave the
    // attachment in a layout its rendering does not name.
    const bool read_only = texture->layout == VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL ||
                           texture->layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    // Both conditions must hold to stay put. A texture in DEPTH_READ_ONLY_OPTIMAL with SHADER_READ
    // tracked keeps its layout, and only its hazards can ask for a barrier; without that access
    // bit it moves to SHADER_READ_ONLY_OPTIMAL.
    const VkImageLayout layout =
        read_only && (texture->access & VK_ACCESS_SHADER_READ_BIT) ? texture->layout
                                                                    : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    return AddImageAccess(batch, texture, layout, GpuAccessKind::Read, stages, VK_ACCESS_SHADER_READ_BIT);
  }
  return AddImageAccess(batch, texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, GpuAccessKind::Read, stages,
                        VK_ACCESS_SHADER_READ_BIT);
}

namespace {

// One aspect's access: a layout change (which orders the access too), or the barrier
// its tracked accesses ask for. A refused add leaves every field as it was.
bool access_aspect(BarrierBatch& batch, GFXAPI::TextureImage& texture, VkImageAspectFlags aspect,
                   VkImageLayout& tracked_layout, VkAccessFlags& tracked_access, GpuAccessState& hazards,
                   VkImageLayout layout, GpuAccessKind kind, VkPipelineStageFlags stages, VkAccessFlags access) {
  if (tracked_layout != layout) {
    VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch);
    if (!barrier) return false;
    // The source side is built from the references before the next lines change them, as they
    // alias the fields of the record.
    fill(*barrier, texture, aspect, tracked_layout, tracked_access | hazards.write_access, layout, access);
    tracked_layout = layout;
    tracked_access = access;
    // The batch waits on all commands: the change is visible to every stage for the
    // access asked for, and the access itself needs nothing more.
    hazards = GpuAccessState{VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, access, 0};
    // With no barrier to fill, this call only notes the access in the fresh state, so that a later
    // conflicting use finds it.
    gpuAccessUse(hazards, kind, stages, access, nullptr);
    return true;
  }
  // gpuAccessUse changes the hazards even when a barrier is needed, so a copy is kept for the case
  // where the batch has no room for that barrier.
  const GpuAccessState before = hazards;
  GpuAccessBarrier needed;
  if (!gpuAccessUse(hazards, kind, stages, access, &needed)) {
    // The access is kept although no barrier was added: a later layout change takes its source
    // mask from these bits and has to cover this use as well.
    tracked_access |= access;
    return false;
  }
  VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch);
  if (!barrier) {
    hazards = before;
    return false;
  }
  // Old and new layout are the same, so this is a pure memory dependency and keeps the contents.
  // Two uploads in a row to a texture in TRANSFER_DST_OPTIMAL take this path.
  fill(*barrier, texture, aspect, layout, needed.src_access, layout, needed.dst_access);
  tracked_access |= access;
  return true;
}

}  // namespace

bool AddImageAccess(BarrierBatch& batch, GFXAPI::TextureImage* texture, VkImageLayout layout, GpuAccessKind kind,
                    VkPipelineStageFlags stages, VkAccessFlags access, bool depth_aspect, bool stencil_aspect) {
  if (!texture) return false;
  const bool depth_format = txtFormatIsDepth(texture->format);
  const bool stencil_only = txtFormatIsStencilOnly(texture->format);
  if (!depth_format && !stencil_only)
    return access_aspect(batch, *texture, VK_IMAGE_ASPECT_COLOR_BIT, texture->layout, texture->access,
                         texture->hazards, layout, kind, stages, access);
  // Overrides the arguments: with the defaults (depth true, stencil false) a stencil-only image
  // would otherwise be asked for an aspect it does not have.
  if (stencil_only) {
    depth_aspect = false;
    stencil_aspect = true;
  }
  if (!txtFormatHasStencil(texture->format)) stencil_aspect = false;
  // Room for both first, so a refused add leaves the tracked state as it was.
  if (!barrierBatchReserveImages(batch, (depth_aspect ? 1u : 0u) + (stencil_aspect ? 1u : 0u))) return false;
  bool added = false;
  if (depth_aspect)
    added = access_aspect(batch, *texture, VK_IMAGE_ASPECT_DEPTH_BIT, texture->layout, texture->access,
                          texture->hazards, layout, kind, stages, access);
  // The call stands before "|| added" on purpose; the other way round, a barrier for depth would
  // short-circuit it and the stencil access would be neither tracked nor ordered.
  if (stencil_aspect)
    added = access_aspect(batch, *texture, VK_IMAGE_ASPECT_STENCIL_BIT, texture->stencil_layout,
                          texture->stencil_access, texture->stencil_hazards, layout, kind, stages, access) ||
            added;
  return added;
}

bool AddBufferAccess(BarrierBatch& batch, int32_t buffer_id, GpuAccessKind kind, VkPipelineStageFlags stages,
                     VkAccessFlags access) {
  GpuBufferAllocation* allocation = gpubufferFindAllocationForAccess(buffer_id);
  if (!allocation || !allocation->buffer) return false;
  const GpuAccessState before = allocation->hazards;
  GpuAccessBarrier needed;
  // False here means no wait is needed; the access has still been noted in the allocation's
  // hazards.
  if (!gpuAccessUse(allocation->hazards, kind, stages, access, &needed)) return false;
  VkBufferMemoryBarrier* barrier = barrierBatchAddBuffer(batch);
  if (!barrier) {
    allocation->hazards = before;
    return false;
  }
  barrier->srcAccessMask = needed.src_access;
  barrier->dstAccessMask = needed.dst_access;
  barrier->buffer = allocation->buffer;
  // Hazards are kept per allocation, not per range, so the barrier covers the whole buffer, and
  // uses of separate parts of it are ordered against each other too.
  barrier->offset = 0;
  barrier->size = VK_WHOLE_SIZE;
  return true;
}

void TransitionTexture(GFXAPI::CommandContext& ctx, GFXAPI::TextureImage* texture, VkImageLayout layout,
                       VkAccessFlags access) {
  VkCommandBuffer cmd = ctx.IsOpen() ? ctx.CommandBuffer() : VK_NULL_HANDLE;
  if (!cmd || !texture) return;
  BarrierBatch batch = barrierBatchAcquire(cmd);
  // Rendering is not ended here, so the caller must not have a rendering scope open when a layout
  // change is due.
  if (AddImageTransition(batch, texture, layout, access)) barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

void TransitionTexturesToGeneralForFragmentRead(GFXAPI::CommandContext& ctx, const int32_t* texture_ids,
                                                uint32_t count) {
  VkCommandBuffer cmd = ctx.IsOpen() ? ctx.CommandBuffer() : VK_NULL_HANDLE;
  if (!cmd || count == 0) return;
  // Image layout changes are not allowed inside a dynamic rendering scope, so it is closed before
  // the batch is recorded, even if it turns out that no texture needs a barrier.
  ctx.EndRenderingForBarrier();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  bool added = false;
  for (uint32_t i = 0; i < count; ++i) {
    GFXAPI::TextureImage* texture = txtFind(texture_ids[i]);
    if (!texture) continue;
    // The add is evaluated first so that every texture is handled after one has set the flag. An
    // id listed twice finds its layout already changed and is a read after a read.
    added = AddImageAccess(batch, texture, VK_IMAGE_LAYOUT_GENERAL, GpuAccessKind::Read,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT) ||
            added;
  }
  if (added) barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

void TransitionTextureToGeneral(GFXAPI::CommandContext& ctx, int32_t texture_id) {
  GFXAPI::TextureImage* texture = txtGet(texture_id);
  if (!texture) return;
  // Both bits must already be tracked for this to be skipped: a texture in the general layout with
  // just SHADER_READ still gets a barrier.
  TransitionTexture(ctx, texture, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

void TransitionTexturesToShaderRead(GFXAPI::CommandContext& ctx, const int32_t* texture_ids, uint32_t count) {
  VkCommandBuffer cmd = ctx.IsOpen() ? ctx.CommandBuffer() : VK_NULL_HANDLE;
  if (!cmd || count == 0) return;
  ctx.EndRenderingForBarrier();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  bool added = false;
  // No stages are passed, so the default of all commands applies, as the caller does not say which
  // shaders will read. The add again comes before the flag to avoid short-circuiting.
  for (uint32_t i = 0; i < count; ++i) added = AddShaderReadTransition(batch, texture_ids[i]) || added;
  if (added) barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}
