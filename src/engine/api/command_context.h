#pragma once
// Command contexts: the scoped objects through which every pass records GPU work.
// - A context lives on the recording code's stack: construct, one Begin, recording
//   calls, one End, destroy. Recording calls on a context that is not open do nothing.
// - Nesting: a context constructed while another one is current takes it as parent and
//   records into the parent's command buffer; its Begin and End never submit. Only a
//   context without a parent submits, at its End, everything it and its children
//   recorded, as one command buffer. Parents are always outermost contexts, so a child
//   never records into a grandparent's buffer.
// - The current context is the first one that begins while none is current; it stops
//   being current when it ends. FlushCurrentContext submits what it recorded so far and
//   the next recording into it takes a fresh command buffer.
// - Command buffers come from the device context's frame slot and are begun for one
//   submission; submissions carry no fence unless the End says so.
// - Resources are bound by the names the shaders use (BindBuffers, BindTextures); a
//   draw or dispatch first checks that every name the program declares is bound, in
//   the descriptor sets it is about to use. One that is not, or whose pipeline is
//   missing, is reported and skipped: nothing reaches the GPU with an unwritten
//   descriptor.
// - Graphics passes draw into the attachments of a framebuffer with dynamic rendering:
//   Begin moves the attachments into their attachment layouts, the first draw begins
//   rendering, barriers and End end it. Pipelines are made at the first draw of each
//   topology class. A draw whose pipeline cannot be made, like one with incomplete
//   bindings, is reported and skipped. Graphics passes do not nest in graphics passes.
// - ScopedPlainContext is a plain context open for the scope of the object.
// - Main thread only; the current-context pointer is not locked.
#include <vulkan/vulkan.h>
#include <tsl/robin_set.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/descriptor_sets.h"
#include "engine/api/gpu_access.h"
#include "engine/api/grd_pipeline.h"
#include "engine/api/render_state.h"

struct BindingSlot;
struct PipelineCacheEntry;
struct ShaderProgram;
struct GpuBuffer;
struct GpuTransientRange;
struct BarrierBatch;

// Submits what the current command context has recorded so far (the main loop before
// the editor draws, the immediate present).
void FlushCurrentContext();

namespace GFXAPI {

struct Framebuffer;
struct Texture;
struct TemporaryDescriptorSetPool;

inline constexpr uint32_t kMaxColourAttachments = 6;

// What a graphics pass took from its framebuffer and render state at Begin.
struct GraphicsPass {
  RenderState render_state;
  Texture* depth_texture = nullptr;    // slot 0
  Texture* stencil_texture = nullptr;  // slot 1
  Texture* colour_textures[kMaxColourAttachments] = {};  // in the framebuffer's colour order
  uint32_t colour_count = 0;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  uint32_t colour_write_bits = 0;  // bit i: colour attachment i is written
  // The depth/stencil attachment rendering uses (the first slot holding a depth32f or
  // depth32f-stencil8 texture), null when the render state uses neither depth nor stencil.
  Texture* depth_stencil_texture = nullptr;
  // Fragment size in pixels (SetFragmentShadingRate); applied where rendering begins.
  uint32_t shading_rate_width = 1;
  uint32_t shading_rate_height = 1;
};

// A byte range of a GPU buffer, by buffer id.
struct BufferRange {
  int32_t id = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

class CommandContext {
 public:
  // Kept after End: what the last Begin opened.
  enum class State : int32_t { NeverBegun = 0, Plain = 1, Graphics = 2, Compute = 3 };

  // Parent: the current context, if there is one.
  CommandContext();
  // An open context is ended here (with an error): the current-context pointer and the
  // command buffer must not outlive it.
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // Starts this (not open) context afresh with parent = given's parent when it has one,
  // else given itself, instead of the current context. Upload paths record through it.
  void InitFromParent(CommandContext& given);

  // Opens a plain pass (copies, clears, uploads, barriers). Always true.
  bool BeginRender();
  // Opens a compute pass: the pipeline entry of the program's stage ids from the cache,
  // made on a miss. False (closed) for a missing, failed or unbuilt program, one
  // without a compute stage, or a pipeline layout that cannot be made.
  bool BeginRenderCompute(ShaderProgram* program);
  // Opens a graphics pass on the framebuffer: the pipeline entry of program, render
  // state and attachments from the cache (made on a miss, its pipelines at the first
  // draws), the state pushed on the render-state stack, the attachments moved into
  // their attachment layouts. False (closed, nothing recorded) for a missing or failed
  // program, no framebuffer or one without a render size, a parent in an open graphics
  // pass, or a pipeline layout that cannot be made.
  bool BeginRenderGfx(ShaderProgram* program, Framebuffer* framebuffer, const RenderState& state);
  // The part of BeginRenderGfx after its checks, for passes whose program another layer
  // chose (the renderer's material passes): opens a graphics pass of the built program
  // on the framebuffer; a new pipeline entry is named entry_name; log lines name func.
  // Does not look at the parent's pass. False (closed, nothing recorded) for an open
  // context, no program, a framebuffer without a render size, or a pipeline layout that
  // cannot be made.
  bool BeginGraphicsPass(const char* func, ShaderProgram* program, const std::string& entry_name,
                         Framebuffer& framebuffer, const RenderState& state);
  // Closes; a context without a parent submits its command buffer (no fence).
  void EndRender();
  // Closes after submitting the buffer in use and waiting for the device to be idle
  // (logs "GPUFlushAndWaitIdle!"); a parent gets a fresh buffer and records on. The wait
  // has no time limit, but gives up on a quit signal (vulkanQueueIdleOrQuit): false then
  // (and whenever the queue was not found idle), the flushed work may still run, and what
  // it reads or writes must be left alone, handed to vulkanAbandonUntilIdle
  // (system/vulkan/abandoned_work.h) so that it goes once the queue is idle.
  bool EndRenderFlush();
  // The present path's End (contexts without a parent): one submission that waits on
  // wait (colour-attachment output), signals signal and fence; each may be null.
  void EndRenderSubmitSync(VkSemaphore wait, VkSemaphore signal, VkFence fence);

  // Fills [offset, offset + size) of the buffer with the 32-bit value. The offset must
  // be a multiple of 4 and the range inside the buffer, else an error and nothing.
  void FillBuffer(int32_t buffer_id, uint64_t offset, uint64_t size, uint32_t value);
  // One barrier call (all commands to all commands) with one buffer barrier per range,
  // memory read/write and transfer write on both sides; made also for an empty list.
  // Ranges outside their buffer are reported and left out.
  void BarrierBuffers(const BufferRange* ranges, uint32_t count);
  void BarrierBuffers(std::initializer_list<BufferRange> ranges) {
    BarrierBuffers(ranges.begin(), static_cast<uint32_t>(ranges.size()));
  }

  // Binding by name: every declared name found in the map is written into the pass's
  // descriptor sets (fresh ones after a draw or dispatch); names the program does not
  // declare are ignored. A binding that cannot be written (unknown buffer or texture,
  // CPU data for a storage buffer, too many elements, storage format mismatch, range
  // over the device's limits) is reported and leaves its name unbound.
  // Sparse texture bindings (TEXTURE_BINDING_SPARSE) fill sampler arrays at chosen
  // elements: holes, elements past a slot's count and textures that cannot be written
  // are skipped without a report, and the name counts as bound whatever was written.
  void BindBuffers(const BufferBindingMap& map);
  void BindTextures(const TextureBindingMap& map);

  // Draws of a graphics pass. Each checks the bindings (Draw and DrawIndexed need every
  // declared name bound since the previous draw; the indirect draw keeps them counted),
  // makes the topology class's pipeline when the entry has none, begins rendering at
  // the first draw, sets the topology and records. Indices are 32-bit from offset 0;
  // the index buffer must have been made with index use.
  void Draw(DrawTopology topology, uint32_t first_vertex, uint32_t vertex_count, uint32_t instance_count);
  void DrawIndexed(DrawTopology topology, const GpuBuffer* index_buffer, uint32_t index_count,
                   uint32_t instance_count);
  // One non-indexed draw with its parameters at range.offset + offset in the range's
  // buffer.
  void DrawIndirect(DrawTopology topology, const GpuTransientRange& range, uint32_t offset);
  // One indexed draw with its parameters at range.offset + offset in the range's buffer.
  void DrawIndexedIndirect(DrawTopology topology, const GpuBuffer* index_buffer, const GpuTransientRange& range,
                           uint32_t offset);

  // Sets the fragment size (1 or 2 in each direction; other values count as 1) of the
  // open graphics pass, for the draws that follow. Only a pass whose render state has
  // the shading-rate switch on, on a device with fragment shading rates, shades
  // coarser; elsewhere every fragment is shaded as usual.
  void SetFragmentShadingRate(uint32_t width, uint32_t height);

  // Records the dispatch when every declared name is bound; else reports the missing
  // names and records nothing. Bindings stay counted across dispatches.
  void Dispatch(uint32_t x, uint32_t y, uint32_t z);
  // Parameters at range.offset + offset in the range's buffer.
  void DispatchIndirect(const GpuTransientRange& range, uint32_t offset);

  // The consumer side of an access a command recorded by hand is about to make (copies,
  // blits, clears): records the barrier the resource's earlier accesses ask for, and
  // for a texture the move into the layout (gpu_access.h, texture_transition.h).
  // Binds, attachments, fills and the draws' index and indirect buffers do this
  // themselves. Nothing on a context that is not open.
  void AccessBuffer(int32_t buffer_id, GpuAccessKind kind, VkPipelineStageFlags stages, VkAccessFlags access);
  void AccessTexture(int32_t texture_id, VkImageLayout layout, GpuAccessKind kind, VkPipelineStageFlags stages,
                     VkAccessFlags access);

  // One barrier (all commands to all commands) over every storage buffer and storage
  // image bound writable in this context so far; nothing when there are none.
  void BarrierBoundResources();

  // The buffer half of BarrierBoundResources.
  void BarrierBoundBuffers();
  // One image barrier over the whole texture in its tracked layout and access.
  void BarrierTexture(int32_t texture_id);
  // As BarrierTexture for every texture, in one call; nothing for an empty list.
  void BarrierTextures(const int32_t* texture_ids, uint32_t count);
  void BarrierTextures(std::initializer_list<int32_t> texture_ids) {
    BarrierTextures(texture_ids.begin(), static_cast<uint32_t>(texture_ids.size()));
  }
  // Compute-to-compute image barrier, memory read and write, layout unchanged.
  void BarrierTextureCompute(int32_t texture_id);

  // Last step of BeginRenderGfx: the entry's attachment descriptions for the
  // framebuffer, and one barrier moving the attachments into their layouts.
  void TransitionAttachmentsForRendering(const Framebuffer& framebuffer);
  // At the first draw of a graphics pass (and the first after a barrier): begins dynamic
  // rendering over the pass's attachments and sets viewport, scissor and write masks.
  void BeginDynamicRendering();
  // Ends dynamic rendering when it has begun: barriers and uploads recorded into the
  // pass's command buffer must be outside it. The next draw begins it again.
  void EndRenderingForBarrier();

  // The pipeline key of this context's program (for compute the framebuffer is ignored).
  uint64_t ComputePipelineHash(const Framebuffer* framebuffer) const;

  // The command buffer recording goes to: the parent's when there is a parent, else the
  // own. An open context whose owner was flushed takes a fresh one here. Null when the
  // context is not open.
  VkCommandBuffer CommandBuffer();

  bool IsOpen() const { return open_; }
  State GetState() const { return state_; }
  CommandContext* Parent() const { return parent_; }
  static CommandContext* Current();
  // When every open context is a plain pass (none holds descriptor sets or has rendering
  // begun): submits what every context without a parent has recorded so far, each
  // recording on in a fresh command buffer, and returns true. False, with nothing done,
  // otherwise. Main thread only.
  static bool SubmitRecordedWork();
  PipelineCacheEntry* GetPipelineEntry() const { return pipeline_entry_; }
  ShaderProgram* GetProgram() const { return program_; }
  // Declared names bound so far (what the binding check counts).
  uint32_t BoundNameCount() const { return static_cast<uint32_t>(bound_names_.size()); }
  // True when the name was written into the descriptor sets the next draw or dispatch
  // uses (a name bound before the last draw or dispatch is counted but not in them).
  bool BoundInCurrentSets(const std::string& name) const;
  const std::vector<VkDescriptorSet>& DescriptorSets() const { return descriptor_sets_; }
  const GraphicsPass& GetGraphicsPass() const { return pass_; }
  bool RenderingBegun() const { return rendering_begun_; }

 private:
  friend void ::FlushCurrentContext();
  friend struct TemporaryDescriptorSetPool;

  // Every Begin's last step: make sure the owner holds a command buffer, become current
  // when no context is.
  void TakeCommandBuffer();
  // End's first step: what the open pass kind must undo before the buffer is closed.
  void FinishPass();
  void Close();
  // First step of every Bind: fresh descriptor sets when the current ones were used by
  // a draw or dispatch, then the default textures. False when there are no sets to
  // write into.
  bool PrepareDescriptorSets();
  // The binding check of every draw and dispatch; reports what is missing.
  bool BindingsComplete(const char* operation);
  // Checks the bindings, builds the compute pipeline when needed and binds it with the
  // descriptor sets; the command buffer to dispatch into, or null when the dispatch
  // must be skipped (logged under func).
  VkCommandBuffer PrepareComputeDispatch(const char* func, const char* operation);
  void dump_missing_resources() const;
  // A name whose every slot was written into the current sets.
  void MarkBound(const std::string& name);
  // One descriptor for one of the pass's own sets (buffer or image info), gathered until
  // the next draw or dispatch resolves the set.
  void GatherWrite(const BindingSlot& slot, uint32_t element, const VkDescriptorBufferInfo* buffer,
                   const VkDescriptorImageInfo* image);
  // Binds the pass's sets with their dynamic offsets.
  void BindDescriptorSets(VkCommandBuffer cmd, VkPipelineBindPoint bind_point);
  // The shader stages of the open pass kind (what its bound resources are accessed at).
  VkPipelineStageFlags ShaderStages() const;
  // Records the batch (ending rendering first when it holds anything), keeps it acquired.
  void RecordBarriers(BarrierBatch& batch);
  // BarrierBoundResources, with or without the images.
  void RecordBoundBarriers(bool images);
  // BarrierTexture(s): the stencil aspect too when it shares the depth aspect's layout.
  void RecordTextureBarriers(const int32_t* texture_ids, uint32_t count, bool stencil_too);
  // The common part of the draws; the command buffer to record the draw into, or null
  // when the draw is skipped.
  VkCommandBuffer PrepareDraw(const char* operation, DrawTopology topology);
  // The consumer side of a draw's index and indirect-parameter buffers (0: none).
  void AccessDrawBuffers(int32_t index_buffer_id, int32_t indirect_buffer_id);
  // Index buffers must exist and have index use.
  VkBuffer IndexBufferOf(const char* operation, const GpuBuffer* index_buffer);

  PipelineCacheEntry* pipeline_entry_ = nullptr;
  ShaderProgram* program_ = nullptr;
  bool open_ = false;
  CommandContext* parent_ = nullptr;
  State state_ = State::NeverBegun;
  // FNV-1a hashes of the declared names bound so far; emptied by End.
  tsl::robin_set<uint64_t> bound_names_;
  // The same for the current descriptor sets only: a name bound before the last draw or
  // dispatch is still counted but not written in fresh sets.
  tsl::robin_set<uint64_t> names_in_sets_;
  // Storage buffers and images bound writable, for BarrierBoundResources; they grow for
  // the life of the context.
  tsl::robin_set<int32_t> written_buffers_;
  tsl::robin_set<int32_t> written_images_;
  bool rendering_begun_ = false;
  GraphicsPass pass_;
  std::vector<VkDescriptorSet> descriptor_sets_;
  // What the Binds wrote into the pass's own sets since they were started afresh
  // (descriptor_sets.h), and where each dynamic uniform block's data lies
  // (BindingSlot::dynamic_index).
  std::vector<PendingDescriptorWrite> pending_writes_;
  std::vector<uint32_t> dynamic_offsets_;
  // The layout of the frame-wide array set in descriptor_sets_, null while it has none.
  VkDescriptorSetLayout shared_set_layout_ = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;  // own; used only without a parent
  bool sets_stale_ = true;
};

// A plain context open for its scope: begun at construction, ended at destruction. The
// context a caller without one of its own hands a render pass; nested in the current
// context when there is one, so it submits nothing of its own then.
class ScopedPlainContext : public CommandContext {
 public:
  ScopedPlainContext() { BeginRender(); }
  ~ScopedPlainContext() { EndRender(); }
  ScopedPlainContext(const ScopedPlainContext&) = delete;
  ScopedPlainContext& operator=(const ScopedPlainContext&) = delete;
};

}  // namespace GFXAPI
