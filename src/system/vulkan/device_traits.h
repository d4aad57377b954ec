#pragma once
// What the passes tune to the kind of device they run on, read once when the device is
// made (vulkanSetupDevice fills VulkanState::traits) and kept unchanged until it goes.
// Passes and components ask this record instead of the device's type or vendor, so a
// choice made for one kind of device has one place to be read from.
// - A CPU device (VK_PHYSICAL_DEVICE_TYPE_CPU) runs a group's invocations one after another
//   on one thread: it pays for every invocation and every barrier of a group, where a GPU
//   runs them side by side. Passes whose groups the device shapes take small groups
//   there (deviceGroupInvocations) and 64 invocations everywhere else.
// - Main thread only; tests may overwrite the record to run a pass as another device would.
#include <vulkan/vulkan.h>

#include <cstdint>

struct DeviceTraits {
  bool cpu_device = false;  // VK_PHYSICAL_DEVICE_TYPE_CPU
  // The device's subgroups are full and number a group's invocations in order
  // (gl_SubgroupID x gl_SubgroupSize + gl_SubgroupInvocationID is the local index): Mesa's
  // CPU device. A shader may then hand out a group's work by subgroup position.
  bool subgroups_in_invocation_order = false;
  uint32_t subgroup_size = 0;  // the default subgroup size of compute stages
  // Compute stages may require full subgroups (subgroup size control's computeFullSubgroups).
  bool full_subgroups = false;
  // Making or destroying views and pipelines takes the lock the queue holds while it runs
  // a submission, and a caller waiting there may wait until the queue is empty; a present
  // waits for the image's rendering: Mesa's CPU device. The main thread waits for the
  // queue in its own slices first (vulkanQueueQuietForDriver), so that a quit signal is
  // acted on during long frames.
  bool driver_waits_for_queue = false;
  // Every descriptor set is a memory mapping of the process (Mesa's CPU device), and the
  // kernel lets a process hold only so many (vm.max_map_count, 65,530 by default): the
  // graphics layer keeps the sets a frame holds to a few thousand there.
  bool descriptor_set_per_mapping = false;
};

// The record for a device of these properties, default subgroup size and full-subgroups support.
DeviceTraits deviceTraitsFrom(const VkPhysicalDeviceProperties& properties, uint32_t subgroup_size,
                              bool full_subgroups);

// The most bytes one storage-buffer binding may span on the device the program runs on
// (its maxStorageBufferRange; 2^32 - 1 while there is none). A pass binds its storage
// buffers whole, so every count that sizes such a buffer (instances, particles, ribbon
// histories) is held to what this holds, read here from the device rather than from
// any one driver's figure.
uint64_t deviceStorageBindingBytes();
// How many elements of `stride` bytes (above 0) one storage binding holds, at most
// 2^32 - 1.
uint32_t deviceStorageBindingElements(uint64_t stride);

// Invocations of a work group whose size follows the device: `cpu_invocations` (8 or 16,
// the size a pass was shaped to on a CPU device) there, kDefaultGroupInvocations elsewhere.
inline constexpr uint32_t kDefaultGroupInvocations = 64;
uint32_t deviceGroupInvocations(const DeviceTraits& traits, uint32_t cpu_invocations);
