// Twist vertex modifier.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the vertex is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct VertexModifierTwistParams
{
	vec4 reserved;
};

void vertex_modifier_twist_apply(VertexModifierTwistParams params, inout VertexInput vtx_input)
{
}
