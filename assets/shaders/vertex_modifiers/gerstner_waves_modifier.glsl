// Gerstner waves vertex modifier.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the vertex is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct VertexModifierGerstnerWavesParams
{
	vec4 reserved;
};

void vertex_modifier_gerstner_waves_apply(
	VertexModifierGerstnerWavesParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
}
