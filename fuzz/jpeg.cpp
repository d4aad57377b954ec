// JPEG bytes as an asset file, loaded through the ".jpg" path of the image loader.
#include "engine/api/image.h"
#include "fuzz_target.h"

SOLVANE_FUZZ_TARGET(jpeg) {
  fuzz_begin_input();
  fuzz_write_asset("in.jpg", data, size);
  GFXAPI::ImagePtr image = GFXAPI::imgLoad("in.jpg");
  return 0;
}
