#pragma once
// A GPU buffer's bytes copied out for tests, after everything submitted so far: the
// device idles, then a one-shot copy into a mapped host buffer (gpu_readback.h). And
// the other way, every word of a buffer set on the GPU through a command context.
// Needs the device of a VulkanTest; main thread only.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "support/gpu_readback.h"
#include "system/vulkan/vulkan_device.h"

namespace testsupport {

// size bytes from offset of the buffer's GPU side; empty (and a test failure) for a
// buffer without one.
inline std::vector<uint8_t> read_gpu_buffer(const GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  const GpuBufferAllocation* record = buffer ? gpubufferFindAllocation(buffer->id) : nullptr;
  if (!record || !record->buffer || size == 0) {
    ADD_FAILURE() << "no GPU buffer to read";
    return {};
  }
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  HostBuffer host(size);
  run_commands([&](VkCommandBuffer cmd) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    const VkBufferCopy region{offset, 0, size};
    vkCmdCopyBuffer(cmd, record->buffer, host.buffer, 1, &region);
  });
  host.invalidate();
  return std::vector<uint8_t>(host.mapped, host.mapped + size);
}

inline std::vector<uint8_t> read_gpu_buffer(const GpuBuffer* buffer) {
  return read_gpu_buffer(buffer, 0, buffer ? buffer->size : 0);
}

// The 32-bit words of a read-back.
inline std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// The 32-bit words of the whole buffer's GPU side.
inline std::vector<uint32_t> read_gpu_words(const GpuBuffer* buffer) { return words_of(read_gpu_buffer(buffer)); }

// Every word of the buffer's GPU side set to the value, with a barrier so what runs
// after it sees the words.
inline void fill_gpu_buffer(const GpuBuffer* buffer, uint32_t value) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  ctx.FillBuffer(buffer->id, 0, buffer->size, value);
  ctx.BarrierBuffers({{buffer->id, 0, buffer->size}});
  ctx.EndRender();
}

}  // namespace testsupport
