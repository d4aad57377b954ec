// JPEG bytes as an asset file, loaded through the ".jpg" path of the image loader.
#include "engine/api/image/image.h"
#include "engine/api/image/jpeg_decode.h"
#include "fuzz_target.h"

SOLVANE_FUZZ_TARGET(jpeg) {
  // A few hundred bytes can name an image of a hundred million pixels, which the
  // decoder then fills (missing data decodes as grey) for tens of seconds under the
  // sanitizers: inputs naming more than 4M pixels are left out.
  int width = 0, height = 0;
  if (GFXAPI::jpegReadSize(data, size, width, height) &&
      static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > (1ull << 22)) {
    return 0;
  }
  fuzz_begin_input();
  fuzz_write_asset("in.jpg", data, size);
  GFXAPI::ImagePtr image = GFXAPI::imgLoad("in.jpg");
  return 0;
}
