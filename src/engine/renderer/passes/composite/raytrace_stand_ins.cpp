/*
 * Creates two 1 x 1 textures on demand and hands them out as four images, each serving both
 * reflection and transparency. They live in one static until compositeRaytraceImagesRelease clears
 * it, after which the next call makes them again.
 */
#include "engine/renderer/passes/composite/raytrace_stand_ins.h"

#include <cstdint>
#include <cstring>

#include "engine/api/grd_context.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"

namespace {

struct StandIns {
  GFXAPI::Texture* no_hit = nullptr;
  GFXAPI::Texture* black = nullptr;
};

StandIns& stand_ins() {
  static StandIns s;
  return s;
}

GFXAPI::Texture* one_texel(const char* name, GFXAPI::ImageType type, const void* texel, size_t bytes) {
  GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 1, 1, type);
  if (!texture) return nullptr;
  GFXAPI::ImagePtr image = imgCreate(1, 1, type);
  if (image && image->pixels) {
    // The bytes are copied untouched: converted as a number, the all-ones word would lose its bit
    // pattern, which read as a float is a NaN.
    std::memcpy(image->pixels, texel, bytes);
    txtUpload(texture, image.get(), 0);
  }
  return texture;
}

}  // namespace

CompositeRaytraceImages compositeRaytraceImages() {
  StandIns& s = stand_ins();
  if (!s.no_hit || !s.black) {
    // Each texture is tested by itself, so one that failed is retried without remaking the other.
    if (!s.no_hit) {
      const uint32_t no_hit[4] = {0, 0, 0, 0xFFFFFFFFu};
      s.no_hit = one_texel("CompositeRaytraceNoHit", GFXAPI::IMG_RGBA32F, no_hit, sizeof(no_hit));
    }
    if (!s.black) {
      const uint16_t black[4] = {0, 0, 0, 0};
      s.black = one_texel("CompositeRaytraceShaded", GFXAPI::IMG_RGBA16F, black, sizeof(black));
    }
    GFXAPI::AddDeviceResetHook(compositeRaytraceImagesRelease);
  }
  return {s.no_hit, s.black, s.no_hit, s.black};
}

void compositeRaytraceImagesRelease() {
  StandIns& s = stand_ins();
  txtRelease(s.no_hit);
  txtRelease(s.black);
  s = StandIns{};
}
