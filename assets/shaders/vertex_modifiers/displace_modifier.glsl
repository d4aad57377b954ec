// Displacement vertex modifier: moves each vertex by a constant vector and along its
// normal, weighted by the incoming factor.
// - offset = displacement x displacement_factor, in the vertex's local space (Per
//   Instance) or in the world (Global: carried into local space by the inverse of
//   instance x model).
// - along the normal: normal x normal_displacement x normal_displacement_factor, per
//   axis.
// - vtx_input.pos += (offset + along the normal) x the incoming factor.
// The C++ tests hold a twin of it.
#ifndef VERTEX_MODIFIER_DISPLACE_GLSL
#define VERTEX_MODIFIER_DISPLACE_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

struct VertexModifierDisplaceParams
{
	vec3  normal_displacement;
	float normal_displacement_factor;
	vec3  displacement;
	float displacement_factor;
	int   influence_scope;
	int   _pad0;
	int   _pad1;
	int   _pad2;
};

void vertex_modifier_displace_apply(
	VertexModifierDisplaceParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 offset = params.displacement * params.displacement_factor;
	if (params.influence_scope == INFLUENCE_SCOPE_GLOBAL)
	{
		mat4 world_to_local = mat_inverse_affine(
			mat_mul_affine(cs_transforms.mat_local_to_instance, cs_transforms.mat_local_to_model));
		offset = mat3(world_to_local) * offset;
	}
	vec3 along_normal = vtx_input.normal * params.normal_displacement * params.normal_displacement_factor;
	vtx_input.pos += (offset + along_normal) * modifier_factor.factor;
}

#endif
