// Wrap factor: the factor wrapped periodically into [min, max): min + r with
// r = x - (max - min) x floor(x / (max - min)), x = factor - min. With max <= min the
// interval is empty and the factor becomes min (nothing is divided by zero).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef WRAP_FACTOR_INL_COMP
#define WRAP_FACTOR_INL_COMP

struct ModifierFactorWrap_Params
{
	float min_value;  // 0
	float max_value;  // 4
};

// The same steps as the factor, for other includes that wrap.
float modifier_factor_wrap_value(float f, float lo, float hi)
{
	if (!(hi > lo))
		return lo;
	precise float range = hi - lo;
	precise float x = f - lo;
	precise float r = x - range * floor(x / range);
	precise float result = lo + r;
	return result;
}

void modifier_factor_wrap(ModifierFactorWrap_Params params, inout ModifierFactor modifier_factor)
{
	modifier_factor.factor = modifier_factor_wrap_value(modifier_factor.factor, params.min_value, params.max_value);
}

#endif
