#include <gtest/gtest.h>

#include "support/vulkan_fixture.h"

namespace {

using testsupport::VulkanTest;

// The fixture itself: a lavapipe device with validation, and a validation error is
// really caught (so a clean GPU test means something).
TEST_F(VulkanTest, DeviceIsLavapipeAndValidationErrorsAreCaught) {
  EXPECT_NE(vk.device_name.find("llvmpipe"), std::string::npos) << vk.device_name;
  // A buffer of size 0 is invalid usage: the layer must report it.
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = 0;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(vk.device, &info, nullptr, &buffer);
  if (buffer) vkDestroyBuffer(vk.device, buffer, nullptr);
  EXPECT_FALSE(vk.validation_errors.empty());
  vk.validation_errors.clear();
}

TEST_F(VulkanTest, CommandBufferRoundTripIsValidationClean) {
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.queueFamilyIndex = vk.queue_family;
  VkCommandPool pool;
  ASSERT_EQ(vkCreateCommandPool(vk.device, &pool_info, nullptr, &pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd;
  ASSERT_EQ(vkAllocateCommandBuffers(vk.device, &alloc, &cmd), VK_SUCCESS);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cmd, &begin);
  vkEndCommandBuffer(cmd);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  EXPECT_EQ(vkQueueSubmit(vk.queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
  vkQueueWaitIdle(vk.queue);
  vkDestroyCommandPool(vk.device, pool, nullptr);
}

}  // namespace
