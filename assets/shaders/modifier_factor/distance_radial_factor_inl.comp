// Radial distance factor: how close the element lies to the centre of the gizmo's
// ellipsoid.
// - The position (carried into the world first in the Global scope) goes into the
//   gizmo frame by the block's matrix; the gizmo is scaled by "Radius" per axis, so
//   there the ellipsoid is the unit sphere.
// - "Repeat Domain X/Y/Z": along each such axis the coordinate wraps into [-1, 1)
//   (c - 2 floor((c + 1) / 2)), a new ellipsoid every two radii.
// - t = clamp(length, 0, 1); value = curve(1 - t) through the falloff curve (row at
//   offset 64; a row below 0 reads as the identity): 1 at the centre, the curve's 0 on
//   and outside the ellipsoid. "Inverse Falloff" gives 1 - value. The value meets the
//   incoming factor per "Modifier Function".
// - No division: a "Radius" of 0 on an axis (a singular gizmo, written with a zero row)
//   flattens that axis.
// Needs commons_curves.glsl first (the snippet's params text includes it).
// C++ twin: tests/components/modifiers/gizmo_factor_reference.h.
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef DISTANCE_RADIAL_FACTOR_INL_COMP
#define DISTANCE_RADIAL_FACTOR_INL_COMP

struct ModifierFactorDistanceRadial_Params
{
	mat4 world_to_gizmo;     // 0
	int falloff_curve_row;   // 64
	int inverse_falloff;     // 68
	int repeat_x;            // 72
	int repeat_y;            // 76
	int repeat_z;            // 80
	int influence_scope;     // 84
	int modifier_function;   // 88
};

float distance_radial_repeat(float c, int repeat)
{
	return repeat == 1 ? c - 2.0 * floor((c + 1.0) * 0.5) : c;
}

void modifier_factor_distance_radial(
	ModifierFactorDistanceRadial_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = modifier_factor_scope_position(params.influence_scope, modifier_factor.position, cs_transforms);
	vec3 g = vector_transform_by_mat43(p, params.world_to_gizmo).xyz;
	g = vec3(distance_radial_repeat(g.x, params.repeat_x), distance_radial_repeat(g.y, params.repeat_y),
	         distance_radial_repeat(g.z, params.repeat_z));
	float t = clamp(length(g), 0.0, 1.0);
	float value = curve_sample(params.falloff_curve_row, 1.0 - t);
	if (params.inverse_falloff == 1)
		value = 1.0 - value;
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, value);
}

#endif
