// Geometry Attractor: live particles are pulled towards the closest face of an entity's
// sub-items (the ray-traced scene's entries first_sub_item .. + sub_item_count - 1),
// each keeping the face it found in its closest-face entry (face + 1; 0 = none).
// Per step, for particle id with factor f (the modifier factor):
// - no sub-items: the entry is cleared and nothing moves;
// - reattach: with an entry, when hash(id, frame) < reattach_probability the particle
//   forgets its face;
// - search: the remembered face and GEOMETRY_ATTRACTOR_SAMPLES faces of the sub-items
//   (all of them when they are no more; else drawn by hash(id, frame, k)) are measured;
//   the closest point within search_distance wins and its face is remembered (0 when
//   none is within reach). Over the frames a particle's face converges to the closest;
// - pull: strength' = strength x mix(1, f, strength_weight), min' = min_distance x
//   mix(1, f, min_distance_weight); the particle moves towards the closest point by
//   (d - min') x clamp(strength' x time_step, 0, 1), never nearer than min'.
// The C++ twins (components/particles/geometry_bound_modifiers.h) follow every change.
#ifndef GEOMETRY_ATTRACTOR_INL_COMP
#define GEOMETRY_ATTRACTOR_INL_COMP

#include <shaders/particles/modifiers/particle_modifier_common.glsl>

#define GEOMETRY_ATTRACTOR_SAMPLES 32u
#define GEOMETRY_ATTRACTOR_MAX_SUB_ITEMS 256

struct ParticleModifierGeometryAttractorParams
{
	float strength;
	float strength_modifier_factor;
	float min_distance;
	float min_distance_modifier_factor;
	float search_distance;
	int   first_sub_item;
	int   sub_item_count;
	int   frame;
	float reattach_probability;
	uint  reserved0;
	uint  reserved1;
	uint  nearest_face_buffer_size;
};

// Closest point of triangle (a, b, c) to p (the regions of the triangle's Voronoi
// diagram: corners, edges, inside).
vec3 geometry_attractor_closest_point(vec3 p, vec3 a, vec3 b, vec3 c)
{
	vec3 ab = b - a;
	vec3 ac = c - a;
	vec3 ap = p - a;
	float d1 = dot(ab, ap);
	float d2 = dot(ac, ap);
	if (d1 <= 0.0 && d2 <= 0.0)
		return a;
	vec3 bp = p - b;
	float d3 = dot(ab, bp);
	float d4 = dot(ac, bp);
	if (d3 >= 0.0 && d4 <= d3)
		return b;
	float vc = d1 * d4 - d3 * d2;
	if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
		return a + ab * (d1 / (d1 - d3));
	vec3 cp = p - c;
	float d5 = dot(ab, cp);
	float d6 = dot(ac, cp);
	if (d6 >= 0.0 && d5 <= d6)
		return c;
	float vb = d5 * d2 - d1 * d6;
	if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
		return a + ac * (d2 / (d2 - d6));
	float va = d3 * d6 - d5 * d4;
	if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
	{
		float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
		return a + ab * (1.0 - w) + ac * w;
	}
	float denom = 1.0 / (va + vb + vc);
	return a + ab * (vb * denom) + ac * (vc * denom);
}

// The sub-items' faces in all, and the scene face of their k-th one.
uint geometry_attractor_face_total(int first_sub_item, int sub_item_count)
{
	uint total = 0u;
	for (int s = 0; s < min(sub_item_count, GEOMETRY_ATTRACTOR_MAX_SUB_ITEMS); s++)
	{
		uint entry = uint(first_sub_item + s);
		if (first_sub_item + s >= 0 && entry < uint(rt_locations.length()))
			total += rt_locations[entry].face_count;
	}
	return total;
}

uint geometry_attractor_face(int first_sub_item, int sub_item_count, uint k)
{
	for (int s = 0; s < min(sub_item_count, GEOMETRY_ATTRACTOR_MAX_SUB_ITEMS); s++)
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

// Whether the face belongs to the sub-items.
bool geometry_attractor_owns_face(int first_sub_item, int sub_item_count, uint face)
{
	uint entry = rt_face_entry(face);
	return entry != RT_HIT_NONE && int(entry) >= first_sub_item && int(entry) < first_sub_item + sub_item_count;
}

void geometry_attractor_measure(uint face, vec3 pos, inout float best_d, inout uint best_face, inout vec3 best_point)
{
	vec3 a, b, c;
	if (!rt_face_corners(face, a, b, c))
		return;
	vec3 q = geometry_attractor_closest_point(pos, a, b, c);
	float d = length(q - pos);
	if (d < best_d)
	{
		best_d = d;
		best_face = face;
		best_point = q;
	}
}

void particle_modifier_geometry_attractor(ParticleModifierGeometryAttractorParams params,
	ParticleLifecycleParams lifecycle, ModifierFactor modifier_factor, inout ParticleData p, uint id,
	inout uint closest_face_idx)
{
	if (params.sub_item_count <= 0)
	{
		closest_face_idx = 0u;
		return;
	}
	uint seed = prt_hash(id * 0x9e3779b9u ^ uint(params.frame));
	if (closest_face_idx != 0u && prt_unit(seed) < params.reattach_probability)
		closest_face_idx = 0u;

	float best_d = params.search_distance;
	uint best_face = RT_HIT_NONE;
	vec3 best_point = p.pos;
	if (closest_face_idx != 0u && geometry_attractor_owns_face(params.first_sub_item, params.sub_item_count,
	                                                           closest_face_idx - 1u))
		geometry_attractor_measure(closest_face_idx - 1u, p.pos, best_d, best_face, best_point);
	uint total = geometry_attractor_face_total(params.first_sub_item, params.sub_item_count);
	uint samples = min(total, GEOMETRY_ATTRACTOR_SAMPLES);
	for (uint k = 0u; k < samples; k++)
	{
		uint pick = total <= GEOMETRY_ATTRACTOR_SAMPLES ? k : prt_hash(seed + k * 0x27d4eb2fu) % total;
		uint face = geometry_attractor_face(params.first_sub_item, params.sub_item_count, pick);
		if (face != RT_HIT_NONE)
			geometry_attractor_measure(face, p.pos, best_d, best_face, best_point);
	}
	closest_face_idx = best_face == RT_HIT_NONE ? 0u : best_face + 1u;
	if (best_face == RT_HIT_NONE)
		return;

	float strength = params.strength * mix(1.0, modifier_factor.factor, params.strength_modifier_factor);
	float min_distance = params.min_distance * mix(1.0, modifier_factor.factor, params.min_distance_modifier_factor);
	vec3 to_face = best_point - p.pos;
	float d = length(to_face);
	if (!(d > min_distance))
		return;
	p.pos += to_face / d * ((d - min_distance) * clamp(strength * lifecycle.time_step, 0.0, 1.0));
}

#endif
