// The particles emitter: a dead slot of a container is revived at a live particle of the
// same container. Taken once per emitter instance ("#include_multiple"): the block and
// the helpers are guarded, the emit function carries the instance's name through
// PARTICLE_EMITTER_PARTICLES_EMIT_NAME and evaluates the instance's factors through
// PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME.
// Selection: from the seed, the slot id and the generation the slot is born into, a chain
// of hashes picks up to PARTICLE_SOURCE_TRIES slots (hash mod max_particles, the slot
// itself skipped); the first one alive whose age reaches min_elapsed_lifetime, whose
// remaining life reaches min_remaining_lifetime and whose factor (evaluated at its
// position) reaches modifier_factor_threshold is the source. The new particle starts at
// the source's position with lifetime x (1 - lifetime_randomness x u) and the colour.
// With no source found the slot stays dead. The C++ twin
// (components/particles/particle_source_emitters.h) must follow every change here.
#ifndef PARTICLES_EMITTER_INL_COMP
#define PARTICLES_EMITTER_INL_COMP

struct ParticleEmitterParticles_Params
{
	vec4  color;
	float lifetime;
	float lifetime_randomness;
	float emission_count;
	float seed;
	int   pending;
	float modifier_factor_threshold;
	float min_elapsed_lifetime;
	float min_remaining_lifetime;
};

#define PARTICLE_SOURCE_TRIES 8

uint particle_source_chain_start(float seed, uint id, uint generation)
{
	uint h = prt_hash(floatBitsToUint(seed) ^ 0x2545f491u);
	h = prt_hash(h ^ id);
	return prt_hash(h ^ (generation * 0x85ebca6bu));
}

uint particle_source_chain_next(uint h)
{
	return prt_hash(h + 0x27d4eb2fu);
}

float particle_source_place_unit(uint h)
{
	return prt_unit(prt_hash(h ^ 0x5bd1e995u));
}

float particle_source_life_unit(uint h)
{
	return prt_unit(prt_hash(h ^ 0x1b873593u));
}

bool particle_source_life_qualifies(ParticleState s, float min_elapsed, float min_remaining)
{
	return prt_is_alive(s) && s.age >= min_elapsed && s.lifetime - s.age >= min_remaining;
}

// The factor chain's input at a source: what the lifecycle pass gives its own particle.
ModifierFactor particle_source_factor_seed(vec3 position, uint source, ParticleState s)
{
	ModifierFactor f = modifier_factor_seed(position, int(source));
	f.instance_id = int(source);
	f.color = unpackUnorm4x8(s.color);
	f.particle_age = s.age;
	f.particle_lifetime = s.lifetime;
	f.particle_generation = int(prt_generation(s));
	return f;
}

// The positions the last step left: with a history the container swapped the buffers
// before a step that advances time.
vec3 particle_source_position(ParticleLifecycleParams lifecycle, uint source)
{
	uint at = source * 3u;
	if (lifecycle.has_position_history != 0 && lifecycle.frame_time_step > 0.0)
		return vec3(particle_prev_positions[at], particle_prev_positions[at + 1u], particle_prev_positions[at + 2u]);
	return vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
}

#endif

void PARTICLE_EMITTER_PARTICLES_EMIT_NAME(ParticleEmitterParticles_Params params, ModifierFactor modifier_factor,
                                          ParticleLifecycleParams lifecycle, inout ParticleData p, uint id)
{
	uint count = min(lifecycle.max_particles, uint(particle_states.length()));
	if (count == 0u)
		return;
	uint h = particle_source_chain_start(params.seed, id, prt_generation(p.state) + 1u);
	for (int t = 0; t < PARTICLE_SOURCE_TRIES; t++)
	{
		h = particle_source_chain_next(h);
		uint source = h % count;
		if (source == id)
			continue;
		ParticleState s = particle_states[source];
		if (!particle_source_life_qualifies(s, params.min_elapsed_lifetime, params.min_remaining_lifetime))
			continue;
		vec3 position = particle_source_position(lifecycle, source);
		ModifierFactor f = PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME(
			particle_source_factor_seed(position, source, s));
		if (f.factor < params.modifier_factor_threshold)
			continue;
		float lifetime = params.lifetime * (1.0 - params.lifetime_randomness * particle_source_life_unit(h));
		p.pos = position;
		p.state = prt_born(p.state, lifetime, params.color);
		return;
	}
}
