#version 460
// A particle container's one pass per frame: every slot below max_particles ages, dies
// at its lifetime (or max_lifetime, or on reset), then runs every emitter and modifier
// connected to the container, in connection order, through the two inline blocks.
// Births go to dead slots by their rank in slot order (particle_births.glsl), so the
// same state and the same emitters give the same particles on every run.
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>

layout (local_size_x = 64) in;

#include <shaders/particles/particle_births.glsl>

layout (std140, row_major) uniform ParticleLifecycleParamsBuffer
{
	ParticleLifecycleParams lifecycle_params;
};

layout (std430) buffer ParticlePositionsData
{
	float particle_positions[];
};

layout (std430) readonly buffer ParticlePrevPositionsData
{
	float particle_prev_positions[];
};

layout (std430) buffer ParticleStatesData
{
	ParticleState particle_states[];
};

#ifdef INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>
#endif

void main()
{
	uint id = prt_birth_begin(lifecycle_params.max_particles);
	if (!prt_slot_in_range)
		return;
	// The try phase before the pass (particle_births.glsl) runs the calls of the slots
	// ranked for births only, and writes no particle back.
	bool trying = prt_birth_trying();
	if (trying && prt_birth_rank == PRT_NO_RANK)
		return;

	ParticleData p;
	// With a history the container swapped the buffers before a step that advances
	// time, so the last step's positions are in the previous-positions binding.
	uint at = id * 3u;
	if (lifecycle_params.has_position_history != 0 && lifecycle_params.frame_time_step > 0.0)
		p.pos = vec3(particle_prev_positions[at], particle_prev_positions[at + 1u], particle_prev_positions[at + 2u]);
	else
		p.pos = vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
	p.state = particle_states[id];

	if (lifecycle_params.reset != 0)
	{
		p.state = prt_killed(p.state);
	}
	else
	{
		if (prt_is_alive(p.state))
		{
			// The same test that ranked the slots for births before this pass.
			bool dies = prt_dead_after_ageing(p.state, lifecycle_params.time_step, lifecycle_params.max_lifetime);
			p.state.age += lifecycle_params.time_step;
			if (dies)
				p.state = prt_killed(p.state);
		}

		ModifierFactor modifier_factor = modifier_factor_seed(p.pos, int(id));
		modifier_factor.instance_id = int(id);
		modifier_factor.color = unpackUnorm4x8(p.state.color);
		modifier_factor.particle_age = p.state.age;
		modifier_factor.particle_lifetime = p.state.lifetime;
		modifier_factor.particle_generation = int(prt_generation(p.state));

		CoordinateSystemTrasforms cs_transforms;
		cs_transforms.mat_local_to_model     = mat_identity();
		cs_transforms.mat_local_to_instance  = mat_identity();
		cs_transforms.mat_local_to_model_inv = mat_identity();

#ifdef INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK
#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>
#endif
	}

	if (trying)
		return;
	particle_positions[at] = p.pos.x;
	particle_positions[at + 1u] = p.pos.y;
	particle_positions[at + 2u] = p.pos.z;
	particle_states[id] = p.state;
}
