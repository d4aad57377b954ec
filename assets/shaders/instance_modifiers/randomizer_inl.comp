// Instance randomizer: random offsets of position, rotation and scale inside a falloff
// box, and colours from a gradient.
//   seed by "Randomization Input" (instance_modifier_common.glsl), from the instance as
//   it comes in; r_p, r_r, r_s: three random values in [-1, 1) each, slots 0-2, 3-5, 6-8;
//   w: the falloff weight at the incoming translation t. With d the distance from the
//   box centre per axis over the half extents (absolute values; a zero half extent
//   counts any offset on its axis as outside), n = the largest of the three: inside
//   (n <= 1) w = curve(1 - n) ("Falloff Curve"'s row, the identity for row -1), outside
//   w = 0; "Inverse Falloff" makes it 1 - w;
//   v_p = base_p + range_p x r_p x randomness, likewise v_r (radians) and v_s;
//   position: "Replace Position" t := mix(t, v_p, w), else t := t + v_p x w;
//   rotation and scale: "Replace Rotation/Scale" M := mix(M, Rot(v_r) x diag(v_s), w),
//   else M := Rot(v_r x w) x M x diag(mix(1, v_s, w)) (turned about the instance's own
//   origin, scaled along its own axes);
//   colour, with a gradient row: rgb := mix(rgb, gradient(row, u), w), u in [0, 1) from
//   slot 9; alpha kept. An instance of weight 0 is left as it is.
//   Products and sums may be fused into multiply-adds: results match a step-by-step
//   single-precision evaluation within rounding, not bit for bit (the random values
//   themselves, integer hashes, do).
#include <shaders/instance_modifiers/instance_modifier_common.glsl>
#include <shaders/materials/commons_curves.glsl>

struct InstanceModifierRandomizer_Params
{
	vec3  position;
	int   curve_row;
	vec3  half_extents;
	int   inverse_falloff;
	vec3  position_base;
	int   _pad0;
	vec3  position_range;
	int   replace_rotation_scale;
	vec3  rotation_base;
	int   replace_position;
	vec3  rotation_range;
	int   randomization_input;
	vec3  scale_base;
	int   gradient_row;
	vec3  scale_range;
	float randomness;
};

float instance_randomizer_weight(InstanceModifierRandomizer_Params params, vec3 t)
{
	vec3 d = abs(t - params.position);
	vec3 h = abs(params.half_extents);
	float n = 0.0;
	for (int k = 0; k < 3; ++k)
	{
		if (d[k] > 0.0)
			n = max(n, h[k] > 0.0 ? d[k] / h[k] : 2.0);
	}
	float w = n <= 1.0 ? curve_sample(params.curve_row, 1.0 - n) : 0.0;
	return params.inverse_falloff != 0 ? 1.0 - w : w;
}

void instance_modifier_randomizer(
	InstanceModifierRandomizer_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance,
	uint id)
{
	vec3 t = instance_translation(instance);
	float w = instance_randomizer_weight(params, t);
	// Weight 0 changes nothing in any mode: instances outside the box skip the rest.
	if (w == 0.0)
		return;
	uint seed = instance_random_seed(params.randomization_input, instance, id);

	vec3 v_p = params.position_base + params.position_range * instance_random_signed3(seed, 0u) * params.randomness;
	vec3 v_r = params.rotation_base + params.rotation_range * instance_random_signed3(seed, 3u) * params.randomness;
	vec3 v_s = params.scale_base + params.scale_range * instance_random_signed3(seed, 6u) * params.randomness;

	vec3 moved = params.replace_position != 0 ? t + (v_p - t) * w : t + v_p * w;
	instance.m0.w = moved.x;
	instance.m1.w = moved.y;
	instance.m2.w = moved.z;

	mat3 m = instance_basis(instance);
	if (params.replace_rotation_scale != 0)
	{
		mat3 turn = instance_euler_rotation(v_r);
		mat3 set_to = mat3(turn[0] * v_s.x, turn[1] * v_s.y, turn[2] * v_s.z);  // Rot(v_r) x diag(v_s)
		m = m + (set_to - m) * w;
	}
	else
	{
		vec3 s = vec3(1.0) + (v_s - vec3(1.0)) * w;
		// M x diag(s) scales M's columns, the instance's axes.
		m = instance_euler_rotation(v_r * w) * mat3(m[0] * s.x, m[1] * s.y, m[2] * s.z);
	}
	instance_set_basis(instance, m);

	if (params.gradient_row >= 0)
	{
		vec3 c = instance_gradient_color(params.gradient_row, instance_random_unit(seed, 9u));
		instance.color.rgb = instance.color.rgb + (c - instance.color.rgb) * w;
	}
}
