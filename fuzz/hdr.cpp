// Radiance HDR bytes as an asset file, loaded as rgb32f.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/image/image.h"
#include "fuzz_target.h"

namespace {

// The pixel count the resolution line after the first empty line names, 0 when there
// is none. The decoder takes images up to 2^28 pixels (3 GB as rgb32f): a few bytes can
// name one, and allocating and clearing it takes seconds under the sanitizers, so such
// inputs are left out here. Larger counts are still fed in: the decoder refuses them
// before allocating.
unsigned long long named_pixels(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t blank = text.find("\n\n");
  if (blank == std::string::npos) return 0;
  long height = 0, width = 0;
  if (std::sscanf(text.c_str() + blank + 2, "-Y %ld +X %ld", &height, &width) != 2) return 0;
  if (height <= 0 || width <= 0) return 0;
  return static_cast<unsigned long long>(height) * static_cast<unsigned long long>(width);
}

}  // namespace

SOLVANE_FUZZ_TARGET(hdr) {
  const unsigned long long pixels = named_pixels(data, size);
  if (pixels > (1ull << 22) && pixels <= (1ull << 28)) return 0;
  fuzz_begin_input();
  fuzz_write_asset("in.hdr", data, size);
  GFXAPI::ImagePtr image = GFXAPI::imgLoadTypeHDR("in.hdr", GFXAPI::IMG_RGB32F);
  return 0;
}
