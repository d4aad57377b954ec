// Normal factor: how far the element's normal turns towards "Direction".
// - The cosine d between the normal and the direction (both normalised; either of zero
//   length gives d = 0) becomes max(d, 0), or (d + 1) / 2 with "Wrap Around" (the back
//   half wraps round to 0 instead of stopping there), combined with the incoming factor
//   per "Modifier Function".
// - "Influence Scope" Global turns the normal into the world first (the inverse
//   transpose of instance x model, so scaled models keep it perpendicular); Per Instance
//   takes it as the element has it.
// C++ twin: tests/components/modifiers/factor_reference.h (normal_factor).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef NORMAL_FACTOR_INL_COMP
#define NORMAL_FACTOR_INL_COMP

struct ModifierFactorNormal_Params
{
	vec3 direction;         // 0
	int wrap_around;        // 12
	int modifier_function;  // 16
	int influence_scope;    // 20
};

vec3 modifier_factor_normal_in_scope(int scope, vec3 normal, CoordinateSystemTrasforms cs_transforms)
{
	if (scope != INFLUENCE_SCOPE_GLOBAL)
		return normal;
	mat3 local_to_world = mat3(mat_mul_affine(cs_transforms.mat_local_to_instance, cs_transforms.mat_local_to_model));
	if (abs(determinant(local_to_world)) < 1e-30)
		return normal;
	return transpose(inverse(local_to_world)) * normal;
}

void modifier_factor_normal(
	ModifierFactorNormal_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 n = modifier_factor_normal_in_scope(params.influence_scope, modifier_factor.normal, cs_transforms);
	float ln = length(n);
	float ld = length(params.direction);
	float d = (ln > 0.0 && ld > 0.0) ? dot(n / ln, params.direction / ld) : 0.0;
	float value = params.wrap_around != 0 ? (d + 1.0) * 0.5 : max(d, 0.0);
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, value);
}

#endif
