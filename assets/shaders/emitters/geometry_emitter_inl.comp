// The geometry emitter's block and emission function. The parameter text includes this
// file once per emitter instance ("#include_multiple"): the shared part is guarded, the
// emission function is defined each time under the name PARTICLE_EMITTER_GEOMETRY_EMIT_NAME
// expands to, and it evaluates the instance's modifier factors through
// PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME. Needs the ray-traced scene's
// buffers (raytrace_buffers.glsl, included by the parameter text first).
// Birth of a slot `id` into generation g, up to GEOMETRY_EMITTER_TRIES candidates k:
// - u0..u3 from prt_hash chains over the seed's bits, id, g and k;
// - triangle: uniform over the triangles of the sub-items first_sub_item ..
//   first_sub_item + sub_item_count - 1 (each sub-item's faces first_face ..
//   first_face + face_count - 1 of its location record), index floor(u0 x total);
//   every triangle is equally likely, whatever its area;
// - point: (1 - sqrt(u1)) a + sqrt(u1)(1 - u2) b + sqrt(u1) u2 c, then surface_distance
//   along the face normal (b - a) x (c - a), normalised;
// - area_constrained: the candidate counts only inside the region (distance below 1
//   in units of radius) and when u3 is below the falloff weight there; else the next
//   try. No candidate accepted: the slot stays dead (its budget unit is spent);
// - the factors connected to "mf" are evaluated at the point from factor 1 (the
//   colour's alpha with transfer_alpha). With transfer_alpha the particle is born with
//   alpha := that factor; without it, the factor masks the birth: born when a fifth
//   value u4 = prt_unit(prt_hash(bits of u3 ^ id)) < factor.
// Life: lifetime x (1 - lifetime_randomness x u3'), u3' the first try's u3.
// The C++ twin (components/particles/geometry_bound_emitters.h) follows every change.
#ifndef GEOMETRY_EMITTER_INL_SHARED
#define GEOMETRY_EMITTER_INL_SHARED

#include <shaders/particles/modifiers/particle_modifier_common.glsl>

#define GEOMETRY_EMITTER_TRIES 8
// Sub-items walked when counting triangles (a mesh renderer has at most 256).
#define GEOMETRY_EMITTER_MAX_SUB_ITEMS 256

struct ParticleEmitterGeometry_Params
{
	int   area_constrained;
	int   reserved0;
	int   reserved1;
	int   reserved2;
	vec3  position;
	int   falloff_mode;
	vec3  radius;
	int   falloff_inverse;
	vec4  color;
	float lifetime;
	float lifetime_randomness;
	float emission_count;
	float seed;
	float surface_distance;
	int   pending;
	int   first_sub_item;
	int   sub_item_count;
	int   transfer_alpha;
};

void geometry_emitter_randoms(float seed, uint id, uint generation, uint k, out float u[4])
{
	uint h = prt_hash(floatBitsToUint(seed) ^ 0x6a09e667u);
	h = prt_hash(h ^ id);
	h = prt_hash(h ^ (generation * 0x85ebca6bu));
	h = prt_hash(h ^ (k * 0xc2b2ae35u));
	for (int i = 0; i < 4; i++)
	{
		h = prt_hash(h + uint(i) * 0x27d4eb2fu);
		u[i] = prt_unit(h);
	}
}

// The sub-items' triangles in all; sub-items past the bound records count nothing.
uint geometry_emitter_triangle_total(int first_sub_item, int sub_item_count)
{
	uint total = 0u;
	int count = min(sub_item_count, GEOMETRY_EMITTER_MAX_SUB_ITEMS);
	for (int s = 0; s < count; s++)
	{
		uint entry = uint(first_sub_item + s);
		if (first_sub_item + s < 0 || entry >= uint(rt_locations.length()))
			continue;
		total += rt_locations[entry].face_count;
	}
	return total;
}

// The scene face of the sub-items' triangle k (counted over the sub-items in order).
uint geometry_emitter_face(int first_sub_item, int sub_item_count, uint k)
{
	int count = min(sub_item_count, GEOMETRY_EMITTER_MAX_SUB_ITEMS);
	for (int s = 0; s < count; s++)
	{
		uint entry = uint(first_sub_item + s);
		if (first_sub_item + s < 0 || entry >= uint(rt_locations.length()))
			continue;
		uint faces = rt_locations[entry].face_count;
		if (k < faces)
			return rt_locations[entry].first_face + k;
		k -= faces;
	}
	return RT_HIT_NONE;
}

vec3 geometry_emitter_surface_point(vec3 a, vec3 b, vec3 c, float u1, float u2, float distance)
{
	float r = sqrt(u1);
	vec3 point = a * (1.0 - r) + b * (r * (1.0 - u2)) + c * (r * u2);
	vec3 n = cross(b - a, c - a);
	float len = length(n);
	if (len > 0.0)
		point += n / len * distance;
	return point;
}

bool geometry_emitter_area_accepts(ParticleEmitterGeometry_Params params, vec3 point, float u)
{
	float d = particle_region_distance(point - params.position, params.radius);
	if (!(d < 1.0))
		return false;
	return u < particle_falloff_weight(d, params.falloff_mode, params.falloff_inverse);
}

#endif

void PARTICLE_EMITTER_GEOMETRY_EMIT_NAME(ParticleEmitterGeometry_Params params, ModifierFactor modifier_factor,
                                         inout ParticleData p, uint id, int pending)
{
	if (params.sub_item_count <= 0)
		return;
	uint total = geometry_emitter_triangle_total(params.first_sub_item, params.sub_item_count);
	if (total == 0u)
		return;
	uint generation = prt_generation(p.state) + 1u;
	float life_u = 0.0;
	for (int k = 0; k < GEOMETRY_EMITTER_TRIES; k++)
	{
		float u[4];
		geometry_emitter_randoms(params.seed, id, generation, uint(k), u);
		if (k == 0)
			life_u = u[3];
		uint face = geometry_emitter_face(params.first_sub_item, params.sub_item_count,
		                                  min(uint(u[0] * float(total)), total - 1u));
		vec3 a, b, c;
		if (face == RT_HIT_NONE || !rt_face_corners(face, a, b, c))
			continue;
		vec3 point = geometry_emitter_surface_point(a, b, c, u[1], u[2], params.surface_distance);
		if (params.area_constrained != 0 && !geometry_emitter_area_accepts(params, point, u[3]))
			continue;

		ModifierFactor factor = modifier_factor;
		factor.position = point;
		factor.factor = params.transfer_alpha != 0 ? params.color.a : 1.0;
		factor = PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME(factor);
		vec4 color = params.color;
		if (params.transfer_alpha != 0)
			color.a = factor.factor;
		else if (!(prt_unit(prt_hash(floatBitsToUint(u[3]) ^ id)) < factor.factor))
			return;

		float lifetime = params.lifetime * (1.0 - params.lifetime_randomness * life_u);
		p.pos = point;
		p.state = prt_born(p.state, lifetime, color);
		return;
	}
}
