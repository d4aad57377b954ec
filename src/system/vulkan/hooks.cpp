/*
 * Holds the hook table, built empty on the first call.
 */
#include "system/vulkan/hooks.h"

VulkanHookTable& VulkanHooks() {
  static VulkanHookTable table;
  return table;
}
