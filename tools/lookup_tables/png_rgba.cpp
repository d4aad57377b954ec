/*
 * Wraps libpng's simplified API: encoding goes to a memory buffer, decoding comes from a named
 * file, and both use tightly packed rows.
 */
#include "png_rgba.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace lookup {

std::vector<uint8_t> png_encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer, this macro runs the encoder only to learn the byte count, so the image
  // is compressed twice.
  if (!png_image_write_get_memory_size(image, size, 0, rgba, 0, nullptr)) return {};
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr)) return {};
  out.resize(size);
  return out;
}

bool png_read_rgba(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Only files that hold exactly 8-bit RGBA: nothing is converted on the way.
  if (image.format != PNG_FORMAT_RGBA) {
    // An image begun but not finished still holds libpng's read state; png_image_finish_read frees
    // it itself, even on failure.
    png_image_free(&image);
    return false;
  }
  // Decoding into a local leaves the caller's outputs untouched on failure.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
  rgba = std::move(pixels);
  width = image.width;
  height = image.height;
  return true;
}

}  // namespace lookup
