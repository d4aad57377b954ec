// UV vertex modifier.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the vertex is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct VertexModifierUVParams
{
	vec4 reserved;
};

void vertex_modifier_uv_apply(VertexModifierUVParams params, inout VertexInput vtx_input)
{
}
