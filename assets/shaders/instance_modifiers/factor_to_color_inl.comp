// Factor to instance colour: the incoming modifier factor f paints the instance.
//   with "Use Gradient" on and a row set: s = the gradient row's colour at clamp(f, 0, 1)
//   and weight w = 1; else s = "Color" and w = f;
//   "Mixing Mode": 0 Override rgb := mix(rgb, s, w); 1 Modulate rgb := rgb x mix(1, s, w);
//   2 Add rgb := rgb + s x w; any other mode keeps the colour. Alpha is kept. Products
//   and sums may be fused into multiply-adds (the colour is stored as half floats).
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

struct InstanceModifierFactorToColor_Params
{
	vec3 color;
	int  use_gradient;
	int  gradient_row;
	int  mixing_mode;
};

void instance_modifier_factor_to_color(
	InstanceModifierFactorToColor_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance)
{
	float f = modifier_factor.factor;
	vec3 s = params.color;
	float w = f;
	if (params.use_gradient != 0 && params.gradient_row >= 0)
	{
		s = instance_gradient_color(params.gradient_row, f);
		w = 1.0;
	}
	vec3 rgb = instance.color.rgb;
	if (params.mixing_mode == INSTANCE_MIX_OVERRIDE)
		rgb = rgb + (s - rgb) * w;
	else if (params.mixing_mode == INSTANCE_MIX_MODULATE)
		rgb = rgb * (vec3(1.0) + (s - vec3(1.0)) * w);
	else if (params.mixing_mode == INSTANCE_MIX_ADD)
		rgb = rgb + s * w;
	instance.color.rgb = rgb;
}
