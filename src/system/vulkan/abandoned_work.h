#pragma once
// What work the program stopped waiting for still holds. A wait on the GPU gives up on a
// quit signal (vulkanWaitForFenceOrQuit, vulkanQueueIdleOrQuit) or at its time limit while
// the work it waited for may still run; what that work reads or writes (an upload's own
// buffer, a read-back's image, the wait's fence and command buffer) must outlive it, and
// must not outlive the device either.
// - vulkanAbandonUntilIdle keeps the release of such objects. Every release kept is run
//   by the next wait that finds the graphics queue idle (vulkanQueueIdleOrQuit,
//   vulkanQueueQuietForDriver: the main loop's last wait among them), and at the latest
//   by vulkanShutdownDevice right after its wait for the device, before anything of the
//   device goes. All work goes to that one queue, so once it is idle nothing kept is in
//   use any more.
// - A program that ends with the GPU still busy reaches neither, and must then not tear
//   the device down (see app/main_loop.h).
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <functional>

// Destroys the objects; called with the device they belong to.
using AbandonedRelease = std::function<void(VkDevice device)>;

void vulkanAbandonUntilIdle(AbandonedRelease release);
// A fence that the queue may still signal.
void vulkanAbandonFenceUntilIdle(VkFence fence);
// How many releases are kept.
size_t vulkanAbandonedCount();
// Runs every release kept, in the order they came (the waits and the shutdown call it
// once the queue is idle).
void vulkanReleaseAbandoned(VkDevice device);
