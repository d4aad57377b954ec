#version 460
// Instances from the live particles of a container, one walk step per requested
// instance (C++ twins in components/instancing/instancing_particles.h):
// - step k reads particle "First Particle" + k x "Skip Particle" (instancing_window.glsl:
//   a stride of 0 reads the first every time, nothing divides by it); an index outside
//   0 .. max_particles - 1 or a dead particle gives no instance;
// - the instance sits at the particle's position, unrotated, scaled by the fade: from 0
//   to 1 over the first and back to 0 over the last "Fade InOut Lifetime" seconds of
//   the particle's life (1 throughout for a fade of 0), coloured as the particle;
// - its hash is prt_hash(index ^ prt_hash(seed)); the spawn factors keep a candidate
//   when prt_unit(hash) is below their factor (factor 1, nothing linked, keeps all);
// - kept instances claim slots from 0 in no set order; instance_count ends at the
//   number made, at most the requested count.
#define INSTANCE_PARAMS_WRITABLE
#include <shaders/particles/particle_commons.glsl>
#include <shaders/instancing/instancing_commons.glsl>
#include <shaders/instancing/instancing_window.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_count;
};

layout (std140) uniform InstancingGeneratorParamsBuffer
{
	int   seed;
	int   first_particle;
	int   skip_particle;
	int   max_particles;
	float fade_lifetime;
} generator;

layout (std430) readonly buffer ParticlePositionsData
{
	float particle_positions[];
};

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

float particles_instancing_fade(float age, float lifetime, float fade)
{
	if (!(fade > 0.0))
		return 1.0;
	float fade_in = clamp(age / fade, 0.0, 1.0);
	float fade_out = clamp((lifetime - age) / fade, 0.0, 1.0);
	return min(fade_in, fade_out);
}

void main()
{
	uint seed_hash = prt_hash(uint(generator.seed));
	for (uint k = gl_GlobalInvocationID.x; k < process_count; k += instance_walk_stride())
	{
		uint particle;
		if (!instancing_window_index(k, generator.first_particle, generator.skip_particle, generator.max_particles,
		                             particle))
			continue;
		if (particle >= uint(particle_states.length()) || particle * 3u + 2u >= uint(particle_positions.length()))
			continue;
		ParticleState state = particle_states[particle];
		if (!prt_is_alive(state))
			continue;
		vec3 position = vec3(particle_positions[particle * 3u], particle_positions[particle * 3u + 1u],
		                     particle_positions[particle * 3u + 2u]);
		float s = particles_instancing_fade(state.age, state.lifetime, generator.fade_lifetime);

		uint id = k;
		InstanceRecord instance;
		instance.m0 = vec4(s, 0.0, 0.0, position.x);
		instance.m1 = vec4(0.0, s, 0.0, position.y);
		instance.m2 = vec4(0.0, 0.0, s, position.z);
		instance.color = unpackUnorm4x8(state.color);
		instance.hash = prt_hash(particle ^ seed_hash);
		instance.card = 0u;

		ModifierFactor modifier_factor = modifier_factor_seed(position, int(particle));
		modifier_factor.instance_id = int(particle);
		modifier_factor.color = instance.color;
		modifier_factor.particle_age = state.age;
		modifier_factor.particle_lifetime = state.lifetime;
		modifier_factor.particle_generation = int(prt_generation(state));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
		if (!(prt_unit(instance.hash) < modifier_factor.factor))
			continue;

		uint slot;
		if (!instance_claim(slot))
			break;
		id = slot;
		modifier_factor = modifier_factor_seed(instance_translation(instance), int(slot));
		modifier_factor.instance_id = int(particle);
		modifier_factor.color = instance.color;
		modifier_factor.particle_age = state.age;
		modifier_factor.particle_lifetime = state.lifetime;
		modifier_factor.particle_generation = int(prt_generation(state));
		VertexInput vtx_input = instance_vertex_input(instance);
		CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);
#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif
		instance_store(slot, instance);
	}
}
