#version 460
// First step of ranking a container's dead slots for its lifecycle pass
// (particle_births.glsl): one invocation per chunk of 32 slots writes the chunk's mask
// of slots that are dead once the step's ageing is done, and its count of them (which
// particle_births_scan.comp turns into the rank of the chunk's first such slot). The
// first invocation also adds the units the emitter calls spent in the last pass to
// their totals since the budgets' upload.
#include <shaders/particles/particle_commons.glsl>

layout (local_size_x = 64) in;

layout (std140, row_major) uniform ParticleLifecycleParamsBuffer
{
	ParticleLifecycleParams lifecycle_params;
};

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

layout (std430) buffer ParticleBirthRanksData
{
	uint birth_rank_words[];
};

// The emitter calls' spent units (particle_births.glsl): the last pass's into the total.
layout (std430) buffer ParticleBirthSpentData
{
	uint birth_spent_words[];
};

void main()
{
	uint chunk = gl_GlobalInvocationID.x;
	if (chunk == 0u)
	{
		uint calls = uint(birth_spent_words.length()) / 2u;
		for (uint k = 0u; k < calls; k++)
		{
			birth_spent_words[k] += birth_spent_words[calls + k];
			birth_spent_words[calls + k] = 0u;
		}
	}
	uint first = chunk * 32u;
	if (chunk * 2u + 1u >= uint(birth_rank_words.length()))
		return;
	uint mask = 0u;
	if (lifecycle_params.reset == 0)
	{
		uint end = min(first + 32u, lifecycle_params.max_particles);
		for (uint id = first; id < end; id++)
		{
			if (prt_dead_after_ageing(particle_states[id], lifecycle_params.time_step, lifecycle_params.max_lifetime))
				mask |= 1u << (id - first);
		}
	}
	birth_rank_words[chunk * 2u] = mask;
	birth_rank_words[chunk * 2u + 1u] = uint(bitCount(mask));
}
