/*
 * Brings a headless Vulkan device up before each test and down after it, and turns validation
 * errors into test failures. SetUp runs create, which gives the device set-up a callback and a
 * pointer to the fixture's own error vector; messages gather there during the test, and TearDown
 * reports them once the device is down. A second callback feeds a mutex-guarded log instead, for
 * messages that come from several threads.
 */
#include "support/vulkan_fixture.h"

#include <cstdio>
#include <cstring>

#include "engine/api/grd_context.h"
#include "system/vulkan/hooks.h"
#include "system/vulkan/vulkan_device.h"

namespace testsupport {

VKAPI_ATTR VkBool32 VKAPI_CALL collect_validation_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void* user) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(data && data->pMessage ? data->pMessage
                                                                                      : "(no text)");
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

VKAPI_ATTR VkBool32 VKAPI_CALL log_program_validation_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                             VkDebugUtilsMessageTypeFlagsEXT,
                                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                             void* user) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    auto* log = static_cast<ProgramValidationLog*>(user);
    const char* text = data && data->pMessage ? data->pMessage : "(no text)";
    // Echoed before the lock is taken, so the text reaches stderr without waiting for another
    // thread; the mutex guards only the vector.
    std::fprintf(stderr, "%s: validation error: %s\n", log->echo_prefix, text);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->errors.emplace_back(text);
  }
  return VK_FALSE;
}

std::string ProgramValidationLog::Summary() {
  std::lock_guard<std::mutex> lock(mutex);
  if (errors.empty()) return {};
  return std::to_string(errors.size()) + " validation error(s), the first: " + errors.front();
}

const char* validation_layer() {
  static const char* name = "VK_LAYER_KHRONOS_validation";
  uint32_t count = 0;
  // The first call only asks for the count, which sizes the vector that the second call fills.
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (auto& layer : layers)
    if (std::strcmp(layer.layerName, name) == 0) return name;
  return nullptr;
}

std::string HeadlessVulkan::create() {
  const char* layer = validation_layer();
  if (!layer) return "the Khronos validation layer is not installed";
  VulkanSetupOptions options;
  options.layers = {layer};
  options.debug_callback = collect_validation_errors;
  options.debug_user_data = &validation_errors;
  // As start-up does: the graphics layer's objects go before the device.
  VulkanHooks().device_shutdown = GFXAPI::ResetDeviceContext;
  options.synchronization_validation = true;
  if (!vulkanSetupDevice(options)) return "the device set-up failed";
  if (!GFXAPI::InitDeviceContext()) return "the graphics layer could not take the device over";

  // Copied before the version check, so that when a device older than 1.3 is refused, destroy
  // still finds instance set and shuts it down.
  instance = vulkanState().instance;
  messenger = vulkanState().messenger;
  physical_device = vulkanState().physical_device;
  device = vulkanState().device->logical_device;
  queue = vulkanState().graphics_queue;
  queue_family = vulkanState().device->queue_family_indices.graphics;
  device_name = vulkanState().device->properties.deviceName;
  if (vulkanState().device->properties.apiVersion < VK_API_VERSION_1_3)
    return "no Vulkan 1.3 device (is lavapipe from backports installed?)";
  return {};
}

void HeadlessVulkan::destroy() {
  // A non-null instance marks a device to shut down; it is cleared below, so a second call does
  // nothing.
  if (instance) vulkanShutdownDevice();
  device = VK_NULL_HANDLE;
  messenger = VK_NULL_HANDLE;
  instance = VK_NULL_HANDLE;
  physical_device = VK_NULL_HANDLE;
  queue = VK_NULL_HANDLE;
}

void VulkanTest::SetUp() {
  std::string error = vk.create();
  ASSERT_TRUE(error.empty()) << error;
}

void VulkanTest::TearDown() {
  // Shutdown comes first because it can raise errors too, and the callback still appends them to
  // the vector read next. GoogleTest calls TearDown even after the assertion in SetUp has failed.
  vk.destroy();
  for (const auto& message : vk.validation_errors) ADD_FAILURE() << "validation error: " << message;
}

}  // namespace testsupport
