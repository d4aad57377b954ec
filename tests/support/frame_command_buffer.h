#pragma once
// One frame's GPU work in one command buffer, as the frame driver records a project's
// frame: every command context opened while a FrameCommandBuffer lives is its child, and
// the whole lot is submitted once, when it goes out of scope.
// - So the order between the steps recorded inside rests on the barriers in that one
//   buffer (the access tracking's and any a pass makes by hand), which is what the
//   validation layer's synchronization checks of the Vulkan fixture look at; work
//   submitted step by step would be ordered by the submissions instead.
// - Read back after the scope has closed. Main thread only.
#include "engine/api/command_context.h"

namespace testsupport {

class FrameCommandBuffer {
 public:
  FrameCommandBuffer() { frame_.BeginRender(); }
  ~FrameCommandBuffer() { frame_.EndRender(); }
  FrameCommandBuffer(const FrameCommandBuffer&) = delete;
  FrameCommandBuffer& operator=(const FrameCommandBuffer&) = delete;

 private:
  GFXAPI::CommandContext frame_;
};

}  // namespace testsupport
