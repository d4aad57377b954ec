#include "engine/renderer/raytrace/raytrace_outputs.h"

#include <cstdint>
#include <cstring>

#include "engine/api/grd_context.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/raytrace/raytrace_scene.h"

RaytraceOutputImages RaytraceOutputs;

namespace {

struct StandIns {
  GFXAPI::Texture* no_hit = nullptr;  // rgba32f (0, 0, 0, all bits set)
  GFXAPI::Texture* black = nullptr;   // rgba16f zero
};

StandIns& stand_ins() {
  static StandIns s;
  return s;
}

// A 1 x 1 texture holding one texel of the given bytes.
GFXAPI::Texture* one_texel(const char* name, GFXAPI::ImageType type, const void* texel, size_t bytes) {
  GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 1, 1, type);
  if (!texture) return nullptr;
  GFXAPI::ImagePtr image = imgCreate(1, 1, type);
  if (image && image->pixels) {
    // bytes must be the size of one texel of type: 16 for rgba32f, 8 for rgba16f. The raw copy
    // keeps the bit pattern 0xFFFFFFFF, which a conversion to float would lose.
    std::memcpy(image->pixels, texel, bytes);
    txtUpload(texture, image.get(), 0);
  }
  return texture;
}

void make_stand_ins() {
  StandIns& s = stand_ins();
  // Each texture is checked on its own below, so one that could not be made is tried again at the
  // next call without remaking the other.
  if (s.no_hit && s.black) return;
  if (!s.no_hit) {
    const uint32_t no_hit[4] = {0, 0, 0, 0xFFFFFFFFu};
    s.no_hit = one_texel("RaytraceNoHitStandIn", GFXAPI::IMG_RGBA32F, no_hit, sizeof(no_hit));
  }
  if (!s.black) {
    const uint16_t black[4] = {0, 0, 0, 0};
    s.black = one_texel("RaytraceShadedStandIn", GFXAPI::IMG_RGBA16F, black, sizeof(black));
  }
  GFXAPI::AddDeviceResetHook(raytraceOutputsReleaseStandIns);
}

}  // namespace

RaytraceOutputImages raytraceOutputsForBinding() {
  make_stand_ins();
  const StandIns& s = stand_ins();
  // Without a ray tracer this frame the images still hold an earlier project's results.
  RaytraceOutputImages out = CurrentRaytracer ? RaytraceOutputs : RaytraceOutputImages{};
  if (!out.hit_reflection) out.hit_reflection = s.no_hit;
  if (!out.hit_transparency) out.hit_transparency = s.no_hit;
  if (!out.shaded_reflection) out.shaded_reflection = s.black;
  if (!out.shaded_transparency) out.shaded_transparency = s.black;
  return out;
}

void raytraceOutputsReleaseStandIns() {
  StandIns& s = stand_ins();
  txtRelease(s.no_hit);
  txtRelease(s.black);
  // Nulls the pointers, so the next binding call makes new textures instead of handing out
  // released ones.
  s = StandIns{};
}
