// Noise factor: 3D noise of the element position in the frame of the gizmo.
// - The position (carried into the world first in the Global scope) goes into the
//   gizmo frame by the block's matrix, then q = that x "Noise Domain Scale" + "Noise
//   Domain Offset" (scale first, per axis). The noise of q, times "Noise Value Scale",
//   plus "Noise Value Offset", meets the incoming factor per "Modifier Function".
// - The three kinds, each with values in [0, 1] before the value scale and offset (the
//   simplex sums stay inside [-1, 1] by about 2 %; the clamps make the range a promise):
//   Simplex (modifier_factor_noise_default): 0.5 + 0.5 x clamp(simplex_noise_3d(q), -1, 1).
//   Simplex2 (modifier_factor_noise_simplex2): two octaves of simplex noise, the second
//     at twice the frequency, half the amplitude and shifted by NOISE_FACTOR_OCTAVE_SHIFT
//     so the lattices do not line up: 0.5 + 0.5 x clamp((n(q) + 0.5 n(2q + shift)) / 1.5, -1, 1).
//   Voronoi (modifier_factor_noise_voronoi): the F1 distance, from q to the nearest
//     feature point of the 27 unit cells around q's cell (one point per cell, placed by
//     a hash of the cell), clamped to at most 1: 0 on a feature point, rising towards
//     the cells' borders.
// - No division anywhere: a singular gizmo matrix (written with zero rows) only
//   flattens the pattern.
// C++ twin: tests/components/modifiers/gizmo_factor_reference.h.
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>
#include <shaders/modifier_factor/simplex_noise_3d.glsl>

#ifndef NOISE_FACTOR_INL_COMP
#define NOISE_FACTOR_INL_COMP

#define NOISE_FACTOR_OCTAVE_SHIFT vec3(17.31, -9.27, 5.13)

struct ModifierFactorNoise_Params
{
	mat4 world_to_gizmo;     // 0
	vec3 domain_scale;       // 64
	int modifier_function;   // 76
	vec3 domain_offset;      // 80
	float value_scale;       // 92
	float value_offset;      // 96
	int influence_scope;     // 100
};

// The noise domain coordinate of the element.
vec3 noise_factor_domain(ModifierFactorNoise_Params params, vec3 position, CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = modifier_factor_scope_position(params.influence_scope, position, cs_transforms);
	vec3 g = vector_transform_by_mat43(p, params.world_to_gizmo).xyz;
	return g * params.domain_scale + params.domain_offset;
}

void noise_factor_apply(ModifierFactorNoise_Params params, float noise, inout ModifierFactor modifier_factor)
{
	float value = noise * params.value_scale + params.value_offset;
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, value);
}

float noise_factor_simplex(vec3 q)
{
	return 0.5 + 0.5 * clamp(simplex_noise_3d(q), -1.0, 1.0);
}

float noise_factor_simplex2(vec3 q)
{
	float n = simplex_noise_3d(q) + 0.5 * simplex_noise_3d(2.0 * q + NOISE_FACTOR_OCTAVE_SHIFT);
	return 0.5 + 0.5 * clamp(n / 1.5, -1.0, 1.0);
}

// The feature point of a cell: its corner plus three 10-bit fractions of the cell's hash.
vec3 noise_factor_feature(ivec3 cell)
{
	uint h = simplex_noise_hash(cell);
	vec3 jitter = vec3(float(h & 1023u), float((h >> 10) & 1023u), float((h >> 20) & 1023u)) * (1.0 / 1024.0);
	return vec3(cell) + jitter;
}

float noise_factor_voronoi(vec3 q)
{
	ivec3 base = ivec3(floor(q));
	float nearest = 1.0e30;
	for (int z = -1; z <= 1; z++)
		for (int y = -1; y <= 1; y++)
			for (int x = -1; x <= 1; x++)
			{
				vec3 d = noise_factor_feature(base + ivec3(x, y, z)) - q;
				nearest = min(nearest, dot(d, d));
			}
	return min(sqrt(nearest), 1.0);
}

void modifier_factor_noise_default(
	ModifierFactorNoise_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 q = noise_factor_domain(params, modifier_factor.position, cs_transforms);
	noise_factor_apply(params, noise_factor_simplex(q), modifier_factor);
}

void modifier_factor_noise_simplex2(
	ModifierFactorNoise_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 q = noise_factor_domain(params, modifier_factor.position, cs_transforms);
	noise_factor_apply(params, noise_factor_simplex2(q), modifier_factor);
}

void modifier_factor_noise_voronoi(
	ModifierFactorNoise_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 q = noise_factor_domain(params, modifier_factor.position, cs_transforms);
	noise_factor_apply(params, noise_factor_voronoi(q), modifier_factor);
}

#endif
