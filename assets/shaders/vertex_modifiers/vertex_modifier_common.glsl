// What the vertex modifier includes share: the falloff inside a gizmo's radius and the
// direction a vertex is moved in. Every member with a "Radius" or a "Displacement
// Mode" calls these, so the two mean the same thing in every member.
// No version line: the including file sets it. Needs commons.glsl and
// commons_curves.glsl first.
#ifndef VERTEX_MODIFIER_COMMON_GLSL
#define VERTEX_MODIFIER_COMMON_GLSL

#define VERTEX_DISPLACEMENT_ALONG_NORMAL 0
#define VERTEX_DISPLACEMENT_RADIAL 1

// v / |v|, and the zero vector for a vector too short to have a direction (a vertex at
// the gizmo's centre), so no NaN reaches a vertex.
vec3 vertex_modifier_safe_normalize(vec3 v)
{
	float len = length(v);
	return len > 1e-8 ? v / len : vec3(0.0);
}

// The weight of a point given in the gizmo's frame: t = |p / radius| (an ellipsoid,
// 1 on its surface), the curve's value at 1 - t clamped to [0, 1], so 1 at the centre
// and 0 at and past the surface with the default curve; inverse_falloff = 1 gives
// 1 - that. A radius with an axis closer to 0 than 1e-6 holds no point (weight 0, or 1
// inverted) instead of dividing by zero.
float vertex_modifier_falloff(vec3 gizmo_position, vec3 radius, int curve_row, int inverse_falloff)
{
	float weight = 0.0;
	if (all(greaterThanEqual(abs(radius), vec3(1e-6))))
	{
		float t = length(gizmo_position / radius);
		weight = curve_sample(curve_row, clamp(1.0 - t, 0.0, 1.0));
	}
	return inverse_falloff == 1 ? 1.0 - weight : weight;
}

// The direction of a displacement: the vertex normal (Along Normal, and any mode but
// Radial), or away from centre (Radial; zero at the centre itself).
vec3 vertex_modifier_direction(int mode, vec3 normal, vec3 position, vec3 centre)
{
	if (mode == VERTEX_DISPLACEMENT_RADIAL)
		return vertex_modifier_safe_normalize(position - centre);
	return normal;
}

#endif
