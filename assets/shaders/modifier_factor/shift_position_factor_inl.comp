// Position shift factor: offset added to modifier_factor.position on each axis whose
// flag is not 0; the other axes are left as they are (a NaN offset on an axis that is
// off never reaches the position). The factor is not touched.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (shift_position).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef SHIFT_POSITION_FACTOR_INL_COMP
#define SHIFT_POSITION_FACTOR_INL_COMP

struct ModifierFactorShiftPosition_Params
{
	vec3 offset;   // 0
	uint shift_x;  // 12
	uint shift_y;  // 16
	uint shift_z;  // 20
};

void modifier_factor_shift_position(
	ModifierFactorShiftPosition_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	precise vec3 p = modifier_factor.position;
	if (params.shift_x != 0u)
		p.x = p.x + params.offset.x;
	if (params.shift_y != 0u)
		p.y = p.y + params.offset.y;
	if (params.shift_z != 0u)
		p.z = p.z + params.offset.z;
	modifier_factor.position = p;
}

#endif
