#pragma once
// Texels of a colour target turned into the RGBA8 picture golden images compare.
// - 8-bit UNORM and sRGB formats (one, two or four channels, RGBA or BGRA order) are
//   taken as stored: an sRGB target's bytes are the encoded values a display shows.
// - 16- and 32-bit float formats (one, two or four channels) are clamped to [0, 1],
//   multiplied by 255 and rounded; NaN reads as 0.
// - Channels a format lacks read as green = blue = 0 and alpha = 255, as a shader
//   sampling it sees them.
// - Any other format is refused (false, with the reason), as are texels that are not
//   width x height tightly packed texels.
// Pure; any thread.
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/golden.h"

namespace testsupport {

bool rgba_from_texels(VkFormat format, uint32_t width, uint32_t height, const std::vector<uint8_t>& texels,
                      RgbaImage& image, std::string& error);

// A half-precision float's value.
float half_to_float(uint16_t half);

// The values of a run of half-precision floats as read back (a trailing odd byte is
// ignored).
std::vector<float> half_floats(const std::vector<uint8_t>& bytes);

}  // namespace testsupport
