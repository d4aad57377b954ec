// stb_image's JPEG decoder compiled here, JPEG only, with private symbols so no other
// user of stb_image can clash with it.
//
// Built without the shift-exponent check of the undefined-behaviour sanitizer (see
// src/CMakeLists.txt): when a marker cuts a scan short, the packaged decoder keeps
// shifting the zero bits it pads with by 32 or more. The shifted value is always zero,
// so no result depends on it, and the system header cannot be changed here.
#include "engine/api/jpeg_decode.h"

#include <climits>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace GFXAPI {

uint8_t* jpegDecodeRGBA8(const uint8_t* data, size_t size, int& width, int& height, const char*& reason) {
  if (size > static_cast<size_t>(INT_MAX)) {
    reason = "file too large";
    return nullptr;
  }
  int channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
  if (!decoded) reason = stbi_failure_reason();
  return decoded;
}

bool jpegReadSize(const uint8_t* data, size_t size, int& width, int& height) {
  int channels = 0;
  return size <= static_cast<size_t>(INT_MAX) &&
         stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) != 0;
}

}  // namespace GFXAPI
