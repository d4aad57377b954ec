// Radiance HDR bytes as an asset file, loaded as rgb32f.
#include "engine/api/image.h"
#include "fuzz_target.h"

SOLVANE_FUZZ_TARGET(hdr) {
  fuzz_begin_input();
  fuzz_write_asset("in.hdr", data, size);
  GFXAPI::ImagePtr image = GFXAPI::imgLoadTypeHDR("in.hdr", GFXAPI::IMG_RGB32F);
  return 0;
}
