// Colorize vertex modifier.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the vertex is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct VertexModifierColorizeParams
{
	vec4 reserved;
};

void vertex_modifier_colorize_apply(
	VertexModifierColorizeParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
}
