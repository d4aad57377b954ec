#pragma once
// Barrier batches: scratch lists of image and buffer barriers that a transfer command
// or a bind fills before recording them with one vkCmdPipelineBarrier. Every image and
// buffer barrier of the program is recorded through a batch.
// - 16 slots live in one static block, each with room for 256 image and 256 buffer
//   barriers; at most 16 batches are out at once, acquired and released in strict
//   nesting. Nothing is allocated per barrier.
// - A batch acquired with a command buffer is recorded into it first when it would
//   overflow, so the barriers keep their order and none is lost; without one, an
//   overflowing add is refused with an error.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

inline constexpr uint32_t BarrierBatchSlots = 16;
inline constexpr uint32_t BarrierBatchCapacity = 256;

struct BarrierBatch {
  int32_t slot = -1;  // -1: no slot (all were out)
  uint32_t image_barrier_count = 0;
  uint32_t capacity = 0;
  int32_t buffer_barrier_count = 0;
  VkImageMemoryBarrier* image_barriers = nullptr;
  VkBufferMemoryBarrier* buffer_barriers = nullptr;
  // Where a full batch is flushed before it takes more; may be null.
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  // The stages the recorded barrier waits for and holds back: all commands unless the
  // caller knows the two sides (a swapchain image, a font upload) and narrows them.
  VkPipelineStageFlags src_stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkPipelineStageFlags dst_stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
};

// An empty batch on the next free slot; with every slot out, an error and a batch of
// capacity 0 (its adds are refused).
BarrierBatch barrierBatchAcquire(VkCommandBuffer command_buffer = VK_NULL_HANDLE);
// Gives the slot back; nothing for a batch without one.
void barrierBatchRelease(BarrierBatch& batch);

// The next entry, set to the template (structure type, ignored queue families, the rest
// zero); null when the batch is full and has no command buffer to flush into.
VkImageMemoryBarrier* barrierBatchAddImage(BarrierBatch& batch);
VkBufferMemoryBarrier* barrierBatchAddBuffer(BarrierBatch& batch);
// Makes sure count more image barriers fit (flushing a full batch into its command
// buffer); false when they cannot.
bool barrierBatchReserveImages(BarrierBatch& batch, uint32_t count);

// Records what the batch holds as one barrier between the batch's stages (all commands
// to all commands unless narrowed) and empties it; nothing when it is empty.
void barrierBatchRecord(BarrierBatch& batch, VkCommandBuffer command_buffer);

// One layout change of a colour image's first mip and layer, recorded at once between
// the two stages given (swapchain images, the font upload, read-back copies).
void barrierBatchRecordColorImage(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from,
                                  VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                                  VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage);
// Free slots now (tests).
uint32_t barrierBatchFreeSlots();
