// The instances emitter's block and emission function (its parameter text includes this
// file once; the guard keeps one copy for several emitters). The call text picks the
// instance and hands its three transform rows over.
// Birth of slot `id` into generation g: u0..u2 from prt_hash chains over the seed's bits
// (the seed moves every frame), id and g; local = (2u - 1) x half_size x
// position_randomness per axis; position = rows x (local, 1), so with no randomness the
// particle is born at the instance's translation. Life: lifetime x (1 -
// lifetime_randomness x u3). Colour: color.
// The call text divides by the set's instance count: the CPU binds the default
// one-instance set and a budget of 0 whenever the linked set is empty.
// The C++ twin (components/particles/geometry_bound_emitters.h) follows every change.
#ifndef INSTANCES_EMITTER_INL_COMP
#define INSTANCES_EMITTER_INL_COMP

struct ParticleEmitterInstances_Params
{
	vec4  color;
	vec3  half_size;
	float lifetime;
	vec3  position_randomness;
	float lifetime_randomness;
	float emission_count;
	float seed;
	int   pending;
	int   random_source_instance;
};

void particle_emitter_instances_emit(ParticleEmitterInstances_Params params, vec4 row0, vec4 row1, vec4 row2,
                                     inout ParticleData p, uint id)
{
	uint h = prt_hash(floatBitsToUint(params.seed) ^ 0xbb67ae85u);
	h = prt_hash(h ^ id);
	h = prt_hash(h ^ ((prt_generation(p.state) + 1u) * 0x85ebca6bu));
	vec3 local;
	for (int k = 0; k < 3; k++)
	{
		h = prt_hash(h + uint(k) * 0x27d4eb2fu);
		local[k] = (2.0 * prt_unit(h) - 1.0) * params.half_size[k] * params.position_randomness[k];
	}
	h = prt_hash(h + 3u * 0x27d4eb2fu);
	vec4 l = vec4(local, 1.0);
	p.pos = vec3(dot(row0, l), dot(row1, l), dot(row2, l));
	float lifetime = params.lifetime * (1.0 - params.lifetime_randomness * prt_unit(h));
	p.state = prt_born(p.state, lifetime, params.color);
}

#endif
