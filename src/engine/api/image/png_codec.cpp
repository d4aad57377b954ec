// PNG through libpng: the reader behind imgLoad and the writer of recorded frames and
// screenshots. libpng reports errors by longjmp to the recovery point each function
// sets; the functions keep only plain data live across it (no destructors skipped).
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/api/image/image.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"

namespace {

using GFXAPI::Image;
using GFXAPI::ImagePtr;

struct PngErrorSink {
  std::vector<std::string>* messages = nullptr;  // reader: diagnostics go here
  char last_error[256] = {};                     // writer: the error that ended encoding
};

void add_message(PngErrorSink* sink, const char* text) {
  if (!sink->messages) return;
  try {
    sink->messages->emplace_back(text);
  } catch (...) {
  }
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  if (sink) {
    std::snprintf(sink->last_error, sizeof(sink->last_error), "%s", text ? text : "");
    add_message(sink, sink->last_error);
  }
  png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp text) {
  if (auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png))) add_message(sink, text);
}

void read_from_stream(png_structp png, png_bytep out, png_size_t count) {
  auto* stream = static_cast<DataFile*>(png_get_io_ptr(png));
  size_t done = 0;
  while (done < count) {
    const size_t chunk = count - done > 1u << 30 ? 1u << 30 : count - done;
    const int got = dataFileRead(stream, out + done, static_cast<int>(chunk));
    if (got <= 0) png_error(png, "Read error: the file ends early");
    done += static_cast<size_t>(got);
  }
}

// Chooses the image type and asks libpng for rows of exactly that layout. Grey files of
// 8 and 16 bits keep one channel; every other kind is expanded to 8-bit RGBA: palette
// entries and low bit depths expanded, grey copied to R, G and B, 16-bit colour cut to its
// high byte (as other decoders do), transparency (tRNS) turned into alpha, and 255 added where there is none.
GFXAPI::ImageType set_up_transforms(png_structp png, png_infop info) {
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth == 8) return GFXAPI::IMG_R8;
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth == 16) return GFXAPI::IMG_R16F;
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA)) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  return GFXAPI::IMG_RGBA8;
}

// 16-bit big-endian grey samples to half floats of sample / 65535, in place.
void grey16_to_half(uint8_t* row, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const unsigned sample = (static_cast<unsigned>(row[2 * x]) << 8) | row[2 * x + 1];
    const uint16_t half = imgFloatToHalf(static_cast<float>(sample) / 65535.0f);
    std::memcpy(row + 2 * x, &half, sizeof(half));
  }
}

constexpr uint64_t kMaxPngPixels = uint64_t(1) << 30;

// The decoding proper, with the structures already made. Rows are decoded straight
// into the image (each row of libpng's output has exactly the image's row size, which
// is checked before any row is read); interlaced files need every row present across
// the passes, which the image itself provides. Answers the image or null.
Image* decode_rows(png_structp png, png_infop info, std::vector<std::string>& messages) {
  Image* volatile image = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete image;
    messages.emplace_back("Error during setjmp");
    return nullptr;
  }
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  // A header may claim any size up to a million pixels a side; beyond what a texture
  // can be, the file is refused instead of asking for terabytes.
  if (static_cast<uint64_t>(width) * height > kMaxPngPixels) png_error(png, "Image too large");
  const GFXAPI::ImageType type = set_up_transforms(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  image = imgCreate(width, height, type).release();
  if (!image) {
    messages.emplace_back("Unable to allocate image_data while loading");
    return nullptr;
  }
  const size_t row_bytes = image->RowBytes();
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "Unexpected decoded row size");

  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, image->pixels + y * row_bytes, nullptr);
  if (type == GFXAPI::IMG_R16F)
    for (uint32_t y = 0; y < height; ++y) grey16_to_half(image->pixels + y * row_bytes, width);
  return image;
}

}  // namespace

GFXAPI::ImagePtr imgLoadPNG(DataFile* stream, std::vector<std::string>& messages) {
  png_byte signature[8];
  if (dataFileRead(stream, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    messages.emplace_back("Not a png file");
    return nullptr;
  }
  PngErrorSink sink;
  sink.messages = &messages;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (!png) {
    messages.emplace_back("Unable to create png struct");
    return nullptr;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    messages.emplace_back("Unable to create png info");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  png_infop end_info = png_create_info_struct(png);
  if (!end_info) {
    messages.emplace_back("Unable to create png end info");
    png_destroy_read_struct(&png, &info, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, stream, read_from_stream);
  png_set_sig_bytes(png, 8);
  Image* image = decode_rows(png, info, messages);
  png_destroy_read_struct(&png, &info, &end_info);
  if (!image) return nullptr;
  messages.emplace_back("loaded texture " + std::to_string(image->width) + " x " +
                        std::to_string(image->height) +
                        " format:" + GFXAPI::imgGetInternalImageTypeName(image->type));
  return GFXAPI::ImagePtr(image);
}

// ---------------------------------------------------------------------------------
// Writer. Settings chosen by measurement on 1920x1080 frames (see the PNG encoding
// benchmark): zlib's run-length-only matching behind the "average" filter gave the
// smallest file of the single-filter candidates on a rendered frame, about 15% above
// libpng's defaults (level 6, adaptive filter choice per row) at roughly nine times
// their speed. Huffman-only coding was a little faster there but made flat frames
// (title cards, fades) about ninety times larger than the defaults; runs keep them small.

namespace {

constexpr int kSaveZlibLevel = 1;
constexpr int kSaveZlibStrategy = Z_RLE;
constexpr int kSaveFilter = PNG_FILTER_AVG;
constexpr size_t kSaveZlibBuffer = 256 * 1024;  // fewer, larger IDAT chunks

// Encodes into an open file; false (with the reason in sink.last_error) on failure.
bool encode_png(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height,
                PngErrorSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(sink.last_error, sizeof(sink.last_error), "Unable to create png struct");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink.last_error, sizeof(sink.last_error), "Unable to create png info");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kSaveZlibLevel);
  png_set_compression_strategy(png, kSaveZlibStrategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kSaveFilter);
  png_set_compression_buffer_size(png, kSaveZlibBuffer);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // input rows are RGBA: libpng drops the A
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  for (uint32_t i = 0; i < height; ++i)
    png_write_row(png, pixels + static_cast<size_t>(height - 1 - i) * row_bytes);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool imgSavePNG(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (!pixels || width == 0 || height == 0) {
    LOG_ERROR("Failed to encode png <%s> : empty image %ux%u", path.c_str(), width, height);
    return false;
  }
  // Beside the target under a name of this write's own, locked while it exists: a
  // program writing the same file at once (two screenshots) has its own.
  TemporaryWriteFile temporary(path);
  FILE* file = temporary.OpenStream();
  if (!file) {
    // What is there and is no regular file (a folder, a FIFO, a device) is left as it is.
    if (!temporary.refusal().empty())
      LOG_ERROR("Failed to write file <%s>: %s", path.c_str(), temporary.refusal().c_str());
    else
      LOG_ERROR("Failed to open file <%s> for writing", temporary.path().c_str());
    return false;
  }
  std::setvbuf(file, nullptr, _IOFBF, kSaveZlibBuffer);
  PngErrorSink sink;
  const bool encoded = encode_png(file, pixels, width, height, sink);
  const bool written = std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !written || !closed) {
    if (!encoded)
      LOG_ERROR("Failed to encode png <%s> : %s", path.c_str(), sink.last_error);
    else
      LOG_ERROR("Failed to write file <%s>", path.c_str());
    return false;
  }
  if (!temporary.Commit()) {
    LOG_ERROR("Failed to write file <%s>", path.c_str());
    return false;
  }
  return true;
}
