// Face unwrapping of the mesh-separation geometry component: a vertex modifier and two
// factors.
// Placeholder: declares the structures and functions the templates of the
// mesh-separation component name, with their argument lists; every input is left
// unchanged until the computations are written.
#include <shaders/materials/commons.glsl>

struct VertexModifierFaceUnwrapParams
{
	vec4 reserved;
};

void vertex_modifier_face_unwrap_apply(
	VertexModifierFaceUnwrapParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
}

struct ModifierFactorFaceUnwrapFaceIdxParams
{
	vec4 reserved;
};

void modifier_factor_face_unwrap_face_idx(
	ModifierFactorFaceUnwrapFaceIdxParams params,
	inout ModifierFactor modifier_factor)
{
}

struct ModifierFactorFaceUnwrapFactorParams
{
	vec4 reserved;
};

void modifier_factor_face_unwrap_factor(
	ModifierFactorFaceUnwrapFactorParams params,
	inout ModifierFactor modifier_factor)
{
}
