#pragma once
// The fixture every GPU test uses: a headless Vulkan 1.3 device on lavapipe with the
// Khronos validation layer on. Every validation message of error severity is kept;
// the test fails at tear-down if there was any.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace testsupport {

struct HeadlessVulkan {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  std::string device_name;
  std::vector<std::string> validation_errors;

  // Returns an empty text on success, else what failed.
  std::string create();
  void destroy();
};

class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  HeadlessVulkan vk;
};

}  // namespace testsupport
