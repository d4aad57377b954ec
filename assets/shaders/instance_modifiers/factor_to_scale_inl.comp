// Factor to instance scale: the incoming modifier factor f sets the length of each of
// the instance's axes (the columns of its 3x3 part), keeping their directions.
//   per axis k, with l its length and S = "Scale": "Mixing Mode" 0 Override
//   l := mix(l, S_k, f); 1 Modulate l := l x mix(1, S_k, f); 2 Add l := l + S_k x f;
//   any other mode keeps it. An axis without length takes the unit axis k as its
//   direction.
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

struct InstanceModifierFactorToScale_Params
{
	vec3 scale;
	int  mixing_mode;
};

void instance_modifier_factor_to_scale(
	InstanceModifierFactorToScale_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance)
{
	if (params.mixing_mode < INSTANCE_MIX_OVERRIDE || params.mixing_mode > INSTANCE_MIX_ADD)
		return;
	float f = modifier_factor.factor;
	mat3 m = instance_basis(instance);
	for (int k = 0; k < 3; ++k)
	{
		float l = length(m[k]);
		vec3 direction = vec3(0.0);
		direction[k] = 1.0;
		if (l > 0.0)
			direction = m[k] / l;
		precise float target;
		if (params.mixing_mode == INSTANCE_MIX_OVERRIDE)
			target = l + (params.scale[k] - l) * f;
		else if (params.mixing_mode == INSTANCE_MIX_MODULATE)
			target = l * (1.0 + (params.scale[k] - 1.0) * f);
		else
			target = l + params.scale[k] * f;
		m[k] = direction * target;
	}
	instance_set_basis(instance, m);
}
