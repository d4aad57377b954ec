// Displacement vertex modifier.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the vertex is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct VertexModifierDisplaceParams
{
	vec4 reserved;
};

void vertex_modifier_displace_apply(
	VertexModifierDisplaceParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input,
	CoordinateSystemTrasforms cs_transforms)
{
}
