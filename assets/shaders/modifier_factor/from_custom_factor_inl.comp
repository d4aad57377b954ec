// Factor from the element's custom data: v = modifier_factor.custom (the element's
// Custom0 word as the consumer seeded it; 0 where it has none), met with the incoming
// factor by modifier_function (modifier_factor_combine). The second word names the
// custom channel; only Custom0 exists, so it is always 0 and not read.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (reference::combine on the custom value).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef FROM_CUSTOM_FACTOR_INL_COMP
#define FROM_CUSTOM_FACTOR_INL_COMP

struct ModifierFactorFromCustom_Params
{
	int modifier_function;  // 0
	int custom_channel;     // 4, always 0
};

void modifier_factor_from_custom(
	ModifierFactorFromCustom_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	modifier_factor.factor =
		modifier_factor_combine(params.modifier_function, modifier_factor.factor, modifier_factor.custom);
}

#endif
