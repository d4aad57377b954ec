// Instance randomizer, second version: no falloff box and no colour; every base and
// every range has a factor of its own.
//   seed by "Randomization Input" (instance_modifier_common.glsl); 3 ("None") makes
//   every random value 0; r_p, r_r, r_s: three random values in [-1, 1) each, slots 0-2,
//   3-5, 6-8;
//   v_p = base_p x base factor_p + range_p x range factor_p x r_p, likewise v_r
//   (radians) and v_s;
//   position: "Replace Position" t := v_p, else t := t + v_p;
//   rotation and scale: "Replace Rotation/Scale" M := Rot(v_r) x diag(v_s), else
//   M := Rot(v_r) x M x diag(v_s) (turned about the instance's own origin, scaled along
//   its own axes).
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

#define INSTANCE_RANDOM_INPUT_NONE 3

struct InstanceModifierRandomizerV2_Params
{
	int   replace_rotation_scale;
	int   _pad0;
	int   replace_position;
	int   randomization_input;
	vec3  position_base;
	float position_base_factor;
	vec3  position_range;
	float position_range_factor;
	vec3  rotation_base;
	float rotation_base_factor;
	vec3  rotation_range;
	float rotation_range_factor;
	vec3  scale_base;
	float scale_base_factor;
	vec3  scale_range;
	float scale_range_factor;
};

void instance_modifier_randomizer_v2(
	InstanceModifierRandomizerV2_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance,
	uint id)
{
	uint seed = instance_random_seed(params.randomization_input, instance, id);
	bool none = params.randomization_input == INSTANCE_RANDOM_INPUT_NONE;
	vec3 r_p = none ? vec3(0.0) : instance_random_signed3(seed, 0u);
	vec3 r_r = none ? vec3(0.0) : instance_random_signed3(seed, 3u);
	vec3 r_s = none ? vec3(0.0) : instance_random_signed3(seed, 6u);

	precise vec3 v_p = params.position_base * params.position_base_factor + params.position_range * params.position_range_factor * r_p;
	precise vec3 v_r = params.rotation_base * params.rotation_base_factor + params.rotation_range * params.rotation_range_factor * r_r;
	precise vec3 v_s = params.scale_base * params.scale_base_factor + params.scale_range * params.scale_range_factor * r_s;

	precise vec3 moved = params.replace_position != 0 ? v_p : instance_translation(instance) + v_p;
	instance.m0.w = moved.x;
	instance.m1.w = moved.y;
	instance.m2.w = moved.z;

	mat3 scale = mat3(v_s.x, 0.0, 0.0, 0.0, v_s.y, 0.0, 0.0, 0.0, v_s.z);
	mat3 turn = instance_euler_rotation(v_r);
	mat3 m = params.replace_rotation_scale != 0 ? turn * scale : turn * instance_basis(instance) * scale;
	instance_set_basis(instance, m);
}
