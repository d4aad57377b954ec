#pragma once
// RTSetup: the camera block every ray-traced pass binds as "RTSetupBuffer" (240 bytes of
// CPU data), twin of RTSetup in shaders/geometry_partitioning/raytrace_camera.glsl,
// where the shared words 200 .. 235 are described. The ray tracer and the shadow
// buffers fill it each in their own way; words a filler leaves alone stay 0.
// Plain data, any thread.
#include <cstddef>
#include <cstdint>

#include "engine/core/math.h"

struct RTSetup {
  Matrix projection{};            // 0
  Matrix camera_world{};          // 64
  float camera_position[3] = {};  // 128
  uint32_t camera_valid = 0;      // 140: 1
  float frustum[4] = {};          // 144: 2t a, 2t, t a, t (t = tan(fov / 2), a = 16 / 9)
  float near_far[4] = {};         // 160: 0, far, near far, far - near
  float jitter[2] = {};           // 176: projection elements 2 and 6
  float render_size[2] = {};      // 184
  uint64_t grid_marker_address = 0;  // 192: device address of "GridMarkers[buff]"
  float trace_range = 0.0f;       // 200
  float secondary_range = 0.0f;   // 204
  uint32_t pass_word = 0;         // 208: roughness clamp bits (ray tracer) or light index (shadows)
  float envmap_intensity = 0.0f;  // 212
  uint32_t light_count = 0;       // 216
  float start_distance = 0.0f;    // 220
  int32_t select_mask = 0;        // 224
  uint32_t reflection_pass = 0;   // 228
  int32_t gradient_row = 0;       // 232
  uint32_t reserved236 = 0;       // 236
};

static_assert(sizeof(RTSetup) == 240, "the shaders read a 240-byte RTSetup");
static_assert(offsetof(RTSetup, grid_marker_address) == 192 && offsetof(RTSetup, trace_range) == 200 &&
                  offsetof(RTSetup, pass_word) == 208 && offsetof(RTSetup, select_mask) == 224 &&
                  offsetof(RTSetup, gradient_row) == 232,
              "RTSetup keeps the offsets the shaders read");
