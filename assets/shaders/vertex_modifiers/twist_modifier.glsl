// Twist vertex modifier: turns each vertex about the twist axis through the gizmo's
// centre, by an angle that grows along the axis, inside the gizmo's radius.
// - g = inverse(W) pos, the vertex in the gizmo's frame (W is the gizmo's world
//   matrix); k = the unit twist axis (a zero axis turns nothing).
// - theta = angle x dot(g, k): the turn grows with the height along the axis, in
//   radians per unit (the block holds "Angle" in radians).
// - weight = vertex_modifier_falloff(g, radius, curve, inverse).
// - "Blend Angle" (0): g' = rotate(g, k, theta x weight); "Blend Transformed Position"
//   (1): g' = mix(g, rotate(g, k, theta), weight).
// - pos = W g'; the normal is turned alike (through mat3(W) and its inverse) and
//   normalised again (kept as it was when that gives no direction).
// rotate is Rodrigues' formula: v cos t + (k x v) sin t + k (k . v)(1 - cos t).
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_TWIST_GLSL
#define VERTEX_MODIFIER_TWIST_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_curves.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_common.glsl>

#define TWIST_BLEND_TRANSFORMED_POSITION 1

struct VertexModifierTwistParams
{
	mat4  mat_world_inv;         // inverse(W)
	mat4  mat_world;             // W
	mat4  mat_gizmo;             // G
	mat4  mat_gizmo_inv;         // inverse(G)
	mat4  mat_gizmo_inv_world;   // inverse(G) x W
	mat4  mat_world_inv_gizmo;   // inverse(inverse(G) x W)
	vec3  twist_axis;
	float angle;                 // radians
	vec3  position;
	int   blend_mode;
	vec3  radius;
	int   falloff_curve_row;
	int   inverse_falloff;
};

vec3 vertex_modifier_twist_rotate(vec3 v, vec3 k, float t)
{
	float c = cos(t);
	float s = sin(t);
	return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
}

void vertex_modifier_twist_apply(VertexModifierTwistParams params, inout VertexInput vtx_input)
{
	vec3 g = vector_transform_by_mat43(vtx_input.pos, params.mat_world_inv).xyz;
	vec3 k = vertex_modifier_safe_normalize(params.twist_axis);
	float theta = params.angle * dot(g, k);
	float weight = vertex_modifier_falloff(g, params.radius, params.falloff_curve_row, params.inverse_falloff);
	vec3 n = mat3(params.mat_world_inv) * vtx_input.normal;
	vec3 turned;
	vec3 turned_normal;
	if (params.blend_mode == TWIST_BLEND_TRANSFORMED_POSITION)
	{
		turned = mix(g, vertex_modifier_twist_rotate(g, k, theta), weight);
		turned_normal = mix(n, vertex_modifier_twist_rotate(n, k, theta), weight);
	}
	else
	{
		turned = vertex_modifier_twist_rotate(g, k, theta * weight);
		turned_normal = vertex_modifier_twist_rotate(n, k, theta * weight);
	}
	vtx_input.pos = vector_transform_by_mat43(turned, params.mat_world).xyz;
	vec3 normal = vertex_modifier_safe_normalize(mat3(params.mat_world) * turned_normal);
	if (dot(normal, normal) > 0.0)
		vtx_input.normal = normal;
}

#endif
