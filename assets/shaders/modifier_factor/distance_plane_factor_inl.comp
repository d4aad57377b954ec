// Plane distance factor: how close the element lies to the gizmo's XY plane.
// - The position (carried into the world first in the Global scope) goes into the
//   gizmo frame by the block's matrix. The gizmo's uniform scale is "Range", so there
//   d = z is the signed distance across the plane in units of "Range".
// - "Mirror Domain": d = |d|, the same falloff on both sides. "Repeat Domain": d =
//   d - floor(d), a new plane every "Range" along z.
// - t = clamp(d, 0, 1); value = curve(1 - t) through the falloff curve (row at offset
//   64; a row below 0 reads as the identity): 1 on the plane, the curve's 0 from one
//   "Range" in front of it on. Without mirroring the back side counts as on the plane.
//   "Inverse Falloff" gives 1 - value. The value meets the incoming factor per
//   "Modifier Function".
// - No division: a "Range" of 0 (a singular gizmo, written with zero rows) puts every
//   element on the plane.
// Needs commons_curves.glsl first (the snippet's params text includes it).
// C++ twin: tests/components/modifiers/gizmo_factor_reference.h.
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef DISTANCE_PLANE_FACTOR_INL_COMP
#define DISTANCE_PLANE_FACTOR_INL_COMP

struct ModifierFactorDistancePlane_Params
{
	mat4 world_to_gizmo;     // 0
	int falloff_curve_row;   // 64
	int inverse_falloff;     // 68
	int mirror_domain;       // 72
	int repeat_domain;       // 76
	int influence_scope;     // 80
	int modifier_function;   // 84
};

void modifier_factor_distance_plane(
	ModifierFactorDistancePlane_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = modifier_factor_scope_position(params.influence_scope, modifier_factor.position, cs_transforms);
	float d = vector_transform_by_mat43(p, params.world_to_gizmo).z;
	if (params.mirror_domain == 1)
		d = abs(d);
	if (params.repeat_domain == 1)
		d = d - floor(d);
	float t = clamp(d, 0.0, 1.0);
	float value = curve_sample(params.falloff_curve_row, 1.0 - t);
	if (params.inverse_falloff == 1)
		value = 1.0 - value;
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, value);
}

#endif
