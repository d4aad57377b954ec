// Noise vertex modifier: moves each vertex by 3D simplex noise, along its normal or
// away from the gizmo, inside the gizmo's radius.
// - p: the vertex position per "Influence Scope" (the local position, or the world
//   position for Global: modifier_factor_scope_position); g = inverse(W) p, p in the
//   gizmo's frame (W is the gizmo's world matrix).
// - The noise is sampled at s = q x noise_scale + phase.xyz + phase.w, q = g when
//   "Relative to Modifier" is not 0, else p; value = 0.5 simplex(s) + 0.5 - noise_base,
//   |value| when "Absolute Noise Value".
// - weight = vertex_modifier_falloff(g, radius, curve, inverse) x the incoming factor.
// - Direction: the vertex normal, or (Radial) away from the gizmo's centre W (0, 0, 0)
//   in p's space; for Global that world direction is carried back into the vertex's
//   local space (the inverse of instance x model) and normalised again.
// - vtx_input.pos += direction x strength x (value x weight), per axis.
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_NOISE_GLSL
#define VERTEX_MODIFIER_NOISE_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_curves.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>
#include <shaders/modifier_factor/simplex_noise_3d.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_common.glsl>

struct VertexModifierNoiseParams
{
	mat4  mat_world_inv;         // inverse(W)
	mat4  mat_world;             // W
	mat4  mat_gizmo;             // G
	mat4  mat_gizmo_inv;         // inverse(G)
	mat4  mat_gizmo_inv_world;   // inverse(G) x W
	mat4  mat_world_inv_gizmo;   // inverse(inverse(G) x W)
	vec4  noise_phase;           // "Noise Phase 3D", "Noise Phase Time"
	vec3  noise_scale;
	int   falloff_curve_row;
	vec3  strength;
	int   inverse_falloff;
	vec3  position;
	int   relative_to_modifier;
	vec3  radius;
	int   displacement_mode;
	float noise_base;
	int   absolute_value;
	int   influence_scope;
	int   _pad0;
};

void vertex_modifier_noise_apply(
	VertexModifierNoiseParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = modifier_factor_scope_position(params.influence_scope, vtx_input.pos, cs_transforms);
	vec3 g = vector_transform_by_mat43(p, params.mat_world_inv).xyz;
	vec3 q = params.relative_to_modifier != 0 ? g : p;
	vec3 s = q * params.noise_scale + params.noise_phase.xyz + vec3(params.noise_phase.w);
	float value = 0.5 * simplex_noise_3d(s) + 0.5 - params.noise_base;
	if (params.absolute_value == 1)
		value = abs(value);
	float weight = vertex_modifier_falloff(g, params.radius, params.falloff_curve_row, params.inverse_falloff)
		* modifier_factor.factor;
	vec3 centre = vector_transform_by_mat43(vec3(0.0), params.mat_world).xyz;
	vec3 direction = vertex_modifier_direction(params.displacement_mode, vtx_input.normal, p, centre);
	if (params.displacement_mode == VERTEX_DISPLACEMENT_RADIAL && params.influence_scope == INFLUENCE_SCOPE_GLOBAL)
	{
		mat4 world_to_local = mat_inverse_affine(
			mat_mul_affine(cs_transforms.mat_local_to_instance, cs_transforms.mat_local_to_model));
		direction = vertex_modifier_safe_normalize(mat3(world_to_local) * direction);
	}
	vtx_input.pos += direction * params.strength * (value * weight);
}

#endif
