#pragma once
// A particle set's GPU buffers as every consumer binds them (renderers, emitters fed by
// particles, instancing from particles): per particle its position, its position of the
// previous frame and its state. The particle container owns the set and its buffers.
// Readers walk the first max_particles slots; the buffers hold at least 64.
#include <cstdint>

struct GpuBuffer;

struct ParticleBuffers {
  GpuBuffer* positions = nullptr;
  GpuBuffer* previous_positions = nullptr;  // null when the container keeps no history
  GpuBuffer* states = nullptr;
  uint32_t max_particles = 0;  // "max particles" as applied, not raised to 64
};
