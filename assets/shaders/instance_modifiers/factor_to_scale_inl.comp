// Factor to instance scale.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the instance is left unchanged until the
// computation is written.
#include <shaders/instancing/instancing_commons.glsl>

struct InstanceModifierFactorToScale_Params
{
	vec4 reserved;
};

void instance_modifier_factor_to_scale(
	InstanceModifierFactorToScale_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance)
{
}
