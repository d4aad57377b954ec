// PNG bytes as an asset file, loaded through the ".png" path of the image loader.
#include "engine/api/image/image.h"
#include "fuzz_target.h"

SOLVANE_FUZZ_TARGET(png) {
  fuzz_begin_input();
  fuzz_write_asset("in.png", data, size);
  GFXAPI::ImagePtr image = GFXAPI::imgLoad("in.png");
  return 0;
}
