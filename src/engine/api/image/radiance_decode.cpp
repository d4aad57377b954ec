// Radiance RGBE (".hdr") reader. Our own decoder over the file in memory: every read
// is checked against the data's size and every write against the scanline's width, so
// malformed run lengths and truncated files end the decoding instead of running past
// a buffer. A file damaged inside its pixel data still loads, with the rows decoded
// before the damage (later rows stay zero).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/api/image/image.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr size_t kMaxResolutionLine = 128;
// Above this the file is refused rather than attempting a multi-gigabyte image.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// The fewest bytes any scanline of this width takes: a flat scanline starts with one
// pixel of four bytes, and each following four-byte repeat multiplies what it covers by
// 256 at most (a run-length encoded one, for widths of 8 to 32767, is never shorter).
size_t fewest_scanline_bytes(uint64_t width) {
  size_t words = 1;
  for (uint64_t covered = 1; covered < width; covered *= 256) ++words;
  return 4 * words;
}

struct HdrHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t pixels_offset = 0;
};

bool parse_header(const uint8_t* data, size_t size, HdrHeader& header) {
  if (size < 11 || std::memcmp(data, "#?RADIANCE", 10) != 0) return false;
  // Header lines (format, exposure) are skipped up to and including the first empty
  // line; byte 10 ends the magic line, so an empty line may follow it directly.
  size_t pos = 11;
  while (pos < size && !(data[pos] == '\n' && data[pos - 1] == '\n')) ++pos;
  if (pos >= size) return false;
  ++pos;
  // Resolution line, only the usual orientation: "-Y height +X width".
  size_t end = pos;
  while (end < size && end - pos < kMaxResolutionLine && data[end] != '\n') ++end;
  if (end >= size || data[end] != '\n') return false;
  char line[kMaxResolutionLine + 1];
  std::memcpy(line, data + pos, end - pos);
  line[end - pos] = '\0';
  long height = 0, width = 0;
  if (std::sscanf(line, "-Y %ld +X %ld", &height, &width) != 2) return false;
  if (height <= 0 || width <= 0 || static_cast<uint64_t>(height) * static_cast<uint64_t>(width) > kMaxPixels)
    return false;
  // A header can claim any size in a few bytes: a size whose scanlines the rest of the
  // file could not hold even in their shortest form is refused before anything is
  // allocated. A file cut short inside pixel data it does hold still loads.
  if (static_cast<uint64_t>(height) * fewest_scanline_bytes(static_cast<uint64_t>(width)) > size - (end + 1)) {
    return false;
  }
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.pixels_offset = end + 1;
  return true;
}

// Flat pixels from index x on: four bytes R, G, B, E each. A pixel 1, 1, 1, n repeats
// the previous one n << shift times, the shift growing by 8 with each directly
// following repeat. False when the data ends inside a pixel or a repeat has nothing to
// repeat or runs past the scanline.
bool read_flat(const uint8_t* data, size_t size, size_t& pos, uint8_t* scan, uint32_t width, uint32_t x) {
  unsigned shift = 0;
  while (x < width) {
    if (size - pos < 4) return false;
    const uint8_t* p = data + pos;
    pos += 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (x == 0 || shift > 24) return false;
      const uint64_t count = static_cast<uint64_t>(p[3]) << shift;
      if (count > width - x) return false;
      for (uint64_t i = 0; i < count; ++i, ++x) std::memcpy(scan + 4 * x, scan + 4 * (x - 1), 4);
      shift += 8;
    } else {
      std::memcpy(scan + 4 * x, p, 4);
      ++x;
      shift = 0;
    }
  }
  return true;
}

// One scanline into scan (width RGBE quadruples). False when the scanline does not
// count: the data ends inside it or its run lengths do not fit its width.
bool read_scanline(const uint8_t* data, size_t size, size_t& pos, uint8_t* scan, uint32_t width) {
  if (width < 8 || width > 32767 || pos >= size || data[pos] != 2) return read_flat(data, size, pos, scan, width, 0);
  if (size - pos < 4) return false;
  const uint8_t* p = data + pos;
  pos += 4;
  if (p[1] != 2 || (p[2] & 0x80)) {
    std::memcpy(scan, p, 4);  // an ordinary first pixel that happens to start with 2
    return read_flat(data, size, pos, scan, width, 1);
  }
  // Run-length encoded: four planes R, G, B, E, each filled left to right by packets.
  for (int channel = 0; channel < 4; ++channel) {
    uint32_t x = 0;
    while (x < width) {
      if (pos >= size) return false;
      const unsigned code = data[pos++];
      if (code > 128) {
        const uint32_t count = code - 128;
        if (count > width - x || pos >= size) return false;
        const uint8_t value = data[pos++];
        for (uint32_t i = 0; i < count; ++i, ++x) scan[4 * x + channel] = value;
      } else {
        const uint32_t count = code;
        if (count > width - x || size - pos < count) return false;
        for (uint32_t i = 0; i < count; ++i, ++x) scan[4 * x + channel] = data[pos++];
      }
    }
  }
  return true;
}

void rgbe_to_float(const uint8_t* scan, uint32_t width, float* out) {
  for (uint32_t x = 0; x < width; ++x, scan += 4, out += 3) {
    const float scale = static_cast<float>(std::ldexp(1.0, static_cast<int>(scan[3]) - 128));
    out[0] = (scan[0] / 256.0f) * scale;
    out[1] = (scan[1] / 256.0f) * scale;
    out[2] = (scan[2] / 256.0f) * scale;
  }
}

}  // namespace

namespace GFXAPI {

ImagePtr imgLoadTypeHDR(const std::string& path, ImageType type) {
  (void)type;  // always rgb32f: the only format the decoder produces
  int size = 0;
  char* file = dataLoadFile(path, &size);
  if (!file) return nullptr;
  if (size <= 0) {
    std::free(file);
    LOG_ERROR_AT("GFXAPI::imgLoadTypeHDR", "Unable to read <%s> ", path.c_str());
    return nullptr;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(file);
  const size_t data_size = static_cast<size_t>(size);
  HdrHeader header;
  if (!parse_header(data, data_size, header)) {
    std::free(file);
    LOG_ERROR_AT("GFXAPI::imgLoadTypeHDR", "Unable to read <%s> ", path.c_str());
    return nullptr;
  }
  ImagePtr image = imgCreate(header.width, header.height, IMG_RGB32F);
  std::vector<uint8_t> scan;
  try {
    if (image) scan.resize(static_cast<size_t>(header.width) * 4);
  } catch (const std::bad_alloc&) {
    image.reset();
  }
  if (!image) {
    std::free(file);
    LOG_ERROR_AT("GFXAPI::imgLoadTypeHDR", "Unable to allocate image_data while loading <%s> ", path.c_str());
    return nullptr;
  }
  size_t pos = header.pixels_offset;
  auto* rows = reinterpret_cast<float*>(image->pixels);
  for (uint32_t y = 0; y < header.height; ++y) {
    if (!read_scanline(data, data_size, pos, scan.data(), header.width)) break;
    rgbe_to_float(scan.data(), header.width, rows + static_cast<size_t>(y) * header.width * 3);
  }
  std::free(file);
  return image;
}

}  // namespace GFXAPI
