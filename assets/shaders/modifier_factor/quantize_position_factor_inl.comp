// Quantized position factor: on each axis whose flag is not 0, modifier_factor.position
// snapped to the nearest point of the grid of spacing grid_step shifted by offset:
//   p = offset + grid_step * floor((p - offset) / grid_step + 0.5)
// (a point halfway between two grid points goes to the upper one). A step of 0, NaN or
// infinite leaves that axis as it is, so nothing is divided by zero; a negative step
// snaps to the same grid as its absolute value. ("step" itself is a GLSL built-in, so
// the member is grid_step.) The factor is not touched.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (quantize_axis, quantize_position).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef QUANTIZE_POSITION_FACTOR_INL_COMP
#define QUANTIZE_POSITION_FACTOR_INL_COMP

struct ModifierFactorQuantizePosition_Params
{
	vec3 grid_step;   // 0 (12: a gap of the std140 layout)
	vec3 offset;      // 16
	uint quantize_x;  // 28
	uint quantize_y;  // 32
	uint quantize_z;  // 36
};

float modifier_factor_quantize_axis(uint on, float p, float spacing, float offset)
{
	if (on == 0u || !(abs(spacing) > 0.0) || isinf(spacing))
		return p;
	precise float cells = floor((p - offset) / spacing + 0.5);
	precise float snapped = offset + spacing * cells;
	return snapped;
}

void modifier_factor_quantize_position(
	ModifierFactorQuantizePosition_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = modifier_factor.position;
	p.x = modifier_factor_quantize_axis(params.quantize_x, p.x, params.grid_step.x, params.offset.x);
	p.y = modifier_factor_quantize_axis(params.quantize_y, p.y, params.grid_step.y, params.offset.y);
	p.z = modifier_factor_quantize_axis(params.quantize_z, p.z, params.grid_step.z, params.offset.z);
	modifier_factor.position = p;
}

#endif
