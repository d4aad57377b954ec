// Noise factor, one function per noise type.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the factor is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct ModifierFactorNoise_Params
{
	vec4 reserved;
};

void modifier_factor_noise_default(
	ModifierFactorNoise_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
}

void modifier_factor_noise_simplex2(
	ModifierFactorNoise_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
}

void modifier_factor_noise_voronoi(
	ModifierFactorNoise_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
}
