/*
 * Fills the device record from Vulkan properties and answers size questions; the storage limits
 * are read from the current device at each call, not from the record.
 */
#include "system/vulkan/device_traits.h"

#include <algorithm>

#include "system/vulkan/vulkan_device.h"

DeviceTraits deviceTraitsFrom(const VkPhysicalDeviceProperties& properties, uint32_t subgroup_size,
                              bool full_subgroups) {
  DeviceTraits traits;
  traits.cpu_device = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  // This trait and the next two need both a CPU device and Mesa's vendor id.
  traits.subgroups_in_invocation_order = traits.cpu_device && properties.vendorID == VK_VENDOR_ID_MESA;
  traits.driver_waits_for_queue = traits.cpu_device && properties.vendorID == VK_VENDOR_ID_MESA;
  traits.descriptor_set_per_mapping = traits.cpu_device && properties.vendorID == VK_VENDOR_ID_MESA;
  traits.subgroup_size = subgroup_size;
  traits.full_subgroups = full_subgroups;
  return traits;
}

uint32_t deviceGroupInvocations(const DeviceTraits& traits, uint32_t cpu_invocations) {
  return traits.cpu_device ? cpu_invocations : kDefaultGroupInvocations;
}

uint64_t deviceStorageBindingBytes() {
  const VulkanDevice* device = vulkanState().device;
  return device ? device->properties.limits.maxStorageBufferRange : 0xffffffffull;
}

uint32_t deviceStorageBindingElements(uint64_t stride) {
  // Rounds down to whole elements: 134,217,728 bytes at stride 48 hold 2,796,202. A stride of 0
  // counts as 1, which avoids dividing by zero.
  return static_cast<uint32_t>(std::min<uint64_t>(deviceStorageBindingBytes() / std::max<uint64_t>(stride, 1),
                                                  0xffffffffull));
}
