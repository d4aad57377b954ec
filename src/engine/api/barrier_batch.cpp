/*
 * Lends out fixed arrays of Vulkan barriers and turns what callers put in them into single
 * pipeline barrier commands. Acquire pops a slot index from a shared stack and points the batch at
 * that slot's arrays; the add functions hand out entries for the caller to fill, record submits
 * them and zeroes the counts, and release pushes the index back. Stages belong to the whole batch,
 * so set them before an add that may flush.
 */
#include "engine/api/barrier_batch.h"

#include "system/log.h"

namespace {

struct Slot {
  VkImageMemoryBarrier images[BarrierBatchCapacity];
  VkBufferMemoryBarrier buffers[BarrierBatchCapacity];
};

// Entries keep old contents between uses; only a batch's counts say which are live.
Slot slots[BarrierBatchSlots];

struct FreeStack {
  int32_t slots[BarrierBatchSlots];
  uint32_t count = 0;
  bool initialised = false;
};

FreeStack& free_stack() {
  static FreeStack stack;
  if (!stack.initialised) {
    // Popped from the top: slot 0 is handed out first.
    for (uint32_t i = 0; i < BarrierBatchSlots; ++i) stack.slots[i] = static_cast<int32_t>(BarrierBatchSlots - 1 - i);
    stack.count = BarrierBatchSlots;
    stack.initialised = true;
  }
  return stack;
}

// Images and buffers are checked separately, but a flush records and empties both lists. With 200
// images held, reserving 100 exceeds 256, so the 200 are recorded and the 100 start at index 0. A
// count above the capacity is refused even with a command buffer.
bool make_room(BarrierBatch& batch, uint32_t used, uint32_t count) {
  if (used + count <= batch.capacity) return true;
  if (batch.capacity && batch.command_buffer && count <= batch.capacity) {
    barrierBatchRecord(batch, batch.command_buffer);
    return true;
  }
  LOG_ERROR_AT("barrierBatchAdd", "Barrier batch %d is full (%u entries)", batch.slot, batch.capacity);
  return false;
}

}  // namespace

BarrierBatch barrierBatchAcquire(VkCommandBuffer command_buffer) {
  BarrierBatch batch;
  batch.command_buffer = command_buffer;
  FreeStack& stack = free_stack();
  if (stack.count == 0) {
    LOG_ERROR("All %u barrier batches are in use", BarrierBatchSlots);
    return batch;
  }
  batch.slot = stack.slots[--stack.count];
  batch.capacity = BarrierBatchCapacity;
  batch.image_barriers = slots[batch.slot].images;
  batch.buffer_barriers = slots[batch.slot].buffers;
  return batch;
}

// Barriers not yet recorded are dropped. The reset puts slot back to -1, so releasing the same
// batch object again does nothing.
void barrierBatchRelease(BarrierBatch& batch) {
  if (batch.slot < 0) return;
  FreeStack& stack = free_stack();
  if (stack.count < BarrierBatchSlots) stack.slots[stack.count++] = batch.slot;
  batch = BarrierBatch{};
}

// Fill the returned entry before the next add or reserve: either may flush the batch, and later
// adds then reuse the entry.
VkImageMemoryBarrier* barrierBatchAddImage(BarrierBatch& batch) {
  if (!make_room(batch, batch.image_barrier_count, 1)) return nullptr;
  VkImageMemoryBarrier& barrier = batch.image_barriers[batch.image_barrier_count++];
  barrier = VkImageMemoryBarrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  return &barrier;
}

VkBufferMemoryBarrier* barrierBatchAddBuffer(BarrierBatch& batch) {
  if (!make_room(batch, static_cast<uint32_t>(batch.buffer_barrier_count), 1)) return nullptr;
  VkBufferMemoryBarrier& barrier = batch.buffer_barriers[batch.buffer_barrier_count++];
  barrier = VkBufferMemoryBarrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  return &barrier;
}

bool barrierBatchReserveImages(BarrierBatch& batch, uint32_t count) {
  return make_room(batch, batch.image_barrier_count, count);
}

// The slot stays with the batch, which can be filled again.
void barrierBatchRecord(BarrierBatch& batch, VkCommandBuffer command_buffer) {
  if (batch.image_barrier_count == 0 && batch.buffer_barrier_count == 0) return;
  vkCmdPipelineBarrier(command_buffer, batch.src_stages, batch.dst_stages, 0, 0, nullptr,
                       static_cast<uint32_t>(batch.buffer_barrier_count), batch.buffer_barriers,
                       batch.image_barrier_count, batch.image_barriers);
  batch.image_barrier_count = 0;
  batch.buffer_barrier_count = 0;
}

uint32_t barrierBatchFreeSlots() { return free_stack().count; }

void barrierBatchRecordColorImage(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from,
                                  VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                                  VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  BarrierBatch batch = barrierBatchAcquire(command_buffer);
  batch.src_stages = src_stage;
  batch.dst_stages = dst_stage;
  // Without a free slot the add returns null, the batch stays empty, and the record and release
  // below do nothing.
  if (VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch)) {
    barrier->srcAccessMask = src_access;
    barrier->dstAccessMask = dst_access;
    barrier->oldLayout = from;
    barrier->newLayout = to;
    barrier->image = image;
    barrier->subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  }
  barrierBatchRecord(batch, command_buffer);
  barrierBatchRelease(batch);
}
