// The primitive and screen emitters' shared block and their emission functions, taken
// into a particle container's lifecycle program with a plain include (both emitters'
// parameter texts include it; the guard keeps one copy).
// Placement, for a slot `id` born into generation g (the slot's generation + 1): three
// values u0, u1, u2 in [0, 1) from prt_hash chains over the seed's bits, id and g, then
// - sphere volume: direction from (u0, u1), distance cbrt(u2); surface: distance 1;
// - cube volume: (2u - 1) on each axis; surface: the same, with the axis (u2 x 3)
//   pushed to the face its sign picks;
// - screen: (2u - 1) on each axis;
// scaled by half_size and transformed by matrix. Lifetime: lifetime x (1 -
// lifetime_randomness x u3). The C++ twin (components/particles/primitive_emitters.h)
// must follow every change here.
#ifndef PRIMITIVE_EMITTER_INL_COMP
#define PRIMITIVE_EMITTER_INL_COMP

struct ParticleEmitterPrimitive_Params
{
	mat4  matrix;
	vec4  color;
	vec3  half_size;
	int   perimeter_only;
	int   primitive;            // 0 sphere, 1 cube
	float lifetime;
	float lifetime_randomness;
	float emission_count;
	float seed;
	int   pending;
	int   _reserved0;
	int   _reserved1;
};

void primitive_emitter_randoms(float seed, uint id, uint generation, out float u[4])
{
	uint h = prt_hash(floatBitsToUint(seed) ^ 0x9e3779b9u);
	h = prt_hash(h ^ id);
	h = prt_hash(h ^ (generation * 0x85ebca6bu));
	for (int i = 0; i < 4; i++)
	{
		h = prt_hash(h + uint(i) * 0x27d4eb2fu);
		u[i] = prt_unit(h);
	}
}

vec3 primitive_emitter_local_point(int primitive, bool perimeter_only, float u[4])
{
	if (primitive == 0)
	{
		float z = 1.0 - 2.0 * u[0];
		float r = sqrt(max(0.0, 1.0 - z * z));
		float phi = 6.28318530718 * u[1];
		float d = perimeter_only ? 1.0 : pow(u[2], 1.0 / 3.0);
		return vec3(r * cos(phi), r * sin(phi), z) * d;
	}
	vec3 q = vec3(2.0 * u[0] - 1.0, 2.0 * u[1] - 1.0, 2.0 * u[2] - 1.0);
	if (perimeter_only)
	{
		int axis = min(int(u[2] * 3.0), 2);
		float side = q[(axis + 1) % 3] >= 0.0 ? 1.0 : -1.0;
		q[axis] = side;
	}
	return q;
}

void primitive_emitter_birth(ParticleEmitterPrimitive_Params params, vec3 local_point, float u3,
                             inout ParticleData p)
{
	float lifetime = params.lifetime * (1.0 - params.lifetime_randomness * u3);
	p.pos = (params.matrix * vec4(local_point * params.half_size, 1.0)).xyz;
	p.state = prt_born(p.state, lifetime, params.color);
}

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle,
                                     inout ParticleData p, uint id)
{
	float u[4];
	primitive_emitter_randoms(params.seed, id, prt_generation(p.state) + 1u, u);
	vec3 local_point = primitive_emitter_local_point(params.primitive, params.perimeter_only != 0, u);
	primitive_emitter_birth(params, local_point, u[3], p);
}

void particle_emitter_screen_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle,
                                  inout ParticleData p, uint id)
{
	float u[4];
	primitive_emitter_randoms(params.seed, id, prt_generation(p.state) + 1u, u);
	vec3 local_point = vec3(2.0 * u[0] - 1.0, 2.0 * u[1] - 1.0, 2.0 * u[2] - 1.0);
	primitive_emitter_birth(params, local_point, u[3], p);
}

#endif
