// Graphics passes of the command context: Begin on a framebuffer, attachment
// transitions, dynamic rendering and draws.
#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/descriptor_sets.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// Each attachment is loaded as well as stored, so the barrier has to cover the read made by the
// load and the write made by the store.
constexpr VkAccessFlags kColourAttachmentAccess =
    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
constexpr VkAccessFlags kDepthStencilAttachmentAccess =
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

// Both the transition at Begin and the later vkCmdBeginRendering ask this, so they agree on
// whether a depth or stencil attachment is considered at all.
bool uses_depth_or_stencil(const GFXAPI::RenderState& state) {
  return state.depth_write || state.depth_test || state.stencil_test || state.stencil_write;
}

}  // namespace

namespace GFXAPI {

// Runs the checks that need no framebuffer data, then hands over to BeginGraphicsPass. After a
// false return from a closed context the context stays closed, and the draws that follow return
// without recording.
bool CommandContext::BeginRenderGfx(ShaderProgram* program, Framebuffer* framebuffer, const RenderState& state) {
  const char* func = "GFXAPI::CommandContext::BeginRenderGfx";
  if (open_) {
    LOG_ERROR_AT(func, "Context is already open");
    return false;
  }
  // Only an open graphics parent is refused, since Vulkan rendering instances cannot nest; a
  // parent open in another state passes this check.
  if (parent_ && parent_->open_ && parent_->state_ == State::Graphics) {
    LOG_ERROR_AT(func, "A graphics pass cannot begin inside an open graphics pass: skipped");
    return false;
  }
  // Cleared after the two refusals above, which must leave an open pass untouched, and before the
  // rest, so a failed Begin does not keep the program of an earlier pass.
  program_ = nullptr;
  pipeline_entry_ = nullptr;
  if (!program) {
    LOG_ERROR_AT(func, "No program: the graphics pass is skipped");
    return false;
  }
  const std::string name = program->fragment ? program->fragment->path : program->name;
  if (program->failed) {
    LOG_ERROR_AT(func, "Program <%s> failed to build: the graphics pass is skipped", name.c_str());
    return false;
  }
  if (!framebuffer) {
    LOG_ERROR_AT(func, "No framebuffer: the graphics pass of <%s> is skipped", name.c_str());
    return false;
  }
  return BeginGraphicsPass(func, program, name, *framebuffer, state);
}

// Collects the pass in a local GraphicsPass, finds or creates its pipeline entry and only then
// changes the pass members. Every refusal comes before that point, so a failed Begin never leaves
// a half-opened pass. The pipeline itself is built in PrepareDraw, because the topology is known
// only at the draw.
bool CommandContext::BeginGraphicsPass(const char* func, ShaderProgram* program, const std::string& entry_name,
                                       Framebuffer& framebuffer, const RenderState& state) {
  if (open_) {
    LOG_ERROR_AT(func, "Context is already open");
    return false;
  }
  program_ = nullptr;
  pipeline_entry_ = nullptr;
  if (!program) {
    LOG_ERROR_AT(func, "No program: the graphics pass is skipped");
    return false;
  }
  if (framebuffer.dirty) {
    // Attachments changed since the framebuffer was applied: its size and colour order
    // would be stale.
    LOG_WARNING_AT(func, "Framebuffer %s was changed and not applied: applied now", framebuffer.name.c_str());
    setcurrent(&framebuffer);
  }
  GraphicsPass pass;
  pass.render_state = state;
  pass.render_width = framebuffer.GetWidth();
  pass.render_height = framebuffer.GetHeight();
  // A framebuffer without attachments renders over the area of its limits (passes that
  // only write storage resources).
  bool attached = false;
  for (const auto& attachment : framebuffer.attachments) attached = attached || attachment.texture;
  // Both limits must be set: with no texture attached, limits of 512 and 256 give a 512x256 pass,
  // while 512 and 0 keep the framebuffer's own size and leave the decision to the zero check
  // below.
  if (!attached && framebuffer.width_limit != 0 && framebuffer.height_limit != 0) {
    pass.render_width = framebuffer.width_limit;
    pass.render_height = framebuffer.height_limit;
  }
  if (pass.render_width == 0 || pass.render_height == 0) {
    LOG_ERROR_AT(func, "Framebuffer %s has no render size: the pass of <%s> is skipped", framebuffer.name.c_str(),
                 entry_name.c_str());
    return false;
  }
  pass.depth_texture = framebuffer.attachments[FB_SLOT_DEPTH].texture;
  pass.stencil_texture = framebuffer.attachments[FB_SLOT_STENCIL].texture;
  // Packs the colour attachments without gaps. If the first of two listed slots has no texture,
  // the second becomes attachment 0 and its write flag goes to bit 0.
  // TransitionAttachmentsForRendering skips slots by the same test; the two must change together,
  // or the write bits and image views would refer to different attachments.
  for (int32_t i = 0; i < framebuffer.colour_count && pass.colour_count < kMaxColourAttachments; ++i) {
    const int32_t slot = framebuffer.colour_slots[i];
    if (slot < FB_SLOT_COLOR0 || slot >= FB_SLOT_COUNT || !framebuffer.attachments[slot].texture) continue;
    if (framebuffer.attachments[slot].write) pass.colour_write_bits |= 1u << pass.colour_count;
    pass.colour_textures[pass.colour_count++] = framebuffer.attachments[slot].texture;
  }

  // The key takes in the program, the render state and the framebuffer, so passes that agree in
  // these share one cache entry, including the attachment descriptions stored in it.
  const uint64_t hash = pipelineHash(*program, &state, &framebuffer);
  // Before the pass records anything: the frame's descriptor sets may be released here.
  TemporaryDescriptorSetPool::BeforePass();
  PipelineCacheEntry* entry = pipelineCacheFind(hash);
  if (!entry) {
    LOG_INFO_AT(func, "Creating new GFX Pipeline for hash %llx. Cache size: %d", static_cast<unsigned long long>(hash),
                static_cast<int>(pipelineCacheSize()));
    // The entry stays in this local pointer until its layout exists. If the layout fails, the
    // entry is destroyed on return and never reaches the cache, so a later Begin with the same
    // hash tries again.
    auto created = std::make_unique<PipelineCacheEntry>();
    created->hash = hash;
    created->kind = PIPELINE_KIND_GRAPHICS;
    created->name = entry_name;
    if (!vk_build_pipeline_layout(*created, *program)) {
      LOG_ERROR_AT(func, "No pipeline layout for %s: the graphics pass is skipped", created->name.c_str());
      return false;
    }
    // A mismatch is only reported, and only while the entry is being created; later passes that
    // find it in the cache do not repeat the warning.
    if (program->fragment && program->fragment->reflection.fragment_outputs != pass.colour_count)
      LOG_WARNING_AT(func, "<%s> writes %u colour outputs; framebuffer %s has %u colour attachments",
                     created->name.c_str(), program->fragment->reflection.fragment_outputs,
                     framebuffer.name.c_str(), pass.colour_count);
    entry = pipelineCacheInsert(std::move(created));
  }
  // From here on the pass is committed. The members are set before the transition call, which
  // reads pipeline_entry_ and pass_ and records into the command buffer, so that call has to stay
  // last.
  program_ = program;
  state_ = State::Graphics;
  // Rendering starts at the first draw that passes its checks, not here. This leaves room to
  // record the attachment barriers outside a rendering instance, and a pass without draws begins
  // none.
  rendering_begun_ = false;
  pass_ = pass;
  pipeline_entry_ = entry;
  PushRenderState(state);
  sets_stale_ = true;
  open_ = true;
  TakeCommandBuffer();
  TransitionAttachmentsForRendering(framebuffer);
  return true;
}

// Fills the attachment descriptions that BeginDynamicRendering later points to, and records the
// barriers that bring the images into matching layouts. The descriptions live in the shared cache
// entry, so they are rewritten at each Begin: another pass with the same hash may have left its
// own views there.
void CommandContext::TransitionAttachmentsForRendering(const Framebuffer& framebuffer) {
  PipelineCacheEntry& entry = *pipeline_entry_;
  // Reset first, because the depth_stencil_attachment of an earlier pass stays in the entry; these
  // flags alone decide whether it is used.
  entry.depth_attachment_used = false;
  entry.stencil_attachment_used = false;
  pass_.depth_stencil_texture = nullptr;
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);

  // Sets the array to exactly the packed count and wipes old values. This may move the storage, so
  // the pointer for Vulkan is taken only when rendering begins.
  entry.colour_attachments.assign(pass_.colour_count, VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO});
  // The index i walks the listed slots and c the packed attachments; c advances only for slots
  // that have a texture, which repeats the numbering made at Begin.
  for (uint32_t i = 0, c = 0; i < static_cast<uint32_t>(framebuffer.colour_count) && c < pass_.colour_count; ++i) {
    const int32_t slot = framebuffer.colour_slots[i];
    if (slot < FB_SLOT_COLOR0 || slot >= FB_SLOT_COUNT || !framebuffer.attachments[slot].texture) continue;
    const FramebufferAttachment& attachment = framebuffer.attachments[slot];
    VkRenderingAttachmentInfo& description = entry.colour_attachments[c++];
    description.imageView = txtGetView(attachment.texture->id, {attachment.mip, 1, attachment.layer, VIEW_IDENTITY, -1});
    description.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    description.resolveMode = VK_RESOLVE_MODE_NONE;
    // Loading keeps what earlier passes drew, so a pass adds to its targets and never clears them
    // by itself.
    description.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    description.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    description.clearValue.color = {{1.0f, 0.0f, 1.0f, 1.0f}};  // ignored: the contents are loaded
    // Loaded and stored: a write, whatever the draws do.
    AddImageAccess(batch, txtGet(attachment.texture->id), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                   GpuAccessKind::Write, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, kColourAttachmentAccess);
  }

  const RenderState& state = pass_.render_state;
  if (uses_depth_or_stencil(state)) {
    Texture* chosen = nullptr;
    // The depth image is chosen by texture type, not by slot: the first attachment with a depth
    // type wins and serves both depth and stencil.
    for (const FramebufferAttachment& attachment : framebuffer.attachments) {
      if (attachment.texture &&
          (attachment.texture->type == IMG_DEPTH32F || attachment.texture->type == IMG_DEPTH32F_STENCIL8)) {
        chosen = attachment.texture;
        break;
      }
    }
    TextureImage* record = chosen ? txtGet(chosen->id) : nullptr;
    // Without a depth image the flags stay false, and the pass renders with neither a depth nor a
    // stencil attachment even though its state asks for tests.
    if (record) {
      const bool depth_used = state.depth_test || state.depth_write;
      // A depth format without stencil has no stencil to attach.
      const bool stencil_used = (state.stencil_test || state.stencil_write) && txtFormatHasStencil(record->format);
      VkRenderingAttachmentInfo& description = entry.depth_stencil_attachment;
      description = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      // One description serves as both the depth and the stencil attachment, and Vulkan wants the
      // same view in both when both are set. Hence the combined view as soon as stencil is used.
      description.imageView = stencil_used ? txtGetDepthStencilView(chosen->id, 0)
                                           : txtGetView(chosen->id, {0, 1, -1, VIEW_IDENTITY, -1});
      description.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
      if (stencil_used) {
        // The layout names what each aspect is in: a pass that only uses the stencil
        // keeps its depth read-only.
        description.imageLayout = depth_used ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                             : VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
      }
      description.resolveMode = VK_RESOLVE_MODE_NONE;
      description.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      description.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      description.clearValue.depthStencil = {1.0f, 0};
      // If no view could be had, the flags stay false and rendering goes on without this
      // attachment; the barriers below are still added.
      if (description.imageView) {
        entry.depth_attachment_used = depth_used;
        entry.stencil_attachment_used = stencil_used;
        pass_.depth_stencil_texture = chosen;
      }
      // Depth and stencil tests can run before or after the fragment shader, and the load and
      // store fall in these same two stages, so the barrier must name both.
      constexpr VkPipelineStageFlags kTests =
          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
      // The last two arguments select the depth and the stencil aspect. Each aspect is tracked
      // with its own layout, so the two calls do not overwrite each other.
      if (stencil_used)
        AddImageAccess(batch, record, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, GpuAccessKind::Write, kTests,
                       kDepthStencilAttachmentAccess, false, true);
      // Depth that is neither tested nor written goes to a read-only layout, with the fragment
      // shader among the readers, so a stencil-only pass can still sample it.
      if (depth_used)
        AddImageAccess(batch, record, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, GpuAccessKind::Write, kTests,
                       kDepthStencilAttachmentAccess, true, false);
      else
        AddImageAccess(batch, record, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL, GpuAccessKind::Read,
                       kTests | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                       VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT, true, false);
    }
  }
  // All transitions go out together, while rendering has not yet begun for this pass.
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

// Called by PrepareDraw on the first draw of a pass. Begins rendering with the descriptions made
// at Begin, then sets the dynamic state that the pass's draws share.
void CommandContext::BeginDynamicRendering() {
  VkCommandBuffer cmd = CommandBuffer();
  if (!cmd || !pipeline_entry_) return;
  const PipelineCacheEntry& entry = *pipeline_entry_;
  const RenderState& state = pass_.render_state;
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {pass_.render_width, pass_.render_height}};
  info.layerCount = 1;
  // Zero is valid here: depth-only passes and passes that write just storage resources have no
  // colour attachments.
  info.colorAttachmentCount = static_cast<uint32_t>(entry.colour_attachments.size());
  info.pColorAttachments = entry.colour_attachments.data();
  const bool depth_or_stencil = uses_depth_or_stencil(state);
  // The two pointers are set independently: a pass that only tests stencil gets a null depth
  // pointer and a stencil pointer to the shared description.
  if (depth_or_stencil && entry.depth_attachment_used) info.pDepthAttachment = &entry.depth_stencil_attachment;
  if (depth_or_stencil && entry.stencil_attachment_used) info.pStencilAttachment = &entry.depth_stencil_attachment;
  vkCmdBeginRendering(cmd, &info);

  const VkRect2D scissor{{0, 0}, {pass_.render_width, pass_.render_height}};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  // Negative height: clip-space +Y points up on the render target.
  const VkViewport viewport{0.0f, static_cast<float>(pass_.render_height), static_cast<float>(pass_.render_width),
                            -static_cast<float>(pass_.render_height), 0.0f, 1.0f};
  // For a height of 720 the viewport starts at y 720 with height -720, so clip-space y of +1 lands
  // on row 0 and -1 on row 720.
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  if (info.colorAttachmentCount > 0 && vulkanState().caps.dynamic_color_write_mask && vkCmdSetColorWriteMaskEXT_) {
    // With two attachments and write bits of binary 01, attachment 0 gets all four channels and
    // attachment 1 gets none, though both remain attached.
    VkColorComponentFlags masks[kMaxColourAttachments] = {};
    for (uint32_t i = 0; i < info.colorAttachmentCount && i < kMaxColourAttachments; ++i) {
      // The render state's colour-write flag holds for every attachment, as in the
      // static mask of a device without dynamic masks.
      const bool writes = state.color_write && (pass_.colour_write_bits & (1u << i));
      masks[i] = writes ? (VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT)
                        : 0;
    }
    vkCmdSetColorWriteMaskEXT_(cmd, 0, info.colorAttachmentCount, masks);
  }
  if (state.variable_shading_rate && vulkanState().caps.fragment_shading_rate &&
      vkCmdSetFragmentShadingRateKHR_) {
    // Full rate until the pass sets its own.
    const VkExtent2D rate{pass_.shading_rate_width, pass_.shading_rate_height};
    // Keep in both combiners means that the rate set here stands, whatever a primitive or a
    // shading-rate attachment would give.
    const VkFragmentShadingRateCombinerOpKHR combiners[2] = {VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR,
                                                             VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR};
    vkCmdSetFragmentShadingRateKHR_(cmd, &rate, combiners);
  }
  rendering_begun_ = true;
}

// Before the first draw the rate is only stored, and BeginDynamicRendering records it; once
// rendering has begun it is also recorded at once and holds for the following draws.
void CommandContext::SetFragmentShadingRate(uint32_t width, uint32_t height) {
  if (!open_ || state_ != State::Graphics) return;
  // Anything other than 2 falls back to 1 on its axis, so a request for 2 by 4 becomes 2 by 1.
  pass_.shading_rate_width = width == 2 ? 2 : 1;
  pass_.shading_rate_height = height == 2 ? 2 : 1;
  if (!rendering_begun_ || !pass_.render_state.variable_shading_rate || !vulkanState().caps.fragment_shading_rate ||
      !vkCmdSetFragmentShadingRateKHR_)
    return;
  const VkExtent2D rate{pass_.shading_rate_width, pass_.shading_rate_height};
  const VkFragmentShadingRateCombinerOpKHR combiners[2] = {VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR,
                                                           VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR};
  vkCmdSetFragmentShadingRateKHR_(CommandBuffer(), &rate, combiners);
}

// Brings the command buffer to the point where only the draw command is missing. A null result
// means the draw must be skipped, so each caller tests it before recording more.
VkCommandBuffer CommandContext::PrepareDraw(const char* operation, DrawTopology topology) {
  const char* func = "GFXAPI::CommandContext::PrepareDraw";
  // Silent on purpose of the flow: a refused Begin has already logged its reason, and each draw
  // would repeat it.
  if (!open_) return VK_NULL_HANDLE;
  if (state_ != State::Graphics || !program_ || !pipeline_entry_) {
    LOG_ERROR_AT(func, "%s outside a graphics pass: skipped", operation);
    return VK_NULL_HANDLE;
  }
  if (!draw_topology_valid(topology)) {
    LOG_ERROR_AT(func, "%s skipped: no draw topology %d", operation, static_cast<int>(topology));
    return VK_NULL_HANDLE;
  }
  // Checked ahead of the pipeline build and of any recording here, so a draw with incomplete
  // bindings neither binds a pipeline nor starts rendering.
  if (!BindingsComplete(operation)) return VK_NULL_HANDLE;
  PipelineCacheEntry& entry = *pipeline_entry_;
  // Logs why it could not, with the skip.
  if (!vk_build_graphics_pipeline(entry, topology, *program_, pass_)) return VK_NULL_HANDLE;
  VkCommandBuffer cmd = CommandBuffer();
  // One cache entry holds a pipeline per topology slot, so draws of different topologies in a pass
  // can bind different pipelines from the same entry.
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, entry.graphics_pipelines[graphics_pipeline_slot(topology)]);
  if (!rendering_begun_) BeginDynamicRendering();
  apply_draw_topology(*this, topology);
  if (!TemporaryDescriptorSetPool::ResolveSets(*this)) return VK_NULL_HANDLE;
  BindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS);
  return cmd;
}

// Makes earlier writes to the index and parameter buffers visible to the draw; an id of 0 means
// that buffer is not used. The draws call this before PrepareDraw, so on the first draw of a pass
// the barriers precede vkCmdBeginRendering.
void CommandContext::AccessDrawBuffers(int32_t index_buffer_id, int32_t indirect_buffer_id) {
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  if (index_buffer_id)
    AddBufferAccess(batch, index_buffer_id, GpuAccessKind::Read, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT,
                    VK_ACCESS_INDEX_READ_BIT);
  if (indirect_buffer_id)
    AddBufferAccess(batch, indirect_buffer_id, GpuAccessKind::Read, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT,
                    VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
  RecordBarriers(batch);
  barrierBatchRelease(batch);
}

// Accepts a null buffer and reports it. Callers may read index_buffer->id only after a non-null
// result, which proves the pointer was set.
VkBuffer CommandContext::IndexBufferOf(const char* operation, const GpuBuffer* index_buffer) {
  const GpuBufferAllocation* allocation = index_buffer ? gpubufferFindAllocation(index_buffer->id) : nullptr;
  if (!allocation || !allocation->buffer || !(allocation->usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
    LOG_ERROR_AT("GFXAPI::CommandContext::IndexBufferOf", "%s skipped: %s", operation,
                 !allocation ? "no index buffer" : "the buffer has no index use");
    return VK_NULL_HANDLE;
  }
  return allocation->buffer;
}

void CommandContext::Draw(DrawTopology topology, uint32_t first_vertex, uint32_t vertex_count,
                          uint32_t instance_count) {
  VkCommandBuffer cmd = PrepareDraw("Draw", topology);
  if (!cmd) return;
  vkCmdDraw(cmd, vertex_count, instance_count, first_vertex, 0);
  sets_stale_ = true;
  // Direct draws forget the names bound so far, whereas the indirect draws keep them.
  bound_names_.clear();
  names_in_sets_.clear();
}

void CommandContext::DrawIndexed(DrawTopology topology, const GpuBuffer* index_buffer, uint32_t index_count,
                                 uint32_t instance_count) {
  // Tested before the index buffer, so a closed context skips quietly and does not log a buffer
  // error.
  if (!open_) return;
  const VkBuffer indices = IndexBufferOf("DrawIndexed", index_buffer);
  if (!indices) return;
  AccessDrawBuffers(index_buffer->id, 0);
  VkCommandBuffer cmd = PrepareDraw("DrawIndexed", topology);
  if (!cmd) return;
  // Indices are read as 32-bit values from the start of the buffer; 16-bit data would be misread.
  vkCmdBindIndexBuffer(cmd, indices, 0, VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndexed(cmd, index_count, instance_count, 0, 0, 0);
  sets_stale_ = true;
  bound_names_.clear();
  names_in_sets_.clear();
}

void CommandContext::DrawIndirect(DrawTopology topology, const GpuTransientRange& range, uint32_t offset) {
  const char* func = "GFXAPI::CommandContext::DrawIndirect";
  if (!open_) return;
  const GpuBufferAllocation* allocation = range.buffer ? gpubufferFindAllocation(range.buffer->id) : nullptr;
  // Widened before the addition, so the sum does not wrap at 32 bits and slip past the size check.
  const uint64_t at = uint64_t{range.offset} + offset;
  // Vulkan wants the offset to be a multiple of 4, and the whole 16-byte command must fit: in a
  // 256-byte allocation 240 is the last valid offset, and 244 is refused.
  if (!allocation || !allocation->buffer || !(allocation->usage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT) ||
      at % 4 != 0 || at + sizeof(VkDrawIndirectCommand) > allocation->size) {
    LOG_ERROR_AT(func, "Indirect draw skipped: no parameters at offset %llu", static_cast<unsigned long long>(at));
    return;
  }
  AccessDrawBuffers(0, range.buffer->id);
  VkCommandBuffer cmd = PrepareDraw("DrawIndirect", topology);
  if (!cmd) return;
  vkCmdDrawIndirect(cmd, allocation->buffer, at, 1, sizeof(VkDrawIndirectCommand));
  // The bindings stay counted: the next indirect draw may reuse them.
  sets_stale_ = true;
}

void CommandContext::DrawIndexedIndirect(DrawTopology topology, const GpuBuffer* index_buffer,
                                         const GpuTransientRange& range, uint32_t offset) {
  const char* func = "GFXAPI::CommandContext::DrawIndexedIndirect";
  if (!open_) return;
  const VkBuffer indices = IndexBufferOf("DrawIndexedIndirect", index_buffer);
  if (!indices) return;
  const GpuBufferAllocation* allocation = range.buffer ? gpubufferFindAllocation(range.buffer->id) : nullptr;
  const uint64_t at = uint64_t{range.offset} + offset;
  // The indexed command has five 32-bit fields, 20 bytes, so in a 256-byte allocation the last
  // valid offset is 236.
  if (!allocation || !allocation->buffer || !(allocation->usage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT) ||
      at % 4 != 0 || at + sizeof(VkDrawIndexedIndirectCommand) > allocation->size) {
    LOG_ERROR_AT(func, "Indirect draw skipped: no parameters at offset %llu", static_cast<unsigned long long>(at));
    return;
  }
  // Both buffers go into one batch, each with the stage that reads it.
  AccessDrawBuffers(index_buffer->id, range.buffer->id);
  VkCommandBuffer cmd = PrepareDraw("DrawIndexedIndirect", topology);
  if (!cmd) return;
  vkCmdBindIndexBuffer(cmd, indices, 0, VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndexedIndirect(cmd, allocation->buffer, at, 1, sizeof(VkDrawIndexedIndirectCommand));
  // The bindings stay counted: the next indirect draw may reuse them.
  sets_stale_ = true;
}

}  // namespace GFXAPI
