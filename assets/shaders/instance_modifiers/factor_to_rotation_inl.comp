// Factor to instance rotation.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the instance is left unchanged until the
// computation is written.
#include <shaders/instancing/instancing_commons.glsl>

struct InstanceModifierFactorToRotation_Params
{
	vec4 reserved;
};

void instance_modifier_factor_to_rotation(
	InstanceModifierFactorToRotation_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance)
{
}
