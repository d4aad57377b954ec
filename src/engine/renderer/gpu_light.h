#pragma once
// The renderer's GPU light record as the graphics layer reads it.
// Stand-in until the renderer's light list exists: only the texture array indices that
// binding the light samplers reads, at their places in the record. Any thread.
#include <cstdint>

struct GpuLight {
  uint8_t other[100] = {};           // bytes 0 to 99: what the shaders read
  int32_t projector_index = -1;       // bytes 100 to 103: element of "LightProjectorSamplers"
  int32_t reserved = 0;               // bytes 104 to 107
  int32_t second_map_index = -1;      // bytes 108 to 111: element of the light's first second map
  int32_t shadow_view_indices[4] = {-1, -1, -1, -1};  // bytes 112 + 4 i: element of shadow view i
};

static_assert(sizeof(GpuLight) == 128, "the light record's index fields keep their offsets");
