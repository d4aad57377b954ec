#version 460
// Counts the living particles of a container into ParticleStatisticsData (alive, then
// the highest living slot + 1). Built once with the first container; nothing dispatches
// it yet.
#include <shaders/particles/particle_commons.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ParticleStatisticsParamsBuffer
{
	uint statistics_max_particles;
};

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

layout (std430) buffer ParticleStatisticsData
{
	uint statistics_alive;
	uint statistics_highest;
};

void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= statistics_max_particles)
		return;
	if (prt_is_alive(particle_states[id]))
	{
		atomicAdd(statistics_alive, 1u);
		atomicMax(statistics_highest, id + 1u);
	}
}
