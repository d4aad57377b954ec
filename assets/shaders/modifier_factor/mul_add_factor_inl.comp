// Multiply-add factor: factor x multiply + add. (The multiply-add operator's pair names
// this file too; that pair is never injected, so nothing here serves it.)
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef MUL_ADD_FACTOR_INL_COMP
#define MUL_ADD_FACTOR_INL_COMP

struct ModifierFactorMulAdd_Params
{
	float multiply;  // 0
	float add;       // 4
};

// precise: the product is never fused with the sum.
void modifier_factor_mul_add(ModifierFactorMulAdd_Params params, inout ModifierFactor modifier_factor)
{
	precise float f = modifier_factor.factor * params.multiply + params.add;
	modifier_factor.factor = f;
}

#endif
