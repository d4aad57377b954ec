#pragma once
// 8-bit RGBA PNG files through libpng, row 0 first (top of the image), as the lookup
// tables are stored. Any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace lookup {

// The encoded file; empty when libpng fails.
std::vector<uint8_t> png_encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height);
// The pixels of an 8-bit RGBA PNG file; false (and nothing) for any other file.
bool png_read_rgba(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height);

}  // namespace lookup
