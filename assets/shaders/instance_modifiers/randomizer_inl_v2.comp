// Instance randomizer, second version.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the instance is left unchanged until the
// computation is written.
#include <shaders/instancing/instancing_commons.glsl>

struct InstanceModifierRandomizerV2_Params
{
	vec4 reserved;
};

void instance_modifier_randomizer_v2(
	InstanceModifierRandomizerV2_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance,
	uint id)
{
}
