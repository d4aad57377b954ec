// Instance id factor: a value from the instance index (modifier_factor.instance_id: the
// instance of an instanced draw, the particle in particle programs, else 0):
//   v = mod(instance_id * multiplier, range) + base    (mod(x, r) = x - r floor(x / r))
// With range <= 0 (or NaN) nothing is divided: v = base. v meets the incoming factor by
// modifier_function (modifier_factor_combine). The block is a storage block.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (index_shaped, instance_id).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef INSTANCE_ID_FACTOR_INL_COMP
#define INSTANCE_ID_FACTOR_INL_COMP

struct ModifierFactorInstanceID_Params
{
	int   modifier_function;  // 0
	float multiplier;         // 4
	float range;              // 8
	float base;               // 12
};

// The shaping Instance ID and Hash share.
float modifier_factor_index_shaped(float x, float multiplier, float range, float base)
{
	if (!(range > 0.0))
		return base;
	precise float scaled = x * multiplier;
	precise float wrapped = scaled - range * floor(scaled / range);
	precise float v = wrapped + base;
	return v;
}

void modifier_factor_instance_id(ModifierFactorInstanceID_Params params, inout ModifierFactor modifier_factor)
{
	float v = modifier_factor_index_shaped(float(modifier_factor.instance_id), params.multiplier, params.range,
		params.base);
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, v);
}

#endif
