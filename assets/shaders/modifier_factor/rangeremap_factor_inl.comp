// Range remap factor: the factor mapped linearly from [input_min, input_max] onto
// [output_min, output_max]. A factor below input_min is treated by min_mode, one above
// input_max by max_mode:
//   0 Clamp: the output bound of that side (also for modes outside 0..4)
//   1 Wrap: the linear position t wrapped into [0, 1), then mapped
//   2 Keep: the linear extrapolation
//   3 Set To Zero: 0
//   4 Set To One: 1
// With input_max <= input_min the input range is a single step: output_min below
// input_min, output_max from it up (the modes are not used; nothing divides by zero).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef RANGEREMAP_FACTOR_INL_COMP
#define RANGEREMAP_FACTOR_INL_COMP

struct ModifierFactorRangeRemap_Params
{
	float input_min;   // 0
	float input_max;   // 4
	float output_min;  // 8
	float output_max;  // 12
	int   min_mode;    // 16
	int   max_mode;    // 20
};

#define RANGE_REMAP_CLAMP 0
#define RANGE_REMAP_WRAP 1
#define RANGE_REMAP_KEEP 2
#define RANGE_REMAP_SET_TO_ZERO 3
#define RANGE_REMAP_SET_TO_ONE 4

float modifier_factor_range_remap_value(ModifierFactorRangeRemap_Params p, float f)
{
	if (!(p.input_max > p.input_min))
		return f < p.input_min ? p.output_min : p.output_max;
	precise float t = (f - p.input_min) / (p.input_max - p.input_min);
	int mode = RANGE_REMAP_KEEP;  // inside the range the linear map applies
	float bound = p.output_min;
	if (f < p.input_min)
	{
		mode = p.min_mode;
	}
	else if (f > p.input_max)
	{
		mode = p.max_mode;
		bound = p.output_max;
	}
	if (mode == RANGE_REMAP_SET_TO_ZERO)
		return 0.0;
	if (mode == RANGE_REMAP_SET_TO_ONE)
		return 1.0;
	if (mode == RANGE_REMAP_WRAP)
		t = t - floor(t);
	else if (mode != RANGE_REMAP_KEEP)
		return bound;
	precise float result = p.output_min + t * (p.output_max - p.output_min);
	return result;
}

void modifier_factor_range_remap(ModifierFactorRangeRemap_Params params, inout ModifierFactor modifier_factor)
{
	modifier_factor.factor = modifier_factor_range_remap_value(params, modifier_factor.factor);
}

#endif
