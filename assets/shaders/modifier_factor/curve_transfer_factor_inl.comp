// Curve transfer factor: the factor brought from [input_min, input_max] onto the curve's
// domain [0, 1], looked up in the baked curve row, then times output_amplitude plus
// output_base:
//   u = (factor - input_min) / (input_max - input_min)
//   factor = curve_sample(curve_row, u) * output_amplitude + output_base
// curve_sample clamps u to [0, 1], so factors outside the input range take the curve's
// end values. With input_max <= input_min (or either NaN) nothing is divided: u is 0
// below input_min and 1 from it up. A row below 0 (none was left) reads as the identity.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (curve_transfer).
// Its template includes shaders/materials/commons_curves.glsl first.
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef CURVE_TRANSFER_FACTOR_INL_COMP
#define CURVE_TRANSFER_FACTOR_INL_COMP

struct ModifierFactorCurveTransfer_Params
{
	int   curve_row;         // 0
	float input_min;         // 4
	float input_max;         // 8
	float output_amplitude;  // 12
	float output_base;       // 16
};

void modifier_factor_curve_transfer(
	ModifierFactorCurveTransfer_Params params,
	inout ModifierFactor modifier_factor)
{
	float f = modifier_factor.factor;
	precise float u;
	if (params.input_max > params.input_min)
		u = (f - params.input_min) / (params.input_max - params.input_min);
	else
		u = f < params.input_min ? 0.0 : 1.0;
	precise float result = curve_sample(params.curve_row, u) * params.output_amplitude + params.output_base;
	modifier_factor.factor = result;
}

#endif
