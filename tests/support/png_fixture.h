/*
 * Two independent paths, one packing samples into PNG bytes in memory, the other reading a PNG
 * from disk into one contiguous buffer. Encoding goes from a filled description through libpng's
 * header, palette and transparency chunks to the packed rows. Decoding requests no sample
 * conversion, so what comes back has the file's own layout and depth. Both create their own libpng
 * structures and share no state, but they report failure differently: the encoder throws and the
 * decoder returns false.
 */
#pragma once
// Writes PNG fixtures with libpng from plain sample values (one uint16 per channel and
// pixel, in the file's own bit depth), so a test states the file it means exactly.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagetest {

struct PngDesc {
  uint32_t width = 1;
  uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  // Must hold at least that many values, as the encoder indexes it unchecked; for colour type 3
  // each one is a palette index.
  std::vector<uint16_t> samples;       // width * height * channels, row 0 first
  std::vector<png_color> palette;      // colour type 3
  std::vector<uint8_t> palette_alpha;  // tRNS for colour type 3
  bool has_trns_color = false;         // tRNS for colour types 0 and 2
  png_color_16 trns_color{};
};

inline int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    // RGBA, and also whatever other value is passed in.
    default: return 4;
  }
}

inline std::vector<uint8_t> encode_png(const PngDesc& desc) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so the exception starts in this function and not
  // inside a libpng callback.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("fixture encoding failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, desc.width, desc.height, desc.bit_depth, desc.color_type,
               desc.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!desc.palette.empty())
    png_set_PLTE(png, info, desc.palette.data(), static_cast<int>(desc.palette.size()));
  if (!desc.palette_alpha.empty())
    png_set_tRNS(png, info, desc.palette_alpha.data(), static_cast<int>(desc.palette_alpha.size()), nullptr);
  if (desc.has_trns_color) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(&desc.trns_color));
  png_write_info(png, info);
  const int channels = png_channels(desc.color_type);
  // Rounded up to whole bytes: 6 grey pixels at 2 bits are 12 bits, so (12 + 7) / 8 gives 2 bytes.
  const size_t row_bytes = (static_cast<size_t>(desc.width) * channels * desc.bit_depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(desc.height, std::vector<uint8_t>(row_bytes, 0));
  for (uint32_t y = 0; y < desc.height; ++y) {
    for (uint32_t i = 0; i < desc.width * channels; ++i) {
      const uint16_t v = desc.samples[static_cast<size_t>(y) * desc.width * channels + i];
      if (desc.bit_depth == 16) {
        // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
        rows[y][2 * i] = static_cast<uint8_t>(v >> 8);
        rows[y][2 * i + 1] = static_cast<uint8_t>(v);
      } else if (desc.bit_depth == 8) {
        rows[y][i] = static_cast<uint8_t>(v);
      } else {
        const size_t bit = static_cast<size_t>(i) * desc.bit_depth;
        // The leftmost sample takes the highest bits. At depth 2, i = 5 starts at bit 10: byte 1,
        // shift 8 - 2 - 2 = 4, so a value of 3 sets 0x30. A value must fit the depth, or its extra
        // bits reach the neighbouring samples; the OR relies on rows starting zeroed.
        rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - desc.bit_depth - bit % 8));
      }
    }
  }
  // png_write_image takes all the rows at once because it makes the Adam7 passes itself when the
  // image is interlaced.
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Decodes a PNG file as 8-bit RGB or RGBA exactly as stored (checks what we write).
struct DecodedPng {
  uint32_t width = 0, height = 0;
  int color_type = -1, bit_depth = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

// False when the file can't be opened or libpng rejects it; in the second case out may already be
// partly filled.
inline bool decode_png_file(const std::string& path, DecodedPng& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.color_type = png_get_color_type(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // Rows lie end to end without padding, row y at y * row_bytes; a 16-bit file keeps two bytes per
  // sample.
  out.pixels.assign(row_bytes * out.height, 0);
  for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + y * row_bytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

}  // namespace imagetest
