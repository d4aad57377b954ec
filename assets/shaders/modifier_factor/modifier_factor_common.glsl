// What the modifier factor includes share: how a member's computed value meets the
// incoming factor ("Modifier Function") and which position it works on ("Influence
// Scope"). Every include that has either choice calls these, so the two mean the same
// thing in every member.
// No version line: the including file sets it. Needs commons.glsl first.
#ifndef MODIFIER_FACTOR_COMMON_GLSL
#define MODIFIER_FACTOR_COMMON_GLSL

#define MODIFIER_FUNCTION_KEEP 0
#define MODIFIER_FUNCTION_OVERRIDE 1
#define MODIFIER_FUNCTION_ADD 2
#define MODIFIER_FUNCTION_SUBTRACT 3
#define MODIFIER_FUNCTION_MULTIPLY 4

#define INFLUENCE_SCOPE_PER_INSTANCE 0
#define INFLUENCE_SCOPE_GLOBAL 1

// Keep: the incoming factor; Override: the value; Add: incoming + value; Subtract:
// incoming - value; Multiply: incoming x value. Any other mode keeps the incoming
// factor. precise: the products are never fused, so CPU references agree exactly.
float modifier_factor_combine(int mode, float incoming, float value)
{
	precise float result = incoming;
	if (mode == MODIFIER_FUNCTION_OVERRIDE)
		result = value;
	else if (mode == MODIFIER_FUNCTION_ADD)
		result = incoming + value;
	else if (mode == MODIFIER_FUNCTION_SUBTRACT)
		result = incoming - value;
	else if (mode == MODIFIER_FUNCTION_MULTIPLY)
		result = incoming * value;
	return result;
}

// The position a member evaluates. Per Instance (0, and any value but 1): the chain's
// position as it is, in the element's own space, so every instance of a drawn or
// generated set gets the same pattern. Global (1): that position carried through the
// model and instance transforms (instance x model x local), so the pattern lies in the
// world and runs on across instances.
vec3 modifier_factor_scope_position(int scope, vec3 position, CoordinateSystemTrasforms cs_transforms)
{
	if (scope != INFLUENCE_SCOPE_GLOBAL)
		return position;
	mat4 local_to_world = mat_mul_affine(cs_transforms.mat_local_to_instance, cs_transforms.mat_local_to_model);
	return vector_transform_by_mat43(position, local_to_world).xyz;
}

#endif
