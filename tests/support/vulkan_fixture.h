#pragma once
// The fixture every GPU test uses: the program's own device set-up, headless (no window,
// no surface), on lavapipe with the Khronos validation layer and its synchronization
// checks on. The graphics layer takes
// the device over as in the program (GFXAPI::InitDeviceContext). Every
// validation message of error severity is kept; the test fails at tear-down if there
// was any. One device at a time: the fixture brings it up and down around each test.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Debug-utils callback that appends error-severity messages to the
// std::vector<std::string> given as user data.
VKAPI_ATTR VkBool32 VKAPI_CALL collect_validation_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT type,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void* user);
// The error-severity messages of a whole program run (the drivers that run the program
// under the validation layer): messages may arrive from any thread, and each is echoed
// to stderr under `echo_prefix` as it comes, so a crash later still shows it.
struct ProgramValidationLog {
  const char* echo_prefix = "";
  std::mutex mutex;
  std::vector<std::string> errors;
  // Empty when no error came, else the count and the first message.
  std::string Summary();
};
// Debug-utils callback for a ProgramValidationLog given as user data.
VKAPI_ATTR VkBool32 VKAPI_CALL log_program_validation_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                             VkDebugUtilsMessageTypeFlagsEXT type,
                                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                             void* user);
// The name of the Khronos validation layer when it is installed, else null.
const char* validation_layer();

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
