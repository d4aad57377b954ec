#pragma once
// The 16-byte record that describes one bound image inside a post or texture pass's
// parameter block: the image's flip-Y flag, so the shader can mirror its sampling, then
// 0, 0 and 1. Written by the CPU for the image actually bound; the white fallback and a
// missing image give flag 0.
#include <cstdint>

#include "engine/api/texture.h"

struct TextureResourceParams {
  int32_t flip_y = 0;
  float unused0 = 0.0f;
  float unused1 = 0.0f;
  float scale = 1.0f;
};
static_assert(sizeof(TextureResourceParams) == 16);

inline TextureResourceParams texture_resource_params(const GFXAPI::Texture* bound) {
  TextureResourceParams params;
  params.flip_y = bound && bound->flip_y ? 1 : 0;
  return params;
}
