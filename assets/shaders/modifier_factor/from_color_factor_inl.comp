// Factor from the colour: the element colour (modifier_factor.color) weighted channel
// by channel and summed,
//   v = r * wr + g * wg + b * wb + a * wa
// in that order; the default weights (0.33, 0.33, 0.33, 0) give about the mean of red,
// green and blue, all-zero weights 0. v meets the incoming factor by modifier_function
// (modifier_factor_combine).
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (from_color).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef FROM_COLOR_FACTOR_INL_COMP
#define FROM_COLOR_FACTOR_INL_COMP

struct ModifierFactorFromColor_Params
{
	vec4 color_factor;       // 0
	int  modifier_function;  // 16 (20 to 31 never written)
};

void modifier_factor_from_color(
	ModifierFactorFromColor_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec4 c = modifier_factor.color;
	vec4 w = params.color_factor;
	precise float v = c.r * w.r + c.g * w.g + c.b * w.b + c.a * w.a;
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, v);
}

#endif
