#pragma once
// The particle benchmarks' baseline: a compute pass that reads and writes every
// particle's position and state and does nothing else (the bytes any lifecycle pass
// must move), dispatched over a container's buffers.
#include <cstdint>
#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/particle_buffers.h"

inline constexpr const char* kParticleBenchStream = R"(#version 460
#include <shaders/particles/particle_commons.glsl>
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer
{
	uint stream_count;
	float stream_step;
};
layout (std430) buffer ParticlePositionsData { float particle_positions[]; };
layout (std430) buffer ParticleStatesData { ParticleState particle_states[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= stream_count)
		return;
	uint at = id * 3u;
	vec3 p = vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
	ParticleState s = particle_states[id];
	s.age += stream_step;
	particle_positions[at] = p.x;
	particle_positions[at + 1u] = p.y;
	particle_positions[at + 2u] = p.z;
	particle_states[id] = s;
}
)";

inline std::unique_ptr<ShaderProgram> particle_bench_stream_program() {
  return shaderBuildComputeFromString("bench-particle-stream", kParticleBenchStream, ShaderDefines{});
}

// One dispatch over count particles, recorded and ended.
inline void particle_bench_stream(ShaderProgram* program, ParticleBuffers* buffers, uint32_t count) {
  struct {
    uint32_t count;
    float step;
  } params{count, 1.0f / 60.0f};
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(program)) {
    BufferBindingMap bindings;
    buffer_bindings_add_particles(bindings, buffers);
    bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(bindings);
    ctx.Dispatch((count + 63) / 64, 1, 1);
    ctx.BarrierBoundResources();
  }
  ctx.EndRender();
}
