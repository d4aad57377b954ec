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
// - Main thread only; the current-context pointer is not locked.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <initializer_list>

// Submits what the current command context has recorded so far (the main loop before
// the editor draws, the immediate present).
void FlushCurrentContext();

namespace GFXAPI {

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
  // Closes; a context without a parent submits its command buffer (no fence).
  void EndRender();
  // Closes after submitting the buffer in use and waiting for the device to be idle
  // (logs "GPUFlushAndWaitIdle!"); a parent gets a fresh buffer and records on.
  void EndRenderFlush();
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

  // The command buffer recording goes to: the parent's when there is a parent, else the
  // own. An open context whose owner was flushed takes a fresh one here. Null when the
  // context is not open.
  VkCommandBuffer CommandBuffer();

  bool IsOpen() const { return open_; }
  State GetState() const { return state_; }
  CommandContext* Parent() const { return parent_; }
  static CommandContext* Current();

 private:
  friend void ::FlushCurrentContext();

  // Every Begin's last step: make sure the owner holds a command buffer, become current
  // when no context is.
  void TakeCommandBuffer();
  // End's first step: what the open pass kind must undo before the buffer is closed.
  void FinishPass();
  void Close();

  bool open_ = false;
  CommandContext* parent_ = nullptr;
  State state_ = State::NeverBegun;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;  // own; used only without a parent
};

}  // namespace GFXAPI
