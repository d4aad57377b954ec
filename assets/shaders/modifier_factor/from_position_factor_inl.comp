// Factor from the position.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the factor is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct ModifierFactorPosition_Params
{
	vec4 reserved;
};

void modifier_factor_from_position(
	ModifierFactorPosition_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
}
