#pragma once
// Golden images of what a headless test rendered on the device of a VulkanTest.
// - read_golden_image reads mip 0, layer 0 of a colour texture back (gpu_readback.h)
//   and converts it as golden_convert.h says (rgba8 as stored, sRGB as encoded, float
//   clamped, x255, rounded); the image names the running driver, so golden_match
//   refuses to compare it with goldens of another driver. A format the conversion does
//   not take, or an unknown texture, fails the test and answers an empty image.
// - The texture must be a transfer source; it is left in the transfer-source layout.
//   Work recorded into it must be submitted first (the read waits for the queue).
// Main thread only.
#include <cstdint>
#include <string>

#include "support/golden.h"

namespace testsupport {

// The running device's driver as images name it: "<driverName>, <driverInfo>" of
// VkPhysicalDeviceDriverProperties ("llvmpipe, Mesa 25.0.7-2~bpo12+1 (LLVM 15.0.6)").
std::string running_vulkan_driver();

RgbaImage read_golden_image(int32_t texture_id);

}  // namespace testsupport
