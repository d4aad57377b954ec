#pragma once
// A particle set's GPU buffers as every consumer binds them (renderers, emitters fed by
// particles, instancing from particles): per particle its position, its position of the
// previous frame and its state. The particle container owns the set and its buffers.
struct GpuBuffer;

struct ParticleBuffers {
  GpuBuffer* positions = nullptr;
  GpuBuffer* previous_positions = nullptr;  // null when the container keeps no history
  GpuBuffer* states = nullptr;
};
