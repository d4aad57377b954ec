// Instance look-at.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the instance is left unchanged until the
// computation is written.
#include <shaders/instancing/instancing_commons.glsl>

struct InstanceModifierLookAt_Params
{
	vec4 reserved;
};

void instance_modifier_look_at(
	InstanceModifierLookAt_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance,
	uint id)
{
}
