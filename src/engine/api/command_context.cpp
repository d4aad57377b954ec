#include "engine/api/command_context.h"

#include <memory>
#include <type_traits>
#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/descriptor_sets.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace GFXAPI {
namespace {

CommandContext* CurrentContext = nullptr;

// The containers of contexts that ended, kept for the next ones: a frame opens a context
// for every draw of every renderer, and each would otherwise grow its sets and lists from
// nothing again (thousands of small allocations a frame in a large scene).
struct ContextStorage {
  tsl::robin_set<uint64_t> bound_names;
  tsl::robin_set<uint64_t> names_in_sets;
  tsl::robin_set<int32_t> written_buffers;
  tsl::robin_set<int32_t> written_images;
  std::vector<VkDescriptorSet> descriptor_sets;
  std::vector<PendingDescriptorWrite> pending_writes;
  std::vector<uint32_t> dynamic_offsets;
};
// Enough for the nesting depth contexts reach; each thread keeps its own.
constexpr size_t kSpareStorageCount = 8;
constexpr size_t kSpareBucketLimit = 256;
thread_local std::vector<ContextStorage> spare_storage;

// Every context alive, in construction order (outer ones first): what SubmitRecordedWork
// looks through.
thread_local std::vector<CommandContext*> live_contexts;

constexpr VkAccessFlags kBufferBarrierAccess =
    VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;

}  // namespace

CommandContext::CommandContext() : parent_(CurrentContext) {
  live_contexts.push_back(this);
  if (spare_storage.empty()) return;
  ContextStorage& spare = spare_storage.back();
  bound_names_ = std::move(spare.bound_names);
  names_in_sets_ = std::move(spare.names_in_sets);
  written_buffers_ = std::move(spare.written_buffers);
  written_images_ = std::move(spare.written_images);
  descriptor_sets_ = std::move(spare.descriptor_sets);
  pending_writes_ = std::move(spare.pending_writes);
  dynamic_offsets_ = std::move(spare.dynamic_offsets);
  spare_storage.pop_back();
}

CommandContext::~CommandContext() {
  if (open_) {
    LOG_ERROR_AT("GFXAPI::CommandContext::~CommandContext", "Command context destroyed while open: ended here");
    EndRender();
  }
  // Contexts end in the reverse order of their making, as a rule.
  for (size_t i = live_contexts.size(); i-- > 0;) {
    if (live_contexts[i] != this) continue;
    live_contexts.erase(live_contexts.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  if (spare_storage.size() >= kSpareStorageCount) return;
  // A set that grew large (a frame-long context) would make every later clear slow.
  auto emptied = [](auto& set) {
    if (set.bucket_count() > kSpareBucketLimit)
      set = std::decay_t<decltype(set)>();
    else
      set.clear();
  };
  emptied(bound_names_);
  emptied(names_in_sets_);
  emptied(written_buffers_);
  emptied(written_images_);
  descriptor_sets_.clear();
  pending_writes_.clear();
  dynamic_offsets_.clear();
  spare_storage.push_back({std::move(bound_names_), std::move(names_in_sets_), std::move(written_buffers_),
                           std::move(written_images_), std::move(descriptor_sets_), std::move(pending_writes_),
                           std::move(dynamic_offsets_)});
}

void CommandContext::InitFromParent(CommandContext& given) {
  if (open_) {
    LOG_ERROR_AT("GFXAPI::CommandContext::InitFromParent", "Context is open: not re-initialised");
    return;
  }
  parent_ = given.parent_ ? given.parent_ : &given;
  state_ = State::NeverBegun;
  command_buffer_ = VK_NULL_HANDLE;
}

CommandContext* CommandContext::Current() { return CurrentContext; }

bool CommandContext::SubmitRecordedWork() {
  for (const CommandContext* context : live_contexts)
    if (context->open_ && context->state_ != State::Plain) return false;
  FrameContext& frame = GetDeviceContext()->frame;
  for (CommandContext* context : live_contexts) {
    if (context->parent_ || !context->command_buffer_) continue;
    // Recording goes on in a fresh buffer: labels open on the old one move over to it.
    const VkCommandBuffer submitted = context->command_buffer_;
    const VkCommandBuffer next = frame.BeginCommandBuffer();
    ScopedDebugLabel::MoveOpenLabels(submitted, next);
    frame.SubmitCommandBuffer(submitted);
    context->command_buffer_ = next;
  }
  return true;
}

void CommandContext::TakeCommandBuffer() {
  FrameContext& frame = GetDeviceContext()->frame;
  if (!parent_) {
    // A child derived from this context while it was closed may have given it one already.
    if (!command_buffer_) command_buffer_ = frame.BeginCommandBuffer();
  } else if (!parent_->command_buffer_) {
    // The parent was flushed: the work recorded from here on goes into a fresh buffer it submits.
    parent_->command_buffer_ = frame.BeginCommandBuffer();
  }
  if (!CurrentContext) CurrentContext = this;
}

VkCommandBuffer CommandContext::CommandBuffer() {
  if (!open_) return VK_NULL_HANDLE;
  CommandContext* owner = parent_ ? parent_ : this;
  if (!owner->command_buffer_) owner->command_buffer_ = GetDeviceContext()->frame.BeginCommandBuffer();
  return owner->command_buffer_;
}

bool CommandContext::BeginRender() {
  if (open_) {
    LOG_ERROR_AT("GFXAPI::CommandContext::BeginRender", "Context is already open");
    return false;
  }
  program_ = nullptr;
  pipeline_entry_ = pipelineCacheEmptyEntry();
  state_ = State::Plain;
  sets_stale_ = true;
  open_ = true;
  TakeCommandBuffer();
  return true;
}

bool CommandContext::BeginRenderCompute(ShaderProgram* program) {
  const char* func = "GFXAPI::CommandContext::BeginRenderCompute";
  if (open_) {
    LOG_ERROR_AT(func, "Context is already open");
    return false;
  }
  program_ = nullptr;
  pipeline_entry_ = nullptr;
  if (!program) {
    LOG_ERROR_AT(func, "No program: the compute pass is skipped");
    return false;
  }
  const char* name = program->compute ? program->compute->path.c_str() : program->name.c_str();
  if (program->failed) {
    LOG_ERROR_AT(func, "Program <%s> failed to build: the compute pass is skipped", name);
    return false;
  }
  if (program->id == 0 || !program->compute) {
    LOG_ERROR_AT(func, "Program <%s> has no compute stage: the compute pass is skipped", name);
    return false;
  }
  const uint64_t hash = pipelineHash(*program, nullptr, nullptr);
  // Before the pass records anything: the frame's descriptor sets may be released here.
  TemporaryDescriptorSetPool::BeforePass();
  PipelineCacheEntry* entry = pipelineCacheFind(hash);
  if (!entry) {
    LOG_INFO_AT(func, "Creating new COMP Pipeline for hash %llx. Cache size: %d From:<%s>",
                static_cast<unsigned long long>(hash), static_cast<int>(pipelineCacheSize()),
                program->compute->path.c_str());
    auto created = std::make_unique<PipelineCacheEntry>();
    created->hash = hash;
    created->kind = PIPELINE_KIND_COMPUTE;
    created->name = program->compute->path;
    if (!vk_build_pipeline_layout(*created, *program)) {
      LOG_ERROR_AT(func, "No pipeline layout for %s: the compute pass is skipped", created->name.c_str());
      return false;
    }
    // A pipeline that cannot be made now is tried again at the dispatch.
    vk_build_compute_pipeline(*created, *program);
    entry = pipelineCacheInsert(std::move(created));
  }
  program_ = program;
  pipeline_entry_ = entry;
  state_ = State::Compute;
  sets_stale_ = true;
  open_ = true;
  TakeCommandBuffer();
  return true;
}

uint64_t CommandContext::ComputePipelineHash(const Framebuffer* framebuffer) const {
  if (!program_) return 0;
  // Graphics passes add their render state and attachments; compute hashes the stages only.
  return pipelineHash(*program_, nullptr, state_ == State::Compute ? nullptr : framebuffer);
}

void CommandContext::MarkBound(const std::string& name) {
  const uint64_t hash = bindingNameHash(name);
  bound_names_.insert(hash);
  names_in_sets_.insert(hash);
}

bool CommandContext::BindingsComplete(const char* operation) {
  const PipelineCacheEntry* entry = pipeline_entry_;
  if (!entry) return false;
  // Only declared names are ever marked, so equal counts mean every one is written
  // into the sets this draw or dispatch binds.
  if (names_in_sets_.size() == entry->declared_names.size()) return true;
  dump_missing_resources();
  LOG_ERROR_AT(operation, "%s skipped: %d of %d bindings of <%s> are bound", operation,
               static_cast<int>(names_in_sets_.size()), static_cast<int>(entry->declared_names.size()),
               entry->name.c_str());
  return false;
}

void CommandContext::dump_missing_resources() const {
  const char* func = "dump_missing_resources";
  if (program_) {
    if (program_->compute) LOG_INFO_AT(func, "CS:%s", program_->compute->path.c_str());
    if (program_->vertex) LOG_INFO_AT(func, "VS:%s", program_->vertex->path.c_str());
    if (program_->geometry) LOG_INFO_AT(func, "GS:%s", program_->geometry->path.c_str());
    if (program_->fragment) LOG_INFO_AT(func, "FS:%s", program_->fragment->path.c_str());
  }
  if (!pipeline_entry_) return;
  for (const std::string& name : pipeline_entry_->declared_names)
    if (!names_in_sets_.count(bindingNameHash(name))) LOG_WARNING_AT(func, "Missing:<%s>", name.c_str());
}

VkCommandBuffer CommandContext::PrepareComputeDispatch(const char* func, const char* operation) {
  if (!BindingsComplete(operation)) return VK_NULL_HANDLE;
  PipelineCacheEntry& entry = *pipeline_entry_;
  if (!entry.compute_pipeline && !vk_build_compute_pipeline(entry, *program_)) {
    LOG_ERROR_AT(func, "Dispatch skipped: no pipeline for <%s>", entry.name.c_str());
    return VK_NULL_HANDLE;
  }
  VkCommandBuffer cmd = CommandBuffer();
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, entry.compute_pipeline);
  if (!TemporaryDescriptorSetPool::ResolveSets(*this)) return VK_NULL_HANDLE;
  BindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE);
  return cmd;
}

void CommandContext::BindDescriptorSets(VkCommandBuffer cmd, VkPipelineBindPoint bind_point) {
  if (descriptor_sets_.empty()) return;
  // Sized for the entry when the sets were started; blocks never bound keep offset 0.
  dynamic_offsets_.resize(pipeline_entry_->dynamic_offset_count, 0);
  vkCmdBindDescriptorSets(cmd, bind_point, pipeline_entry_->pipeline_layout, 0,
                          static_cast<uint32_t>(descriptor_sets_.size()), descriptor_sets_.data(),
                          static_cast<uint32_t>(dynamic_offsets_.size()), dynamic_offsets_.data());
}

void CommandContext::Dispatch(uint32_t x, uint32_t y, uint32_t z) {
  const char* func = "GFXAPI::CommandContext::Dispatch";
  if (!open_) return;
  if (state_ != State::Compute || !program_) {
    LOG_ERROR_AT(func, "Dispatch outside a compute pass: skipped");
    return;
  }
  VkCommandBuffer cmd = PrepareComputeDispatch(func, "Dispatch");
  if (!cmd) return;
  vkCmdDispatch(cmd, x, y, z);
  sets_stale_ = true;
}

void CommandContext::DispatchIndirect(const GpuTransientRange& range, uint32_t offset) {
  const char* func = "GFXAPI::CommandContext::DispatchIndirect";
  if (!open_) return;
  if (state_ != State::Compute || !program_) {
    LOG_ERROR_AT(func, "Dispatch outside a compute pass: skipped");
    return;
  }
  const GpuBufferAllocation* allocation = range.buffer ? gpubufferFindAllocation(range.buffer->id) : nullptr;
  const uint64_t at = uint64_t{range.offset} + offset;
  if (!allocation || !allocation->buffer || at % 4 != 0 || at + sizeof(VkDispatchIndirectCommand) > allocation->size) {
    LOG_ERROR_AT(func, "Indirect dispatch skipped: no parameters at offset %llu", static_cast<unsigned long long>(at));
    return;
  }
  AccessDrawBuffers(0, range.buffer->id);
  VkCommandBuffer cmd = PrepareComputeDispatch(func, "DispatchIndirect");
  if (!cmd) return;
  vkCmdDispatchIndirect(cmd, allocation->buffer, at);
  sets_stale_ = true;
}

void CommandContext::FinishPass() {
  // Plain and compute passes leave nothing behind.
  if (state_ != State::Graphics) return;
  PopRenderState();
  EndRenderingForBarrier();
}

void CommandContext::Close() {
  open_ = false;
  // The sets were this pass's: a later pass starts from fresh ones.
  names_in_sets_.clear();
  descriptor_sets_.clear();
  shared_set_layout_ = VK_NULL_HANDLE;
  sets_stale_ = true;
  if (CurrentContext == this) CurrentContext = nullptr;
}

void CommandContext::EndRender() {
  if (open_) {
    FinishPass();
    if (!parent_ && command_buffer_) {
      GetDeviceContext()->frame.SubmitCommandBuffer(command_buffer_);
      command_buffer_ = VK_NULL_HANDLE;
    }
  }
  bound_names_.clear();
  Close();
}

bool CommandContext::EndRenderFlush() {
  bool finished = true;
  if (open_) {
    FinishPass();
    DeviceContext* device_context = GetDeviceContext();
    CommandContext* owner = parent_ ? parent_ : this;
    bool submitted_done = true;
    if (owner->command_buffer_) {
      submitted_done = device_context->frame.SubmitCommandBufferAndWait(owner->command_buffer_);
      owner->command_buffer_ = parent_ ? device_context->frame.BeginCommandBuffer() : VK_NULL_HANDLE;
    }
    // Then until everything submitted is done, however long that takes (a submission
    // may wait behind frames that take minutes on a slow device), unless a quit signal
    // cuts the wait short. Only a queue found idle counts as done: a submission whose
    // wait gave up on a quit is not waited for again, and a failed wait proves nothing.
    const VulkanState& vulkan = vulkanState();
    const bool given_up_on_quit = !submitted_done && vulkanQuitPatienceOver();
    finished = !given_up_on_quit &&
               vulkanQueueIdleOrQuit(vulkan.device->logical_device, vulkan.graphics_queue, UINT64_MAX) == VK_SUCCESS;
    LOG_WARNING_AT("GFXAPI::CommandContext::EndRenderFlush", "GPUFlushAndWaitIdle!");
  }
  Close();
  return finished;
}

void CommandContext::EndRenderSubmitSync(VkSemaphore wait, VkSemaphore signal, VkFence fence) {
  if (open_) {
    FinishPass();
    if (parent_) {
      LOG_ERROR_AT("GFXAPI::CommandContext::EndRenderSubmitSync", "Nested context: ended without submitting");
    } else if (command_buffer_) {
      vkEndCommandBuffer(command_buffer_);
      const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      submit.waitSemaphoreCount = wait ? 1 : 0;
      submit.pWaitSemaphores = wait ? &wait : nullptr;
      submit.pWaitDstStageMask = wait ? &wait_stage : nullptr;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &command_buffer_;
      submit.signalSemaphoreCount = signal ? 1 : 0;
      submit.pSignalSemaphores = signal ? &signal : nullptr;
      vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, fence);
      command_buffer_ = VK_NULL_HANDLE;
    }
  }
  bound_names_.clear();
  Close();
}

void CommandContext::FillBuffer(int32_t buffer_id, uint64_t offset, uint64_t size, uint32_t value) {
  if (!open_) return;
  const GpuBufferAllocation* allocation = gpubufferFindAllocation(buffer_id);
  if (!allocation || !allocation->buffer) {
    LOG_ERROR_AT("GFXAPI::CommandContext::FillBuffer", "No GPU buffer with id %d", buffer_id);
    return;
  }
  if (offset % 4 != 0 || offset + size > allocation->size) {
    LOG_ERROR_AT("GFXAPI::CommandContext::FillBuffer",
                 "Fill of %s out of range or misaligned: offset %llu size %llu, buffer size %u",
                 allocation->name.c_str(), static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(size), allocation->size);
    return;
  }
  if (size == 0) return;
  AccessBuffer(buffer_id, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  // The Vulkan buffer is padded to a multiple of 4 bytes, so the rounded fill stays inside it.
  vkCmdFillBuffer(CommandBuffer(), allocation->buffer, offset, (size + 3) & ~uint64_t{3}, value);
}

void CommandContext::AccessBuffer(int32_t buffer_id, GpuAccessKind kind, VkPipelineStageFlags stages,
                                  VkAccessFlags access) {
  if (!open_) return;
  BarrierBatch batch = barrierBatchAcquire(CommandBuffer());
  AddBufferAccess(batch, buffer_id, kind, stages, access);
  RecordBarriers(batch);
  barrierBatchRelease(batch);
}

void CommandContext::AccessTexture(int32_t texture_id, VkImageLayout layout, GpuAccessKind kind,
                                   VkPipelineStageFlags stages, VkAccessFlags access) {
  if (!open_) return;
  BarrierBatch batch = barrierBatchAcquire(CommandBuffer());
  AddImageAccess(batch, txtGet(texture_id), layout, kind, stages, access);
  RecordBarriers(batch);
  barrierBatchRelease(batch);
}

void CommandContext::BarrierBuffers(const BufferRange* ranges, uint32_t count) {
  if (!open_) return;
  EndRenderingForBarrier();
  // One barrier for all ranges; a batch that fills up records what it holds first.
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  for (uint32_t i = 0; i < count; ++i) {
    const BufferRange& range = ranges[i];
    const GpuBufferAllocation* allocation = gpubufferFindAllocation(range.id);
    if (!allocation || !allocation->buffer || range.offset + range.size > allocation->size) {
      LOG_ERROR_AT("GFXAPI::CommandContext::BarrierBuffers", "Barrier range outside buffer %d: offset %llu size %llu",
                   range.id, static_cast<unsigned long long>(range.offset),
                   static_cast<unsigned long long>(range.size));
      continue;
    }
    if (range.size == 0) continue;
    VkBufferMemoryBarrier* barrier = barrierBatchAddBuffer(batch);
    if (!barrier) break;
    barrier->srcAccessMask = kBufferBarrierAccess;
    barrier->dstAccessMask = kBufferBarrierAccess;
    barrier->buffer = allocation->buffer;
    barrier->offset = range.offset;
    barrier->size = range.size;
  }
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

}  // namespace GFXAPI

void FlushCurrentContext() {
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (!current) return;
  GFXAPI::CommandContext* owner = current->parent_ ? current->parent_ : current;
  if (!owner->command_buffer_) return;
  GFXAPI::GetDeviceContext()->frame.SubmitCommandBuffer(owner->command_buffer_);
  owner->command_buffer_ = VK_NULL_HANDLE;
}
