// Clamp factor: max with the lower bound, min with the upper bound, each only while its
// enable is 1; a disabled side leaves the factor unbounded there. With both on and the
// lower bound above the upper one the upper bound wins (it is applied last).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef CLAMP_FACTOR_INL_COMP
#define CLAMP_FACTOR_INL_COMP

struct ModifierFactorClamp_Params
{
	float lower_bound;         // 0
	float upper_bound;         // 4
	int   lower_bound_enable;  // 8
	int   upper_bound_enable;  // 12
};

void modifier_factor_clamp(ModifierFactorClamp_Params params, inout ModifierFactor modifier_factor)
{
	float f = modifier_factor.factor;
	if (params.lower_bound_enable == 1)
		f = f < params.lower_bound ? params.lower_bound : f;
	if (params.upper_bound_enable == 1)
		f = f > params.upper_bound ? params.upper_bound : f;
	modifier_factor.factor = f;
}

#endif
