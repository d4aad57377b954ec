/*
 * Reads a texture back from the device as a picture that golden_match can judge. read_golden_image
 * looks up the texture's record, waits for the queue, converts the bytes by the recorded format
 * and adds the driver's name.
 */
#include "support/golden_readback.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "engine/api/texture.h"
#include "support/golden_convert.h"
#include "support/gpu_readback.h"
#include "system/vulkan/vulkan_device.h"

namespace testsupport {

std::string running_vulkan_driver() {
  if (!vulkanState().physical_device) return {};
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  // Chaining makes the one query below fill the driver structure as well.
  properties.pNext = &driver;
  vkGetPhysicalDeviceProperties2(vulkanState().physical_device, &properties);
  return std::string(driver.driverName) + ", " + driver.driverInfo;
}

RgbaImage read_golden_image(int32_t texture_id) {
  GFXAPI::TextureImage* record = txtGet(texture_id);
  if (!record) {
    ADD_FAILURE() << "no texture " << texture_id << " to read a golden image from";
    // ADD_FAILURE does not stop the test, so it goes on with an empty image, which golden_match_at
    // rejects.
    return {};
  }
  vkQueueWaitIdle(vulkanState().graphics_queue);
  const std::vector<uint8_t> texels = read_texture(texture_id);
  RgbaImage image;
  std::string error;
  if (!rgba_from_texels(record->format, record->width, record->height, texels, image, error)) {
    ADD_FAILURE() << "texture " << texture_id << " (" << record->name << "): " << error;
    return {};
  }
  image.driver = running_vulkan_driver();
  return image;
}

}  // namespace testsupport
