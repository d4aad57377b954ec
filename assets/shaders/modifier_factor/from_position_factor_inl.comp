// Factor from the position: the x coordinate of the element position carried through
// the block's matrix T(Position) x Rot(Rotation) x S(Scale), a linear ramp that
// "Rotation" turns (onto any axis of the element's space), "Scale" steepens per axis
// and "Position" shifts. The value meets the incoming factor per "Modifier Function"
// ("Keep" by default leaves it as it came).
// C++ twin: tests/components/modifiers/gizmo_factor_reference.h.
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef FROM_POSITION_FACTOR_INL_COMP
#define FROM_POSITION_FACTOR_INL_COMP

struct ModifierFactorPosition_Params
{
	mat4 position_transform;  // 0
	int modifier_function;    // 64
};

void modifier_factor_from_position(
	ModifierFactorPosition_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	float value = vector_transform_by_mat43(modifier_factor.position, params.position_transform).x;
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, value);
}

#endif
