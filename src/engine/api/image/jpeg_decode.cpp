// stb_image's JPEG decoder compiled here, JPEG only, with private symbols so no other
// user of stb_image can clash with it.
//
// Built without the sanitizer's shift and signed-overflow checks (see src/CMakeLists.txt):
// on damaged scan data the packaged decoder shifts its zero padding bits by 32 or more
// (after a marker cuts a scan short) and lets DC sums and their products with the
// quantisation table overflow. Only its clamped 8-bit output depends on those values,
// and the system header cannot be changed here; memory and bounds checks stay on.
#include "engine/api/image/jpeg_decode.h"

#include <climits>
#include <cstdint>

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
namespace {

// The packaged stb_image trusts two things in a JPEG's markers that a damaged file can
// break: a Huffman table whose code counts add up past 256 symbols is written past the
// table's arrays, and a second frame header reallocates component buffers still in use.
// This walk over the markers refuses such files before the decoder sees them; the
// entropy-coded data between markers is skipped (its 0xFF bytes are stuffed or restart
// markers). Answers null when the markers are sound, else the reason.
const char* jpeg_marker_problem(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return "not a JPEG file";
  size_t pos = 2;
  int frames = 0;
  bool progressive = false;
  bool tables[2][4] = {};  // Huffman tables defined so far: [DC, AC][id]
  while (pos < size) {
    if (data[pos] != 0xFF) {  // entropy-coded data after a scan header
      ++pos;
      continue;
    }
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) break;
    const uint8_t marker = data[pos++];
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // stuffed, RSTn, TEM
    if (marker == 0xD9) break;                                                             // EOI
    if (marker == 0xD8) return "nested start of image";
    if (size - pos < 2) return "segment header cut short";
    const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
    if (length < 2 || length > size - pos) return "segment longer than the file";
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && ++frames > 1) return "more than one frame header";
    if (frame) progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    // The decoder allocates the whole picture from the frame header's size. Every 8x8
    // block of the full-resolution component takes at least one bit of scan data (its
    // first Huffman code), so a size needing more blocks than the file has bits is
    // refused before anything is allocated.
    if (frame && length >= 7) {
      const uint64_t height = (uint64_t(data[pos + 3]) << 8) | data[pos + 4];
      const uint64_t width = (uint64_t(data[pos + 5]) << 8) | data[pos + 6];
      const uint64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
      if (blocks > 8 * uint64_t(size)) return "its size needs more data than the file holds";
    }
    if (marker == 0xC4) {  // DHT: one or more tables of 16 counts and their symbols
      size_t t = pos + 2;
      const size_t end = pos + length;
      while (t < end) {
        if (end - t < 17) return "bad DHT header";
        size_t symbols = 0;
        for (int i = 1; i <= 16; ++i) symbols += data[t + i];
        if (symbols > 256 || symbols > end - t - 17) return "bad DHT header";
        if ((data[t] >> 4) <= 1 && (data[t] & 15) <= 3) tables[data[t] >> 4][data[t] & 15] = true;
        t += 17 + symbols;
      }
    }
    // SOS: the decoder reads the tables a scan names without checking that they were
    // defined (their memory is uninitialised then), so such scans are refused here.
    // Progressive DC scans use only DC tables (refinements none), AC scans only AC ones.
    if (marker == 0xDA && length >= 3) {
      const size_t count = data[pos + 2];
      if (length < 6 + 2 * count) return "bad scan header";
      const uint8_t spectral_start = data[pos + 3 + 2 * count];
      const uint8_t approximation_high = data[pos + 5 + 2 * count] >> 4;
      const bool dc = !progressive || (spectral_start == 0 && approximation_high == 0);
      const bool ac = !progressive || spectral_start != 0;
      for (size_t c = 0; c < count; ++c) {
        const uint8_t selectors = data[pos + 4 + 2 * c];
        const int dc_id = selectors >> 4, ac_id = selectors & 15;
        if ((dc && dc_id <= 3 && !tables[0][dc_id]) || (ac && ac_id <= 3 && !tables[1][ac_id])) {
          return "scan uses an undefined Huffman table";
        }
      }
    }
    pos += length;
  }
  return frames == 1 ? nullptr : "no frame header";
}

}  // namespace

uint8_t* jpegDecodeRGBA8(const uint8_t* data, size_t size, int& width, int& height, const char*& reason) {
  if (size > static_cast<size_t>(INT_MAX)) {
    reason = "file too large";
    return nullptr;
  }
  if (const char* problem = jpeg_marker_problem(data, size)) {
    reason = problem;
    return nullptr;
  }
  int channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
  if (!decoded) reason = stbi_failure_reason();
  return decoded;
}

bool jpegReadSize(const uint8_t* data, size_t size, int& width, int& height) {
  int channels = 0;
  return size <= static_cast<size_t>(INT_MAX) && !jpeg_marker_problem(data, size) &&
         stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) != 0;
}

}  // namespace GFXAPI
