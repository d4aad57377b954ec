/*
 * Records clears and copies of textures into a caller's command buffer and reads a texture back to
 * the CPU. The entry points that take ids look up the texture record, check its format and usage,
 * and add barriers that start from the layout and access tracked in that record, with stencil
 * tracked apart from the rest. Clears made as transfers put the texture back in its earlier
 * layout, while copies and attachment clears leave it in the new one. Attachment clears run in two
 * steps: all entries are checked and their transitions gathered in a batch, then a child context
 * records one small rendering pass per accepted entry. Readback opens its own context and waits
 * for the GPU.
 */
#include "engine/api/texture_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/readback_image.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/abandoned_work.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using GFXAPI::CommandContext;
using GFXAPI::TextureImage;

// Read is included because the clears open their pass with a LOAD operation, which reads the
// attachment.
constexpr VkAccessFlags kColourAttachmentAccess =
    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
// Depth and stencil are loaded in the early tests stage and stored in the late one, so a barrier
// has to cover both.
constexpr VkPipelineStageFlags kFragmentTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
constexpr VkAccessFlags kDepthAttachmentAccess =
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

// Both tests are needed: plain D32 passes only the first, a stencil-only format only the second.
bool is_depth_or_stencil(const TextureImage& record) {
  return txtFormatIsDepth(record.format) || txtFormatHasStencil(record.format);
}

bool is_integer(const TextureImage& record) {
  // Looks at the texture's type, not its device format. A type without table information counts as
  // not integer.
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(record.type);
  return info && info->integer;
}

// Halves per level and never drops to 0: 5 at mip 1 gives 2, and 4 at mip 3 gives 4 >> 3 = 0,
// raised to 1.
uint32_t mip_size(uint32_t size, uint32_t mip) { return std::max(size >> mip, 1u); }

// A layout a colour clear may write in without moving the texture first.
bool clears_in_place(VkImageLayout layout, VkAccessFlags access) {
  // The layout alone is not enough: a GENERAL texture last used by a shader has no transfer write
  // in its access and is taken through a transition instead.
  return (layout == VK_IMAGE_LAYOUT_GENERAL || layout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ||
          layout == VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR) &&
         (access & VK_ACCESS_TRANSFER_WRITE_BIT);
}

// The open command buffer of the context, or null (nothing is recorded then).
VkCommandBuffer open_buffer(CommandContext& ctx) { return ctx.IsOpen() ? ctx.CommandBuffer() : VK_NULL_HANDLE; }

// With neither aspect flag set the texture is treated as a colour image; with one set, only the
// named aspects move. The Add calls also update the record, which is why callers save the earlier
// layout and access before they call this.
void record_transition(VkCommandBuffer cmd, TextureImage* record, VkImageLayout layout, VkAccessFlags access,
                       bool depth_aspect, bool stencil_aspect) {
  BarrierBatch batch = barrierBatchAcquire(cmd);
  const bool added = depth_aspect || stencil_aspect
                         ? AddDepthStencilTransition(batch, record, layout, access, depth_aspect, stencil_aspect)
                         : AddImageTransition(batch, record, layout, access);
  if (added) barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

// A transfer access in the layout the texture is in: the barrier its earlier accesses ask for.
void record_access(VkCommandBuffer cmd, TextureImage* record, VkImageLayout layout, GpuAccessKind kind,
                   bool depth_aspect, bool stencil_aspect) {
  // The layout does not change here, but a clear that follows another write still has to wait for
  // it, so an access is registered even for a texture that can be cleared in place.
  BarrierBatch batch = barrierBatchAcquire(cmd);
  const VkAccessFlags access = kind == GpuAccessKind::Write ? VK_ACCESS_TRANSFER_WRITE_BIT : VK_ACCESS_TRANSFER_READ_BIT;
  // The last two arguments are the main and the stencil aspect. A colour texture passes false,
  // false and becomes true, false; a stencil clear passes false, true and stays false, true.
  if (AddImageAccess(batch, record, layout, kind, VK_PIPELINE_STAGE_TRANSFER_BIT, access,
                     depth_aspect || !stencil_aspect, stencil_aspect))
    barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

// Shared by the float and integer clears; func is the public caller's name, used in the log. A
// closed context or an unknown id returns without a message, while a wrong format, usage or mip is
// logged. Nothing is recorded unless every check passes.
void clear_colour(CommandContext& ctx, int32_t texture_id, int32_t mip, const VkClearColorValue& value,
                  bool all_mips_allowed, const char* func) {
  VkCommandBuffer cmd = open_buffer(ctx);
  if (!cmd) return;
  TextureImage* record = txtGet(texture_id);
  if (!record) return;
  if (is_depth_or_stencil(*record)) {
    LOG_ERROR_AT(func, "Texture %s: depth and stencil textures take no colour clear", record->name.c_str());
    return;
  }
  if (!(record->usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
    LOG_ERROR_AT(func, "Texture %s was not made to be written by transfers", record->name.c_str());
    return;
  }
  // Mip -1 means the whole chain only where the caller allows it. For an integer clear it falls
  // through to the range check below and is refused.
  const bool all_mips = all_mips_allowed && mip == -1;
  if (!all_mips && (mip < 0 || static_cast<uint32_t>(mip) >= record->mips)) {
    LOG_ERROR_AT(func, "Texture %s: mip %d is outside its %u mips", record->name.c_str(), mip, record->mips);
    return;
  }
  // Read before any barrier is added, because the transition overwrites both fields and they are
  // needed again to restore the texture.
  const VkImageLayout earlier_layout = record->layout;
  const VkAccessFlags earlier_access = record->access;
  const bool in_place = clears_in_place(earlier_layout, earlier_access);
  if (!in_place)
    record_transition(cmd, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, false, false);
  else
    record_access(cmd, record, record->layout, GpuAccessKind::Write, false, false);
  // Mip 2 gives base 2 and count 1; the whole chain gives base 0 and the remaining-levels
  // constant.
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, all_mips ? 0u : static_cast<uint32_t>(mip),
                                      all_mips ? VK_REMAINING_MIP_LEVELS : 1u, 0, 1};
  // Uses the layout in the record, which is GENERAL after a transition or the unchanged earlier
  // layout for a clear in place.
  vkCmdClearColorImage(cmd, record->image, record->layout, &value, 1, &range);
  // A texture whose content was undefined has no earlier layout to return to.
  if (!in_place && earlier_layout != VK_IMAGE_LAYOUT_UNDEFINED)
    record_transition(cmd, record, earlier_layout, earlier_access, false, false);
}

// The view that binds both aspects of a depth-with-stencil texture's mip 0, cached with
// the texture's other views.
VkImageView depth_stencil_view(TextureImage& record) {
  // Both aspect flags are part of the key, so this view is kept apart from views that show only
  // depth or only stencil.
  const GFXAPI::TextureViewKey key{0, 1, -1,
                                   GFXAPI::VIEW_CACHED | GFXAPI::VIEW_DEPTH | GFXAPI::VIEW_STENCIL |
                                       GFXAPI::VIEW_IDENTITY};
  auto found = record.views.find(key);
  if (found != record.views.end()) return found->second;
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = record.image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = record.format;
  info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (!vulkanQueueQuietForDriver()) return VK_NULL_HANDLE;  // the program is ending
  // A failed creation is not cached, so a later call tries again. The callers skip the texture
  // when they get null.
  if (!VK_CHECKED("grd_framebuffer", vkCreateImageView(vulkanDevice(), &info, nullptr, &view))) return VK_NULL_HANDLE;
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view),
                       fmt::format("DepthStencilView:{0}", record.name).c_str());
  // From here the view belongs to the record's view map. Later calls get the same handle, so a
  // caller must not destroy it.
  record.views[key] = view;
  return view;
}

// One attachment clear: what txtClearAttachments and txtClearDepthAttachments record
// per entry, after their transitions.
struct PlannedClear {
  // Borrowed from the texture map, not owned. A plan lives only within one call.
  TextureImage* record = nullptr;
  // Used only for the size of the render area; the view already selects the mip.
  uint32_t mip = 0;
  VkImageView view = VK_NULL_HANDLE;
  // Has to equal the layout the batched barrier leaves the texture in, since the pass is begun
  // with it.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageAspectFlags aspects = 0;  // what is cleared
  // The bind flags choose the attachment slots and must agree with aspects: an aspect can be
  // cleared only if its slot is bound.
  bool bind_colour = false;
  bool bind_depth = false;
  bool bind_stencil = false;
  // A union: colour clears fill color, the others depthStencil, and the reader picks by aspects.
  VkClearValue value{};
};

// Opens a rendering pass around one clear command. The layout in the plan must already hold, as no
// barrier is recorded here.
void record_attachment_clear(VkCommandBuffer cmd, const PlannedClear& clear) {
  const uint32_t width = mip_size(clear.record->width, clear.mip);
  const uint32_t height = mip_size(clear.record->height, clear.mip);
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = clear.view;
  attachment.imageLayout = clear.layout;
  // The pass itself clears nothing: content is loaded, the explicit clear command below changes
  // it, and the result is stored.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  // The mip's own extent: a larger area would reach outside the attachment.
  rendering.renderArea = {{0, 0}, {width, height}};
  rendering.layerCount = 1;
  if (clear.bind_colour) {
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
  }
  // Depth and stencil may point to the same struct. When both are bound Vulkan wants the same
  // image view in each, hence the combined view for textures with stencil.
  if (clear.bind_depth) rendering.pDepthAttachment = &attachment;
  if (clear.bind_stencil) rendering.pStencilAttachment = &attachment;
  vkCmdBeginRendering(cmd, &rendering);
  const VkRect2D area = rendering.renderArea;
  vkCmdSetScissor(cmd, 0, 1, &area);
  // Flipped vertically: a 256 x 128 mip gets y = 128 and height = -128, so the top and bottom
  // edges swap.
  const VkViewport viewport{0.0f, static_cast<float>(height), static_cast<float>(width),
                            -static_cast<float>(height), 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  // The 0 is the colour attachment index, which matters only for colour; depth and stencil clears
  // ignore it.
  VkClearAttachment attachment_clear{clear.aspects, 0, clear.value};
  VkClearRect rect{area, 0, 1};
  vkCmdClearAttachments(cmd, 1, &attachment_clear, 1, &rect);
  vkCmdEndRendering(cmd);
}

// Records the planned clears in a child of ctx (after the caller's one barrier).
void record_attachment_clears(CommandContext& ctx, const std::vector<PlannedClear>& planned) {
  // With every entry rejected, no child context is opened.
  if (planned.empty()) return;
  CommandContext child;
  // The caller must have recorded its batch into ctx before this, because the passes rely on the
  // layouts those barriers produce.
  child.InitFromParent(ctx);
  if (!child.BeginRender()) return;
  VkCommandBuffer cmd = child.CommandBuffer();
  for (const PlannedClear& clear : planned) record_attachment_clear(cmd, clear);
  child.EndRender();
}

// Vulkan does not allow one rendering pass inside another, and each clear begins its own, so an
// open graphics pass is refused with an error. A closed context is refused silently.
bool attachment_clears_allowed(CommandContext& ctx, const char* func) {
  if (!ctx.IsOpen()) return false;
  if (ctx.GetState() == CommandContext::State::Graphics) {
    LOG_ERROR_AT(func, "Attachment clears cannot be recorded inside an open graphics pass");
    return false;
  }
  return true;
}

}  // namespace

// Clears one mip, or the whole chain for mip -1. The four floats are copied into the float member
// of the clear union.
void txtClear(GFXAPI::CommandContext& ctx, int32_t texture_id, int32_t mip, const float color[4]) {
  VkClearColorValue value{};
  std::memcpy(value.float32, color, sizeof(value.float32));
  clear_colour(ctx, texture_id, mip, value, true, "txtClear");
}

void txtClearInteger(GFXAPI::CommandContext& ctx, int32_t texture_id, int32_t mip, const uint32_t value[4]) {
  VkClearColorValue clear{};
  // The bits are copied without conversion, as integer formats read the union's integer members. A
  // float clear would hand them the bit pattern of a float.
  std::memcpy(clear.uint32, value, sizeof(clear.uint32));
  clear_colour(ctx, texture_id, mip, clear, false, "txtClearInteger");
}

// Copies mip 0 of the first layer, with no scaling or format conversion. All checks come before
// the first barrier, so a refused copy leaves both records unchanged.
void txtCopy(GFXAPI::CommandContext& ctx, int32_t source_id, int32_t destination_id) {
  const char* func = "txtCopy";
  VkCommandBuffer cmd = open_buffer(ctx);
  if (!cmd) return;
  TextureImage* source = txtGet(source_id);
  TextureImage* destination = txtGet(destination_id);
  if (!source || !destination) return;
  // One image cannot be in the source and the destination layout at once.
  if (source == destination) {
    LOG_ERROR_AT(func, "Texture %s: a copy onto itself", source->name.c_str());
    return;
  }
  if (!(source->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) || !(destination->usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
    LOG_ERROR_AT(func, "Copy %s -> %s: the source must be made as a transfer source and the destination as a "
                 "transfer destination", source->name.c_str(), destination->name.c_str());
    return;
  }
  const bool depth = txtFormatIsDepth(source->format);
  // If either side has depth or stencil, the formats must be identical and have depth, so a
  // stencil-only texture is refused even with its own format. Otherwise the texel sizes must
  // match: 4 bytes fits 4 bytes, but not 8. A size of 0 means an unlisted format, and two of those
  // do not count as equal.
  const bool formats_fit =
      depth || txtFormatIsDepth(destination->format) || txtFormatHasStencil(source->format) ||
              txtFormatHasStencil(destination->format)
          ? source->format == destination->format && depth
          : txtFormatTexelBytes(source->format) != 0 &&
                txtFormatTexelBytes(source->format) == txtFormatTexelBytes(destination->format);
  if (!formats_fit) {
    LOG_ERROR_AT(func, "Copy %s -> %s: formats %d and %d cannot be copied into each other", source->name.c_str(),
                 destination->name.c_str(), static_cast<int>(source->format), static_cast<int>(destination->format));
    return;
  }
  // A smaller source is accepted. It lands at the destination's origin, and the texels beyond it
  // are not written.
  if (source->width > destination->width || source->height > destination->height ||
      source->depth > destination->depth) {
    LOG_ERROR_AT(func, "Copy %s (%ux%ux%u) -> %s (%ux%ux%u): the source does not fit", source->name.c_str(),
                 source->width, source->height, source->depth, destination->name.c_str(), destination->width,
                 destination->height, destination->depth);
    return;
  }
  // Both transitions share one batch. Neither texture is moved back afterwards; the next use
  // starts from the transfer layouts in their records.
  BarrierBatch batch = barrierBatchAcquire(cmd);
  AddImageAccess(batch, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, GpuAccessKind::Read,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  AddImageAccess(batch, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, GpuAccessKind::Write,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
  // For a combined depth-stencil format, the depth aspect alone is named.
  const VkImageAspectFlags aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  VkImageCopy region{};
  region.srcSubresource = {aspect, 0, 0, 1};
  region.dstSubresource = {aspect, 0, 0, 1};
  region.extent = {source->width, source->height, source->depth};
  vkCmdCopyImage(cmd, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// Each entry clears one aspect of one mip. A rejected entry is skipped and the others still go
// ahead; the accepted ones are cleared in the order given.
void txtClearAttachments(GFXAPI::CommandContext& ctx, const std::vector<AttachmentClear>& clears) {
  const char* func = "txtClearAttachments";
  if (!attachment_clears_allowed(ctx, func)) return;
  VkCommandBuffer cmd = ctx.CommandBuffer();
  std::vector<PlannedClear> planned;
  planned.reserve(clears.size());
  // One batch for every transition; a full batch is recorded first and refilled.
  BarrierBatch batch = barrierBatchAcquire(cmd);
  for (const AttachmentClear& entry : clears) {
    TextureImage* record = txtGet(entry.texture_id);
    if (!record) continue;
    if (entry.mip < 0 || static_cast<uint32_t>(entry.mip) >= record->mips) {
      LOG_ERROR_AT(func, "Texture %s: mip %d is outside its %u mips", record->name.c_str(), entry.mip, record->mips);
      continue;
    }
    PlannedClear clear;
    clear.record = record;
    clear.mip = static_cast<uint32_t>(entry.mip);
    const bool depth_format = txtFormatIsDepth(record->format);
    // Kinds 0 and 1 take the same path. The value is copied as a whole union, so float and integer
    // content both pass through unchanged.
    if (entry.kind == 0 || entry.kind == 1) {
      if (is_depth_or_stencil(*record) || !(record->usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) {
        LOG_ERROR_AT(func, "Texture %s is not a colour attachment", record->name.c_str());
        continue;
      }
      // A cube is bound through its first face: a cube view cannot be an attachment.
      clear.view = txtGetView(record->id, {entry.mip, 1, record->cube ? 0 : -1, GFXAPI::VIEW_IDENTITY, -1});
      clear.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      clear.aspects = VK_IMAGE_ASPECT_COLOR_BIT;
      clear.bind_colour = true;
      clear.value.color = entry.value;
      // Checked before the barrier is added, so a texture without a view is not moved to a layout
      // for a clear that will not happen.
      if (!clear.view) continue;
      // A false result alone is no error, since the texture may already be in the right layout.
      // The entry is dropped only if the layout is still different, because the pass would then be
      // begun with a wrong one.
      if (!AddImageAccess(batch, record, clear.layout, GpuAccessKind::Write,
                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, kColourAttachmentAccess) &&
          record->layout != clear.layout) {
        LOG_ERROR_AT(func, "Texture %s: no room for its transition", record->name.c_str());
        continue;
      }
    } else if (entry.kind == ATTACHMENT_CLEAR_DEPTH || entry.kind == ATTACHMENT_CLEAR_STENCIL) {
      const bool stencil = entry.kind == ATTACHMENT_CLEAR_STENCIL;
      if (!depth_format || !(record->usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
        LOG_ERROR_AT(func, "Texture %s is not a depth attachment", record->name.c_str());
        continue;
      }
      // Skipped without a message, unlike the errors above, so a caller may ask for a stencil
      // clear on any depth attachment.
      if (stencil && !txtFormatHasStencil(record->format)) continue;  // a depth texture without stencil
      // The view shows only the aspect being cleared, and only that slot is bound below, so the
      // other aspect of a combined texture is not part of the clear.
      clear.view = stencil ? txtGetStencilView(record->id, entry.mip)
                           : txtGetView(record->id, {entry.mip, 1, -1, GFXAPI::VIEW_DEPTH | GFXAPI::VIEW_IDENTITY, -1});
      clear.layout = stencil ? VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
      clear.aspects = stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
      clear.bind_depth = !stencil;
      clear.bind_stencil = stencil;
      // Only the first element of the value is used: the integer one for stencil, the float one
      // for depth.
      if (stencil)
        clear.value.depthStencil.stencil = entry.value.uint32[0];
      else
        clear.value.depthStencil.depth = entry.value.float32[0];
      if (!clear.view) continue;
      AddImageAccess(batch, record, clear.layout, GpuAccessKind::Write, kFragmentTests, kDepthAttachmentAccess,
                     !stencil, stencil);
      // Stencil has its own tracked layout, so the check has to read the field that belongs to the
      // cleared aspect.
      const VkImageLayout now = stencil ? record->stencil_layout : record->layout;
      if (now != clear.layout) {
        LOG_ERROR_AT(func, "Texture %s: no room for its transition", record->name.c_str());
        continue;
      }
    } else {
      LOG_ERROR_AT(func, "Texture %s: unknown clear kind %d", record->name.c_str(), entry.kind);
      continue;
    }
    planned.push_back(clear);
  }
  // Comes after the loop and before the passes. The records already name the new layouts, which
  // become true on the GPU only once this batch is recorded.
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
  record_attachment_clears(ctx, planned);
}

// Clears mip 0 of each texture to the given depth and, where the format has stencil, sets that to
// 0 in the same pass. Ids without a record are skipped silently, and textures that are not depth
// attachments are logged and skipped.
void txtClearDepthAttachments(GFXAPI::CommandContext& ctx, const std::vector<int32_t>& texture_ids, float depth) {
  const char* func = "txtClearDepthAttachments";
  if (!attachment_clears_allowed(ctx, func)) return;
  VkCommandBuffer cmd = ctx.CommandBuffer();
  std::vector<PlannedClear> planned;
  planned.reserve(texture_ids.size());
  BarrierBatch batch = barrierBatchAcquire(cmd);
  for (int32_t id : texture_ids) {
    TextureImage* record = txtGet(id);
    if (!record) continue;
    if (!txtFormatIsDepth(record->format) || !(record->usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
      LOG_ERROR_AT(func, "Texture %s is not a depth attachment", record->name.c_str());
      continue;
    }
    // Decides the rest of the entry together: the layout, the view, the aspects and the bound
    // slots must all cover stencil or all leave it out.
    const bool stencil = txtFormatHasStencil(record->format);
    PlannedClear clear;
    clear.record = record;
    clear.layout = stencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    // Bound as depth and stencil attachment, both aspects must be in the attachment
    // layout and the view must show both.
    clear.view = stencil ? depth_stencil_view(*record)
                         : txtGetView(record->id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1});
    clear.aspects = VK_IMAGE_ASPECT_DEPTH_BIT | (stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    clear.bind_depth = true;
    clear.bind_stencil = stencil;
    clear.value.depthStencil = {depth, 0};
    if (!clear.view) continue;
    AddImageAccess(batch, record, clear.layout, GpuAccessKind::Write, kFragmentTests, kDepthAttachmentAccess, true,
                   stencil);
    // With stencil, both tracked layouts must have arrived, since one pass uses both aspects. If
    // either has not, the texture is left out.
    if (record->layout != clear.layout || (stencil && record->stencil_layout != clear.layout)) {
      LOG_ERROR_AT(func, "Texture %s: no room for its transition", record->name.c_str());
      continue;
    }
    planned.push_back(clear);
  }
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
  record_attachment_clears(ctx, planned);
}

// Clears only the stencil aspect of mip 0, to 0; the depth values are kept. It is a transfer
// clear, so the texture needs transfer destination usage but no attachment usage.
void txtClearDepthStencil(GFXAPI::CommandContext& ctx, int32_t texture_id) {
  const char* func = "txtClearDepthStencil";
  VkCommandBuffer cmd = open_buffer(ctx);
  if (!cmd) return;
  TextureImage* record = txtGet(texture_id);
  if (!record) return;
  if (!txtFormatHasStencil(record->format)) {
    LOG_ERROR_AT(func, "Texture %s has no stencil", record->name.c_str());
    return;
  }
  if (!(record->usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
    LOG_ERROR_AT(func, "Texture %s was not made to be written by transfers", record->name.c_str());
    return;
  }
  // The stencil pair of fields is saved, not the main one, because the transitions below move only
  // the stencil aspect.
  const VkImageLayout earlier_layout = record->stencil_layout;
  const VkAccessFlags earlier_access = record->stencil_access;
  const bool in_place = (earlier_layout == VK_IMAGE_LAYOUT_GENERAL ||
                         earlier_layout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) &&
                        (earlier_access & VK_ACCESS_TRANSFER_WRITE_BIT);
  if (!in_place)
    record_transition(cmd, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, false, true);
  else
    record_access(cmd, record, record->stencil_layout, GpuAccessKind::Write, false, true);
  // Vulkan takes both values in one struct; the depth 0.0f is not used, as the range names stencil
  // alone.
  const VkClearDepthStencilValue value{0.0f, 0};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  vkCmdClearDepthStencilImage(cmd, record->image, record->stencil_layout, &value, 1, &range);
  // Only a texture that was moved is moved back. One whose stencil was undefined stays in GENERAL.
  if (!in_place && earlier_layout != VK_IMAGE_LAYOUT_UNDEFINED)
    record_transition(cmd, record, earlier_layout, earlier_access, false, true);
}

// Blits the texture into a CPU-readable RGBA8 image, waits for the GPU and hands the pixels to
// destination. It returns false on any failed check or cut-short wait, and does not touch
// destination before the read at the end.
bool txtReadback(const GFXAPI::Texture* texture, uint8_t* destination) {
  const char* func = "txtReadback";
  if (!texture || !destination) return false;
  TextureImage* record = txtGet(texture->id);
  if (!record) return false;
  // The copy is a blit into a normalised colour format. A blit cannot turn integer, depth or
  // stencil data into that.
  if (is_depth_or_stencil(*record) || is_integer(*record)) {
    LOG_ERROR_AT(func, "Texture %s: depth, stencil and integer textures cannot be read back as colour",
                 record->name.c_str());
    return false;
  }
  // Two separate conditions: the image must have been made with source usage, and the device must
  // support blits from its format.
  if (!(record->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) ||
      !(txtFormatFeatures(record->format) & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) {
    LOG_ERROR_AT(func, "Texture %s: not a transfer source, or its format %d cannot be blitted on this device",
                 record->name.c_str(), static_cast<int>(record->format));
    return false;
  }
  VkFormatProperties linear{};
  // The other end of the blit: the readback image is linear, so the linear-tiling features count
  // here, not the optimal-tiling ones.
  vkGetPhysicalDeviceFormatProperties(vulkanState().physical_device, VK_FORMAT_R8G8B8A8_UNORM, &linear);
  if (!(linear.linearTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT)) {
    LOG_ERROR_AT(func, "The device cannot blit into linear RGBA8 images");
    return false;
  }
  const uint32_t width = record->width;
  const uint32_t height = record->height;
  ReadbackImage copy;
  std::string error;
  if (!readbackImageCreate(copy, width, height, error)) {
    // An empty message means the creation failed without anything to report, so only the return
    // value tells the caller.
    if (!error.empty()) LOG_ERROR_AT(func, "%s", error.c_str());
    return false;
  }

  // Saved before the transition changes the record, so that the texture can return to the state
  // its other users expect.
  const VkImageLayout earlier_layout = record->layout;
  const VkAccessFlags earlier_access = record->access;
  CommandContext ctx;
  ctx.BeginRender();
  VkCommandBuffer cmd = ctx.CommandBuffer();
  record_transition(cmd, record, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, false, false);
  readbackImageRecordBlit(cmd, copy, record->image, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                          VK_ACCESS_HOST_READ_BIT | VK_ACCESS_MEMORY_READ_BIT);
  if (earlier_layout != VK_IMAGE_LAYOUT_UNDEFINED)
    record_transition(cmd, record, earlier_layout, earlier_access, false, false);
  // A flush cut short by a quit signal reads nothing and leaves the image alone while the
  // blit may still write it; it goes once a later wait finds the queue idle.
  if (!ctx.EndRenderFlush()) {
    // The lambda holds its own copy of the handles, as the local variable is gone by the time it
    // runs. It is mutable because destroying takes a non-const reference.
    vulkanAbandonUntilIdle([copy](VkDevice) mutable { readbackImageDestroy(copy); });
    return false;
  }

  // The flush above has waited for the blit, so the pixels are complete. The image is destroyed
  // whether or not the read succeeds.
  const bool ok = readbackImageRead(copy, destination);
  readbackImageDestroy(copy);
  return ok;
}

// Resets stencil to 0 in the middle of the caller's open graphics pass, without ending it. Draws
// recorded before this use the old stencil values, later ones start from 0.
void txtClearPassStencil(GFXAPI::CommandContext& ctx) {
  const char* func = "txtClearPassStencil";
  const PipelineCacheEntry* entry = ctx.GetPipelineEntry();
  const GFXAPI::GraphicsPass& pass = ctx.GetGraphicsPass();
  // The pass needs a depth-stencil texture and also a pipeline that uses the stencil attachment;
  // with only one of them there is no bound stencil to clear.
  if (!ctx.IsOpen() || ctx.GetState() != CommandContext::State::Graphics || !entry ||
      !entry->stencil_attachment_used || !pass.depth_stencil_texture) {
    LOG_ERROR_AT(func, "No open graphics pass with a stencil attachment: nothing cleared");
    return;
  }
  // A pass can be open before its rendering has begun, but this clear command is valid only inside
  // rendering. It is begun here if no draw has done so, and the check below stops if that did not
  // work.
  if (!ctx.RenderingBegun()) ctx.BeginDynamicRendering();
  VkCommandBuffer cmd = ctx.CommandBuffer();
  if (!cmd || !ctx.RenderingBegun()) return;
  VkClearAttachment clear{VK_IMAGE_ASPECT_STENCIL_BIT, 0, {}};
  clear.clearValue.depthStencil.stencil = 0;
  // Covers the whole render area of the pass, first layer only, whatever scissor the caller has
  // set.
  const VkClearRect rect{{{0, 0}, {pass.render_width, pass.render_height}}, 0, 1};
  vkCmdClearAttachments(cmd, 1, &clear, 1, &rect);
}
